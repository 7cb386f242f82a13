#pragma once
// Typed-Unicode insertion: accepted text cut into short bursts of whole words, each posted to the
// target process as one synthesised key-down/key-up pair carrying the burst as its Unicode string,
// at a fixed pace, on the serial queue "ai.quillbolt.typed-insert". Line breaks become Return
// presses where the field takes them.
//
// One instance serves the process (created at start-up and passed down): the key tap, mouse
// handling, focus notifications, suspension and stop all cancel through it, and the focused-field
// watcher asks it whether typing is in flight so it can tell its own echoes from the user's
// keys. Cancelling bumps a generation; every queued or running job compares the generation it
// captured before each event and stops when it moved. Events already posted stay.
//
// Before every burst the keyboard is asked whether it is free: while the system's own key taps
// hold it grabbed (the user pressed a grabbed key during a long run), a burst would reach the grab,
// not the field, and the key synthesis would hold it back (its rule for the grab, the only one).
// Typing pauses at that burst boundary on the typing queue instead, asking again at grabPollMicros
// so that a cancel still ends the run, and goes on once the grab has ended (the taps replay the
// pressed key to the application if they pass it); a grab still held after grabWaitSeconds, or a
// key the synthesis refused, ends the run there, and the read-back reports what really landed.
//
// In-flight bookkeeping is kept per generation: a job cancelled while it is still typing ends
// later and must only retire its own registration, never one made after the cancel.
//
// Threads: registration, estimates and the in-flight reads on the main thread; cancel() from any
// thread (the key-monitor thread too). One lock guards the generation, the counts and both
// times, and is never held across a post or a sleep.
#include "AutoCompleteCore/input/KeyboardWait.h"
#include "Base/runtime/Clock.h"
#include "Base/runtime/SerialQueue.h"
#include "Platform/KeySynthesis.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace qb::core {

class TypedInsertion {
public:
    // A run of characters to type, or one Return press.
    struct Newline {
        friend bool operator==(const Newline&, const Newline&) = default;
    };
    using Segment = std::variant<QString, Newline>;

    struct Settings {
        std::optional<std::uint32_t> paceOverrideMicros; // applies to every typed insertion
        int maxUnitsPerEvent = defaultMaxUnitsPerEvent;
    };
    // The two environment switches, read by the caller once.
    static Settings settingsFromEnvironment();
    static std::optional<std::uint32_t> parsePaceMicros(const QByteArray& value);
    static std::optional<int> parseMaxUnits(const QByteArray& value);

    static constexpr int defaultMaxUnitsPerEvent = 16;
    static constexpr std::uint32_t defaultPaceMicros = 3000;
    static constexpr double minPerEventSeconds = 0.004;
    static constexpr double settleMargin = 0.05;
    static constexpr const char* queueLabel = "ai.quillbolt.typed-insert";
    // The keyboard wait's rule (KeyboardWait), here on the typing queue.
    static constexpr std::uint32_t grabPollMicros = KeyboardWait::intervalMicros;
    static constexpr double grabWaitSeconds = KeyboardWait::defaultLimit;

    // What a registration answers: whether typing was registered and, when it was, how long to
    // wait before the field can be expected to show it.
    struct Registration {
        bool success = false;
        std::optional<double> settleDelay;
    };

    // `sleepMicros` waits on the typing queue after each event (tests block it on a condition
    // variable); by default it really sleeps. `clock` stamps the times (monotonic seconds).
    TypedInsertion(platform::KeySynthesis& keys, base::Clock& clock, Settings settings,
                   std::function<void(std::uint32_t micros)> sleepMicros = {});
    ~TypedInsertion();
    TypedInsertion(const TypedInsertion&) = delete;
    TypedInsertion& operator=(const TypedInsertion&) = delete;

    static std::vector<Segment> typedSegments(const QString& text, bool newlinesAsReturn);
    // Line breaks are typed as Return presses only where the route allows them and the field is a
    // text area ("AXTextArea"); everywhere else as spaces.
    static bool typesNewlinesAsReturn(bool allowReturnKeyNewlines, const std::optional<QString>& role);
    // What typing `text` puts into a field of `role`: the text the read-back waits for.
    static QString typedText(const QString& text, bool allowReturnKeyNewlines, const std::optional<QString>& role);
    std::vector<QString> typedBursts(const QString& text) const;
    int typedEventCount(const QString& text, bool newlinesAsReturn) const;

    // Registers and queues one typed insertion. `keystrokesPassed` answers whether the user's own
    // keys reached the application since the accept press. Main thread.
    Registration insert(const QString& text, int pid, const std::optional<QString>& role, bool allowReturnKeyNewlines,
                        std::optional<std::uint32_t> profilePaceMicros, const std::function<bool()>& keystrokesPassed);

    // Cancels all registered and running typing; true when any registration of the current
    // generation was still in flight. Any thread.
    bool cancel();
    // Seconds the typing of `text` is expected to take in an application that types (absent for
    // the others). Main thread.
    std::optional<double> estimatedDuration(const QString& text, const std::optional<QString>& bundleID) const;

    // Registrations of the current generation whose job has not ended.
    int inFlight() const;
    // When the last job ended; absent before the first and after a cancel.
    std::optional<double> lastBurstEndedAt() const;
    std::uint64_t generation() const;
    std::uint32_t effectivePace(std::optional<std::uint32_t> profilePaceMicros) const;
    // Blocks until every job queued so far has ended (tests and shutdown).
    void drain() { m_queue.drain(); }

private:
    void postSegments(const std::vector<Segment>& segments, std::uint64_t generation, int pid, std::uint32_t paceMicros);
    void noteBurstEnded(std::uint64_t generation);
    bool postPair(int pid, int keyCode, const QString& text);
    // Waits (on the typing queue) until the keyboard is free; false when it is still grabbed after
    // grabWaitSeconds or the generation moved meanwhile.
    bool waitForFreeKeyboard(std::uint64_t generation);
    static double perEventSeconds(std::uint32_t paceMicros);

    platform::KeySynthesis& m_keys;
    base::Clock& m_clock;
    const Settings m_settings;
    std::function<void(std::uint32_t)> m_sleep;

    mutable std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::map<std::uint64_t, int> m_inFlightByGeneration;
    std::optional<double> m_pacingFrontier;
    std::optional<double> m_lastBurstEndedAt;

    base::SerialQueue m_queue; // last: its jobs use the members above, so it stops first
};

} // namespace qb::core
