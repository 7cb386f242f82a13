#pragma once
// Serves the window-context coordinator through the engine controller's window-context interface.
// `Source` is that interface (the controller's WindowContextSource): an abstract class with the
// nested ContextStateChange, DeltaSeverity and RefreshProviders records and the operations
// overridden below. The adapter is a template over it so that the context module does not depend
// on the controller's headers; the controller instantiates WindowContextSourceAdapter<WindowContextSource>.
//
// Main thread only, like the coordinator. The adapter owns the coordinator (and through it the
// extraction service) and forwards every published context-state change to the interface's
// onContextStateChange.
#include "AutoCompleteCore/context/WindowContextCoordinator.h"

#include <memory>
#include <utility>

namespace qb::core {

template <class Source>
class WindowContextSourceAdapter final : public Source {
public:
    explicit WindowContextSourceAdapter(std::shared_ptr<WindowContextCoordinator> coordinator)
        : m_coordinator(std::move(coordinator))
    {
        // The coordinator outlives nothing it calls back: the adapter owns it, and the callback
        // reaches the adapter only while the coordinator, and therefore the adapter, is alive.
        m_coordinator->onContextStateChange = [this](const WindowContextCoordinator::ContextStateChange& c) {
            if (!this->onContextStateChange)
                return;
            typename Source::ContextStateChange out;
            out.pid = c.pid;
            out.windowTitle = c.windowTitle;
            out.hasUsableContext = c.hasUsableContext;
            out.contextRevision = c.contextRevision;
            out.deltaSeverity = severity(c.deltaSeverity);
            out.semanticChanged = c.semanticChanged;
            this->onContextStateChange(out);
        };
    }
    ~WindowContextSourceAdapter() override { m_coordinator->onContextStateChange = nullptr; }

    WindowContextCoordinator& coordinator() const { return *m_coordinator; }

    bool forceRefresh(const TextFieldInfo& info, double secondsSinceTyping) override
    {
        return m_coordinator->forceRefresh(info, secondsSinceTyping);
    }
    void startRefreshTimer(qint32 pid, typename Source::RefreshProviders providers) override
    {
        auto text = std::move(providers.focusedFieldText);
        m_coordinator->startRefreshTimer(pid, std::move(providers.hasActiveTextField), std::move(providers.secondsSinceTyping),
                                         [text = std::move(text)](auto done) {
                                             using Snapshot = WindowContextCoordinator::FocusedFieldSnapshot;
                                             if (!text) {
                                                 done(Snapshot{});
                                                 return;
                                             }
                                             text([done = std::move(done)](auto field) {
                                                 Snapshot snapshot;
                                                 if (field) {
                                                     snapshot.focusedText = field->first;
                                                     snapshot.documentURL = field->second;
                                                 }
                                                 done(std::move(snapshot));
                                             });
                                         });
    }
    void stopRefreshTimer() override { m_coordinator->stopRefreshTimer(); }
    bool isEnabled() const override { return m_coordinator->windowContextAllowed(); }
    bool hasFreshExtraction(qint32 pid, double maxAge) const override
    {
        return m_coordinator->windowContextService().hasRecentCacheEntry(pid, maxAge);
    }
    void resetCachedContext() override { m_coordinator->resetCachedContext(); }
    void setActiveContextPid(std::optional<qint32> pid) override { m_coordinator->activeContextPid = pid; }
    void scrapeWindowContext(qint32 pid, const std::optional<QString>& fieldText,
                             const std::optional<QString>& documentURL) override
    {
        m_coordinator->scrapeWindowContext(pid, fieldText, documentURL);
    }
    void clearActiveContext() override { m_coordinator->clearActiveContext(); }
    ContextRevision currentContextRevision(const TextFieldInfo& info) override
    {
        return m_coordinator->currentContextRevision(info);
    }
    QStringList cachedTerms(qint32 pid, const std::optional<QString>& windowTitle,
                            const std::optional<QString>& documentURL) override
    {
        return m_coordinator->cachedTerms(pid, windowTitle, documentURL);
    }
    std::optional<QString> isCachedContextStale(qint32 pid, const std::optional<QString>& windowTitle,
                                                const std::optional<QString>& documentURL,
                                                qsizetype fieldCharacterCount) override
    {
        return m_coordinator->isCachedContextStale(pid, windowTitle, documentURL, fieldCharacterCount);
    }

private:
    static typename Source::DeltaSeverity severity(WindowContextCoordinator::ContextDeltaSeverity s)
    {
        switch (s) {
        case WindowContextCoordinator::ContextDeltaSeverity::minor:
            return Source::DeltaSeverity::minor;
        case WindowContextCoordinator::ContextDeltaSeverity::moderate:
            return Source::DeltaSeverity::moderate;
        case WindowContextCoordinator::ContextDeltaSeverity::major:
            break;
        }
        return Source::DeltaSeverity::major;
    }

    std::shared_ptr<WindowContextCoordinator> m_coordinator;
};

} // namespace qb::core
