// The profile registry and the application matcher.
#include "AutoCompleteCore/context/AppContextProfileRegistry.h"

#include "Base/io/FileOps.h"
#include "Base/io/Paths.h"
#include "Base/text/CharacterProperties.h"

#include <QDir>
#include <QFileInfo>

namespace qb::core {

namespace tx = base::text;

namespace {

bool nonEmpty(const std::optional<QString>& s)
{
    return s && !s->isEmpty();
}

} // namespace

bool AppMatcher::bundleIDMatches(const std::optional<QString>& bundleID, const QStringList& bundleIDs)
{
    return nonEmpty(bundleID) && bundleIDs.contains(*bundleID);
}

bool AppMatcher::appNameMatches(const std::optional<QString>& appName, const QStringList& appNames)
{
    if (!nonEmpty(appName))
        return false;
    const QString name = tx::lowercased(*appName);
    for (const QString& entry : appNames) {
        if (entry.isEmpty())
            continue;
        const QString e = tx::lowercased(entry);
        if (e == name || name.contains(e) || e.contains(name))
            return true;
    }
    return false;
}

bool AppMatcher::windowTitleMatches(const std::optional<QString>& windowTitle, const QStringList& keywords)
{
    if (!nonEmpty(windowTitle) || keywords.isEmpty())
        return false;
    const QString title = tx::lowercased(*windowTitle);
    for (const QString& k : keywords)
        if (!k.isEmpty() && title.contains(tx::lowercased(k)))
            return true;
    return false;
}

bool AppMatcher::titleMentionsIdentity(const std::optional<QString>& windowTitle, const AppMatchIdentity& identity)
{
    if (!nonEmpty(windowTitle))
        return false;
    const QString title = tx::lowercased(*windowTitle);
    for (const QStringList* l : {&identity.appNames, &identity.bundleIDs, &identity.windowTitleKeywords})
        for (const QString& e : *l)
            if (!e.isEmpty() && title.contains(tx::lowercased(e)))
                return true;
    return false;
}

std::optional<std::size_t> AppMatcher::match(const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                             const std::optional<QString>& windowTitle,
                                             const std::vector<AppMatchIdentity>& identities)
{
    std::optional<std::size_t> best;
    int bestScore = 0;
    int bestSpecificity = 0;
    for (std::size_t i = 0; i < identities.size(); ++i) {
        const AppMatchIdentity& id = identities[i];
        const bool b = bundleIDMatches(bundleID, id.bundleIDs);
        const bool n = appNameMatches(appName, id.appNames);
        const bool k = windowTitleMatches(windowTitle, id.windowTitleKeywords);
        const bool m = titleMentionsIdentity(windowTitle, id);
        const bool hasIdentifiers = !id.bundleIDs.isEmpty() || !id.appNames.isEmpty();
        bool eligible = hasIdentifiers ? (b || n) : (!nonEmpty(bundleID) && !nonEmpty(appName) && m);
        if (!id.windowTitleKeywords.isEmpty() && !k)
            eligible = false;
        if (!eligible)
            continue;
        const int score = (b ? 100 : 0) + (n ? 60 : 0) + (k ? 30 : 0) + (m && !hasIdentifiers ? 10 : 0);
        const int specificity = int(b) + int(n) + int(k);
        if (!best || score > bestScore || (score == bestScore && specificity >= bestSpecificity)) {
            best = i;
            bestScore = score;
            bestSpecificity = specificity;
        }
    }
    return best;
}

AppContextProfileRegistry::AppContextProfileRegistry(std::optional<QString> directory)
    : m_directory(directory ? *directory : defaultDirectory()), m_profiles(AppContextProfile::builtInProfiles())
{
    reload();
}

AppContextProfileRegistry& AppContextProfileRegistry::shared()
{
    static AppContextProfileRegistry registry;
    return registry;
}

QString AppContextProfileRegistry::defaultDirectory()
{
    return base::io::dataRoot() + QStringLiteral("/ContextProfiles");
}

void AppContextProfileRegistry::reload()
{
    std::vector<AppContextProfile> next = AppContextProfile::builtInProfiles();
    const QDir dir(m_directory);
    if (dir.exists()) {
        // Hidden entries are left out by default; sorted by name so that ties between user
        // profiles resolve the same way on every start.
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.suffix().toLower() != QLatin1String("json"))
                continue;
            // A profile is a small document: one far larger is not read.
            const auto bytes = base::io::readFile(entry.filePath(), 1024 * 1024);
            if (!bytes)
                continue;
            auto profile = AppContextProfile::fromJson(*bytes);
            if (profile)
                next.push_back(std::move(*profile));
        }
    }
    m_profiles = std::move(next);
}

AppContextProfile AppContextProfileRegistry::profile(const std::optional<QString>& bundleID,
                                                     const std::optional<QString>& appName,
                                                     const std::optional<QString>& windowTitle) const
{
    std::vector<const AppContextProfile*> candidates;
    std::vector<AppMatchIdentity> identities;
    for (const AppContextProfile& p : m_profiles) {
        if (p.id == AppContextProfile::defaultID)
            continue;
        candidates.push_back(&p);
        identities.push_back(AppMatchIdentity{p.bundleIDs, p.appNames, p.windowTitleKeywords});
    }
    if (const auto i = AppMatcher::match(bundleID, appName, windowTitle, identities))
        return *candidates[*i];
    return AppContextProfile::defaultProfile();
}

} // namespace qb::core
