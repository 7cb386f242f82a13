#pragma once
// The context profiles the system knows (the seven built-ins first, then one per JSON file of the
// user's context-profiles folder) and the question the pipeline asks of them: which profile governs
// this window. Matching scores the bundle identifier, the application name and the window title
// against each profile's lists (AppMatcher); without a match the built-in default profile answers.
//
// Threads: construction, reload() and lookups run on the main thread; there is no lock.
#include "AutoCompleteCore/context/AppContextProfile.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qb::core {

// The interface the engine holds the registry through.
class AppContextProfileRegistryProtocol {
public:
    virtual ~AppContextProfileRegistryProtocol() = default;
    // Never nothing: the built-in default profile when no other profile matches.
    virtual AppContextProfile profile(const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                      const std::optional<QString>& windowTitle) const = 0;
    // Rebuilds the profile list from the built-ins and the folder.
    virtual void reload() = 0;
};

// What the matcher sees of one profile.
struct AppMatchIdentity {
    QStringList bundleIDs;
    QStringList appNames;
    QStringList windowTitleKeywords;
    friend bool operator==(const AppMatchIdentity&, const AppMatchIdentity&) = default;
};

namespace AppMatcher {
// The position of the best eligible identity: bundle match 100, name match 60, title keyword 30,
// a title mention 10 (only for identities without identifiers); ties go to the more specific,
// then to the later one. Nothing when no identity is eligible.
std::optional<std::size_t> match(const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                 const std::optional<QString>& windowTitle, const std::vector<AppMatchIdentity>& identities);
bool bundleIDMatches(const std::optional<QString>& bundleID, const QStringList& bundleIDs);
bool appNameMatches(const std::optional<QString>& appName, const QStringList& appNames);
bool windowTitleMatches(const std::optional<QString>& windowTitle, const QStringList& keywords);
bool titleMentionsIdentity(const std::optional<QString>& windowTitle, const AppMatchIdentity& identity);
} // namespace AppMatcher

class AppContextProfileRegistry final : public AppContextProfileRegistryProtocol {
public:
    // Reads the folder at once; a missing or unreadable folder leaves the built-ins alone.
    explicit AppContextProfileRegistry(std::optional<QString> directory = std::nullopt);

    // The process-wide registry over the default folder, built once on first use.
    static AppContextProfileRegistry& shared();
    // <data root>/ContextProfiles.
    static QString defaultDirectory();

    AppContextProfile profile(const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                              const std::optional<QString>& windowTitle) const override;
    // Every "*.json" file (extension in any letter case, hidden files and folders excluded, no
    // sub-folders) that holds a valid profile document is appended after the built-ins, in file
    // name order. Invalid files are skipped silently; nothing is deduplicated.
    void reload() override;

    const QString& directory() const { return m_directory; }
    const std::vector<AppContextProfile>& profiles() const { return m_profiles; }

private:
    QString m_directory;
    std::vector<AppContextProfile> m_profiles;
};

} // namespace qb::core
