#pragma once
// The one interface through which the engine reaches everything learned. The application's learning
// service implements it; the engine controller holds at most one provider.
//
// Thread: the engine calls every requirement on the main thread, and none may wait for the store,
// the disk or another thread. The recentContext completion and onSnapshotsUpdated are called on the
// main thread. A provider that cannot serve answers with the inactive or empty value.
#include "AutoCompleteCore/learning/LearningRetriever.h"
#include "AutoCompleteCore/learning/LearningTypes.h"
#include "AutoCompleteCore/learning/PhraseIndex.h"

#include <QString>

#include <functional>
#include <optional>

namespace qb::core {

class LearningProviding {
public:
    using SnapshotsUpdated = std::function<void(const std::optional<QString>& bundleID)>;
    using RecentContextCompletion = std::function<void(const RecentContextBlock&)>;

    virtual ~LearningProviding() = default;

    // Learning as a whole is on and the store can be read.
    virtual bool isLearningActive() const = 0;
    virtual bool recallEnabled() const = 0;
    virtual bool voiceEnabled() const = 0;
    virtual bool recentContextEnabled() const = 0;
    // The user opted this application out; false for an absent bundle identifier.
    virtual bool isLearningDisabled(const std::optional<QString>& bundleID) const = 0;
    // Hand one record to the store; returns at once, dropped silently without an open store.
    virtual void recordEvent(const LearningEvent& event) = 0;
    virtual void recordComposition(const CompositionRecord& record) = 0;
    // The cached index, or PhraseIndex::empty() while one is built (onSnapshotsUpdated follows).
    virtual const PhraseIndex& phraseIndex(const std::optional<QString>& bundleID) = 0;
    virtual const WriterVoiceBlock& writerVoice(const std::optional<QString>& bundleID,
                                                const std::optional<QString>& language) = 0;
    // Calls the completion exactly once on the main thread: within the call with the empty block
    // when the provider cannot serve, otherwise later.
    virtual void recentContext(const std::optional<QString>& bundleID, const std::optional<QString>& language,
                               const QString& currentText, const QString& sessionID,
                               RecentContextCompletion completion) = 0;
    // Set by the engine; called by the provider after an application's snapshot was rebuilt.
    virtual SnapshotsUpdated& onSnapshotsUpdated() = 0;
};

} // namespace qb::core
