#pragma once
// What the engine controller asks of the window-context machinery (the visible text of the
// focused window, read in the background): when to refresh it, what is cached for a field, the
// revision of the context around a field, and the change reports the controller reacts to.
// Main thread only. NullWindowContextSource answers "no window context" everywhere.
#include "AutoCompleteCore/models/ContextRevision.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <optional>

namespace qb::core {

class WindowContextSource {
public:
    enum class DeltaSeverity { minor, moderate, major };
    // A change of the published window context of one window.
    struct ContextStateChange {
        qint32 pid = 0;
        std::optional<QString> windowTitle;
        bool hasUsableContext = false;
        ContextRevision contextRevision;
        DeltaSeverity deltaSeverity = DeltaSeverity::minor;
        bool semanticChanged = false;
    };
    // What the periodic refresh asks the controller; each answers a neutral value once the
    // controller is gone.
    struct RefreshProviders {
        std::function<bool()> hasActiveTextField;
        std::function<double()> secondsSinceTyping;
        // The focused field's text and document URL when it still belongs to the pid, answered
        // once, now or later on the main loop.
        using FieldText = std::optional<std::pair<QString, std::optional<QString>>>;
        std::function<void(std::function<void(FieldText)>)> focusedFieldText;
    };

    virtual ~WindowContextSource() = default;

    // Starts a refresh when the cached context no longer matches the field's window and the user
    // paused typing long enough; answers whether it did.
    virtual bool forceRefresh(const TextFieldInfo& info, double secondsSinceTyping) = 0;
    virtual void startRefreshTimer(qint32 pid, RefreshProviders providers) = 0;
    virtual void stopRefreshTimer() = 0;
    // Window context is read for some application at all (on engine-wide or forced on somewhere).
    virtual bool isEnabled() const = 0;
    // A cached extraction for the pid younger than maxAge seconds exists.
    virtual bool hasFreshExtraction(qint32 pid, double maxAge) const = 0;
    virtual void resetCachedContext() = 0;
    virtual void setActiveContextPid(std::optional<qint32> pid) = 0;
    virtual void scrapeWindowContext(qint32 pid, const std::optional<QString>& fieldText,
                                     const std::optional<QString>& documentURL) = 0;
    virtual void clearActiveContext() = 0;
    virtual ContextRevision currentContextRevision(const TextFieldInfo& info) = 0;
    virtual QStringList cachedTerms(qint32 pid, const std::optional<QString>& windowTitle,
                                    const std::optional<QString>& documentURL) = 0;
    // The cached window text when it still describes this window and the field is short enough.
    virtual std::optional<QString> isCachedContextStale(qint32 pid, const std::optional<QString>& windowTitle,
                                                        const std::optional<QString>& documentURL,
                                                        qsizetype fieldCharacterCount) = 0;

    // Installed by the engine controller; called on the main thread.
    std::function<void(const ContextStateChange&)> onContextStateChange;
};

class NullWindowContextSource final : public WindowContextSource {
public:
    bool forceRefresh(const TextFieldInfo&, double) override { return false; }
    void startRefreshTimer(qint32, RefreshProviders) override {}
    void stopRefreshTimer() override {}
    bool isEnabled() const override { return false; }
    bool hasFreshExtraction(qint32, double) const override { return false; }
    void resetCachedContext() override {}
    void setActiveContextPid(std::optional<qint32>) override {}
    void scrapeWindowContext(qint32, const std::optional<QString>&, const std::optional<QString>&) override {}
    void clearActiveContext() override {}
    ContextRevision currentContextRevision(const TextFieldInfo& info) override
    {
        ContextRevision r;
        r.pid = info.pid;
        r.windowTitle = info.windowTitle;
        r.documentURL = info.documentURL;
        return r;
    }
    QStringList cachedTerms(qint32, const std::optional<QString>&, const std::optional<QString>&) override { return {}; }
    std::optional<QString> isCachedContextStale(qint32, const std::optional<QString>&, const std::optional<QString>&,
                                                qsizetype) override
    {
        return std::nullopt;
    }
};

} // namespace qb::core
