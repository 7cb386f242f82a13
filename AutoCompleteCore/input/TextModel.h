#pragma once
// The engine's own record of the text before the caret on surfaces whose accessibility text lags,
// replays older states or is briefly wrong (text-authority surfaces). Built from the keystrokes
// the tap saw and the text the system inserted, and checked against every snapshot: a snapshot
// confirms the record, merely lags behind it, or contradicts it. Without a record, a quiet and
// stable read is adopted as the starting point (the truth probe). Unknown is always a safe state.
//
// Main thread only. The probe is one pending timer on the main loop, replaced or cancelled only by
// the model's own scheduling, and at most one read of the field that it waits for: the read runs
// off the main thread, and its answer counts only while nothing it could have missed has happened
// since it was asked (a key, an insertion, a new field or application, a reset of the record).
#include "AutoCompleteCore/models/TextFieldInfo.h"
#include "Base/runtime/MainLoop.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

class TextModel {
public:
    enum class Confidence { unknown, provisional, confirmed };

    // The engine's answers, installed once by the engine controller; inert until then.
    struct Environment {
        std::function<bool(const std::optional<QString>& bundleID)> isTextAuthoritySurface;
        std::function<std::optional<QString>()> currentBundleID;
        std::function<bool()> hasActiveTextField;
        std::function<bool()> hasEventTap;
        std::function<bool()> isInsertingSuggestion;
        // Reads the focused field; `then` gets the answer on the main thread, before this returns
        // or later (nothing when no eligible field holds the focus).
        std::function<void(std::function<void(std::optional<TextFieldInfo>)> then)> readCurrentTextField;
        std::function<bool()> consumePendingKeystrokeReshow;
        std::function<void()> cancelStaleState;
    };

    static constexpr double kProbeDelay = 0.35;
    static constexpr double kProbeBackoff = 1.6;
    static constexpr int kMaxProbeAttempts = 7; // attempts beyond this stop the series
    static constexpr double kTypingQuietWindow = 0.3;
    static constexpr double kStaleReplayEditIntentAge = 3.0;
    static constexpr int kStaleReplayMaxStreak = 11;
    static constexpr int kDivergenceStreakLimit = 3;
    static constexpr int kMidTypingAdoptMinTail = 6;
    static constexpr int kPendingTailOverflow = 129;

    explicit TextModel(base::MainLoop& loop);
    ~TextModel();
    TextModel(const TextModel&) = delete;
    TextModel& operator=(const TextModel&) = delete;

    void setEnvironment(Environment environment) { m_env = std::move(environment); }
    const Environment& environment() const { return m_env; }

    void observeSnapshot(const QString& textBeforeCaret, std::optional<quint64> readSeq);
    bool shouldSwallowStaleReplay(const QString& currentTextBefore, const std::optional<QString>& anchor);
    // The completion request's question. The record is only kept on text-authority surfaces, so
    // elsewhere the model is not asked (and its streak is not touched): a truncated snapshot of an
    // ordinary field is the user deleting, never a replay.
    bool requestIsStaleReplay(bool isTextAuthoritySurface, const QString& currentTextBefore,
                              const std::optional<QString>& anchor)
    {
        return isTextAuthoritySurface && shouldSwallowStaleReplay(currentTextBefore, anchor);
    }
    // The completion to show with the context it now belongs to, or nothing (held or dropped).
    std::optional<std::pair<QString, QString>> reconcileCompletion(const QString& completion, const QString& context);
    void recordInsertedText(const QString& inserted);
    void invalidate(const QString& reason);
    void reset();
    void scheduleTruthProbe(bool resetAttempts);
    bool removeLastTypedCharacter();
    Confidence confidence() const;
    static QString confidenceName(Confidence c);

    // Trims the part of a completion the user has typed since it was computed for `context`.
    static std::optional<std::pair<QString, QString>> trimStaleHead(const QString& completion, const QString& context,
                                                                    const QString& truth);

    // The composed text: confirmed text followed by the pending tail; absent while unknown.
    std::optional<QString> composedText() const;

    // Written by the keystroke recorder.
    QString pendingTail;
    double lastPrintableKeystrokeAt = 0;
    double lastUserEditIntentAt = 0;
    quint64 lastRecordedKeystrokeSeq = 0;

    const std::optional<QString>& confirmedTextBefore() const { return m_confirmed; }
    bool isProvisional() const { return m_provisional; }
    int truthProbeAttempts() const { return m_truthProbeAttempts; }
    // A probe waiting for its time, or for the field's answer.
    bool hasPendingTruthProbe() const { return m_pendingProbe.isValid() || m_probeReadOut; }
    bool isTruthProbeReadOut() const { return m_probeReadOut; }

private:
    // What the probe's read must still find when it answers.
    struct ProbeAsked {
        std::uint64_t read = 0;
        double printableKeystrokeAt = 0;
        double userEditIntentAt = 0;
        quint64 recordedKeystrokeSeq = 0;
        std::uint64_t insertions = 0;
        std::optional<QString> bundleID;
    };
    void runTruthProbe();
    void truthProbeAnswered(const ProbeAsked& asked, std::optional<TextFieldInfo> field);
    // Drops the answer of a probe read still out: it is never acted on.
    void forgetProbeRead();
    void scheduleTruthProbeWork(double delay);
    bool adoptSnapshot(const QString& text);
    bool adoptMidTypingRead(const QString& text);
    void clearRecord();
    bool envAuthority() const;

    base::MainLoop& m_loop;
    Environment m_env;
    std::optional<QString> m_confirmed;
    bool m_provisional = false;
    int m_staleReplaySwallowStreak = 0;
    qsizetype m_laggySnapshotHighWaterMark = 0;
    std::optional<QString> m_lastLaggySnapshotTextBefore;
    int m_laggyDivergentSnapshotStreak = 0;
    base::Timer m_pendingProbe;
    std::optional<QString> m_truthProbeCandidate;
    int m_truthProbeAttempts = 0;
    std::uint64_t m_probeReadId = 0;
    bool m_probeReadOut = false;
    std::uint64_t m_insertions = 0;
    std::shared_ptr<int> m_alive; // a read's answer after the model is gone finds it expired
};

} // namespace qb::core
