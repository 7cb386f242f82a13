#pragma once
// The engine controller's learning state: the learning session of the focused field, the recall on
// offer, and the two learned prompt blocks. The controller owns it and changes it on the main
// thread only; the provider it talks to is the application's and outlives the controller.
#include "AutoCompleteCore/learning/LearningProviding.h"
#include "AutoCompleteCore/learning/LearningSession.h"
#include "Base/runtime/MainLoop.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::core {

// A learned phrase shown as the suggestion. `remainder` and `anchor` are fixed when it is painted;
// `remaining` shrinks as the user types or word-accepts it.
struct CurrentRecall {
    std::int64_t phraseID = 0;
    QString remainder;
    QString anchor;
    QString remaining;
    friend bool operator==(const CurrentRecall&, const CurrentRecall&) = default;
};

enum class SessionCaptureOutcome { stored, alreadyCaptured, tooShort, nothingLearnable, rewrittenWithoutTyping, gated };

// What the host tells the controller about the focused application's writing configuration.
struct LearningHostSettings {
    // The active writing style; becomes the scope's style of every learned record.
    std::optional<QUuid> activeStyleID;
    // The explicit language setting; absent or "auto" follows the typed text.
    std::optional<QString> language;
    // The language code of a sample, given the explicit setting. Absent resolver: the explicit
    // setting when there is one, otherwise no language.
    std::function<QString(const QString& sample, const std::optional<QString>& explicitSetting)> resolveLanguage;

    std::optional<QString> languageCode(const QString& sample) const;
};

struct LearningControllerState {
    static constexpr double refocusGrace = 2.0;
    static constexpr double typedCarryWindow = 1.5;
    static constexpr qsizetype focusTextCap = 8000;
    static constexpr std::int64_t startOnTypingAllowance = 200;
    static constexpr std::int64_t sendMinimumLength = 12;
    static constexpr double sendWindow = 5.0;
    static constexpr qsizetype learnableMinimum = 12;
    static constexpr double idleCheckpoint = 120.0;
    static constexpr qsizetype noCandidateFragmentLength = 40;

    LearningProviding* learning = nullptr;
    std::optional<LearningSession> session;
    std::optional<CurrentRecall> currentRecall;
    WriterVoiceBlock voice;
    RecentContextBlock recent;
    std::optional<QString> recentSessionID;
    std::uint64_t printableAtLastObservation = 0;
    base::Timer idleTimer;
    std::optional<LearningFieldIdentity> resumeBaselineField;
    std::optional<QString> emptyIndexLoggedFor;
};

} // namespace qb::core
