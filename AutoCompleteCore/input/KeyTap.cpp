#include "AutoCompleteCore/input/KeyTap.h"

#include "AutoCompleteCore/input/TextComparison.h"
#include "Base/log/Logger.h"
#include "Platform/KeySynthesis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qb::core {

using base::Logger;
using platform::EventType;
using platform::InputEvent;
using platform::TapDisposition;

namespace keyrules {

EffectiveKey effectiveKey(const TapDecisionSnapshot& s, Shortcut which)
{
    const PerAppKeyMap& map = which == Shortcut::acceptAll ? s.keys.perAppAcceptKeys
        : which == Shortcut::acceptWord                    ? s.keys.perAppAcceptWordKeys
                                                           : s.keys.perAppDismissKeys;
    const std::optional<QString>& lookup = s.visibleSuggestionBundleID ? s.visibleSuggestionBundleID : s.lastBundleID;
    if (lookup && !map.isEmpty()) {
        auto it = map.constFind(*lookup);
        if (it != map.constEnd())
            return {it->keyCode, it->modifiers};
    }
    switch (which) {
    case Shortcut::acceptAll: return {s.keys.acceptAllKeyCode, s.keys.acceptAllModifiers};
    case Shortcut::acceptWord: return {s.keys.acceptWordKeyCode, s.keys.acceptWordModifiers};
    case Shortcut::dismiss: return {s.keys.dismissKeyCode, s.keys.dismissModifiers};
    }
    return {};
}

bool matches(std::int64_t keyCode, std::uint64_t flags, const EffectiveKey& key)
{
    return key.keyCode >= 0 && keyCode == key.keyCode && (flags & platform::modifier::mask) == key.modifiers;
}

bool isAcceptKeyPress(std::int64_t keyCode, std::uint64_t flags, const TapDecisionSnapshot& s)
{
    return matches(keyCode, flags, effectiveKey(s, Shortcut::acceptAll))
        || matches(keyCode, flags, effectiveKey(s, Shortcut::acceptWord));
}

bool isAcceptAllKeyPress(std::int64_t keyCode, std::uint64_t flags, const TapDecisionSnapshot& s)
{
    if (matches(keyCode, flags, effectiveKey(s, Shortcut::acceptAll)))
        return true;
    if ((keyCode == 36 || keyCode == 76) && (flags & platform::modifier::mask) == kOption)
        return !matches(keyCode, flags, effectiveKey(s, Shortcut::acceptWord))
            && !matches(keyCode, flags, effectiveKey(s, Shortcut::dismiss));
    return false;
}

bool isZoomChord(std::int64_t keyCode, std::uint64_t flags)
{
    return (flags & kZoomMask) == kControl && (keyCode == 24 || keyCode == 27 || keyCode == 29);
}

std::vector<platform::KeyChord> consumableChords(const ShortcutKeys& keys, const QString& bundleID)
{
    TapDecisionSnapshot shown;
    shown.visibleSuggestionBundleID = bundleID;
    shown.keys = keys;
    std::vector<platform::KeyChord> chords;
    const auto add = [&](std::int64_t keyCode, std::uint64_t modifiers) {
        const platform::KeyChord chord{static_cast<int>(keyCode), modifiers};
        if (keyCode >= 0 && std::find(chords.begin(), chords.end(), chord) == chords.end())
            chords.push_back(chord);
    };
    for (Shortcut which : {Shortcut::acceptAll, Shortcut::acceptWord, Shortcut::dismiss}) {
        const EffectiveKey key = effectiveKey(shown, which);
        add(key.keyCode, key.modifiers);
    }
    // Option-Return and Option-Enter accept all wherever they are not bound to something else.
    add(36, kOption);
    add(76, kOption);
    return chords;
}

bool unechoedTypingBypass(const TapDecisionSnapshot& s, const QSet<QString>& typedUnicodeBundleIDs, double now)
{
    if (s.firstUnechoedPrintableAt <= 0 || s.slowSurfaceLatched || s.echoChannelDegraded)
        return false;
    if (s.lastBundleID && typedUnicodeBundleIDs.contains(*s.lastBundleID))
        return false;
    const double sinceLast = now - s.lastUnechoedPrintableAt;
    return now - s.firstUnechoedPrintableAt > 1.0 && sinceLast >= 0 && sinceLast < 3.0;
}

bool isPasteChord(std::int64_t keyCode, std::uint64_t flags)
{
    constexpr std::int64_t kInsertKeyCode = 114; // the Help/Insert key
    const std::uint64_t held = flags & platform::modifier::mask;
    if (keyCode == platform::keycode::v)
        return (held & (kControl | kCommand)) != 0;
    return keyCode == kInsertKeyCode && held == platform::modifier::shift;
}

std::optional<QString> keystrokeText(const InputEvent& event)
{
    const QString s = event.unicodeString();
    if (s.isEmpty() || textcmp::containsControlOrFunctionKeyScalar(s))
        return std::nullopt;
    return s;
}

} // namespace keyrules

using namespace keyrules;

std::shared_ptr<KeyTap> KeyTap::create(std::shared_ptr<TapGate> gate, KeyTapEnvironment environment,
                                       std::weak_ptr<KeyTapReceiver> receiver, bool offMainTap)
{
    return std::shared_ptr<KeyTap>(new KeyTap(std::move(gate), std::move(environment), std::move(receiver), offMainTap));
}

KeyTap::KeyTap(std::shared_ptr<TapGate> gate, KeyTapEnvironment environment, std::weak_ptr<KeyTapReceiver> receiver,
               bool offMainTap)
    : m_gate(std::move(gate)), m_env(std::move(environment)), m_receiver(std::move(receiver)), m_offMainTap(offMainTap)
{
}

KeyTap::~KeyTap() = default;

bool KeyTap::offMainTapFromEnvironment()
{
    const char* v = std::getenv("QUILLBOLT_OFFMAIN_TAP");
    return !(v && std::strcmp(v, "0") == 0);
}

double KeyTap::now() const { return m_env.now ? m_env.now() : m_env.loop->now(); }

template <class F>
void KeyTap::postToReceiver(F&& fn)
{
    m_env.loop->post([weak = m_receiver, fn = std::forward<F>(fn)] {
        if (auto r = weak.lock())
            fn(*r);
    });
}

// An accept press goes into the gate's ledger before it is posted and out once the post has run,
// so the main thread can tell that a press is still coming for the suggestion on screen.
template <class F>
void KeyTap::postAcceptPress(F&& fn)
{
    m_gate->noteAcceptPressTaken();
    m_env.loop->post([weak = m_receiver, gate = m_gate, fn = std::forward<F>(fn)] {
        if (auto r = weak.lock())
            fn(*r);
        gate->noteAcceptPressDelivered();
    });
}

// --- installation (main thread) ---------------------------------------------------------------

void KeyTap::startMonitorThread()
{
    if (!m_thread)
        m_thread = m_env.taps->createTapThread(QString::fromLatin1(kThreadName));
    m_thread->start();
}

void KeyTap::attachToRunLoop(const std::shared_ptr<platform::EventTap>& tap, const char* threadLog, const char* mainLog)
{
    if (m_offMainTap) {
        startMonitorThread();
        if (!m_thread->isRunning())
            return; // created but unattached; a later re-enable recreates it
        // The tap is attached on its own thread; the block touches nothing of this object, so the
        // main thread may replace or drop the tap meanwhile.
        std::weak_ptr<platform::EventTap> weakTap = tap;
        platform::EventTapThread* thread = m_thread.get();
        m_thread->perform([weakTap, thread, threadLog] {
            auto target = weakTap.lock();
            if (!target)
                return;
            target->attach(*thread);
            target->setEnabled(true);
            Logger::info(QString::fromUtf8(threadLog));
        });
        return;
    }
    tap->attach(m_env.taps->mainRunLoop());
    tap->setEnabled(true);
    Logger::info(QString::fromUtf8(mainLog));
}

void KeyTap::installEventTap()
{
    platform::EventTapOptions options;
    options.eventMask = platform::keyDownEventMask;
    std::weak_ptr<KeyTap> weak = weak_from_this();
    auto tap = m_env.taps->createTap(options, [weak](const InputEvent& e) {
        auto self = weak.lock();
        return self ? self->handleTapEvent(e) : TapDisposition::pass;
    });
    if (!tap) {
        Logger::info(QStringLiteral("[KEY] FAILED to create the key tap (X11 key grab, XInput 2 raw keys) - keyboard shortcuts won't work!"));
        Logger::info(QStringLiteral("[KEY] This usually means the X display cannot be opened or lacks XInput 2.2"));
        return;
    }
    m_eventTap = std::move(tap);
    m_gate->update([t = m_eventTap.get()](TapGate::State& s) { s.eventTap = t; });
    attachToRunLoop(m_eventTap, "[KEY] Key tap (X11 key grab, XInput 2 raw keys) installed on dedicated key-monitor thread",
                    "[KEY] Key tap (X11 key grab, XInput 2 raw keys) installed on the main loop (offMainTap disabled)");
    refreshConsumableKeys();
    if (!m_mouseMonitor) {
        m_mouseMonitor = m_env.taps->addGlobalMouseDownMonitor(platform::mouseDownEventMask, [weak](const InputEvent&) {
            auto self = weak.lock();
            if (!self)
                return;
            // Handled after the current pass of the main loop.
            self->postToReceiver([](KeyTapReceiver& r) { r.handleMouseDown(); });
        });
    }
    installPointerTap();
}

void KeyTap::installPointerTap()
{
    if (m_pointerTap)
        return;
    platform::EventTapOptions options;
    options.eventMask = platform::mouseDownEventMask;
    options.listenOnly = true;
    std::weak_ptr<KeyTap> weak = weak_from_this();
    auto tap = m_env.taps->createTap(options, [weak](const InputEvent& e) {
        if (auto self = weak.lock())
            self->handlePointerTapEvent(e);
        return TapDisposition::pass;
    });
    if (!tap) {
        Logger::warn(QStringLiteral("[KEY] FAILED to create the pointer-seq tap (XInput 2 raw button presses) — clicks won't advance the accept-ordering seq"));
        return;
    }
    m_pointerTap = std::move(tap);
    m_gate->update([t = m_pointerTap.get()](TapGate::State& s) { s.pointerEventTap = t; });
    attachToRunLoop(m_pointerTap, "[KEY] Pointer-seq tap (XInput 2 raw button presses) installed on dedicated key-monitor thread",
                    "[KEY] Pointer-seq tap (XInput 2 raw button presses) installed on the main loop (offMainTap disabled)");
}

void KeyTap::refreshConsumableKeys()
{
    if (!m_env.taps)
        return;
    const auto [bundleID, keys] = m_gate->read([](const TapGate::State& s) {
        return std::pair(s.visibleSuggestionBundleID, s.keys);
    });
    m_env.taps->setConsumableKeys(m_eventTap && bundleID ? consumableChords(keys, *bundleID)
                                                         : std::vector<platform::KeyChord>{});
}

void KeyTap::reEnableEventTap()
{
    if (!m_eventTap) {
        Logger::warn(QStringLiteral("[KEY] Cannot re-enable - no key tap exists, recreating..."));
        installEventTap();
        return;
    }
    reEnableOrRecreate(m_eventTap, &TapGate::State::eventTap, &KeyTap::installEventTap,
                       {QStringLiteral("[KEY] Re-enabling key tap..."),
                        QStringLiteral("[KEY] Key tap re-enabled successfully"),
                        QStringLiteral("[KEY] Failed to re-enable, recreating tap...")});
}

void KeyTap::reEnablePointerEventTap()
{
    if (!m_pointerTap) {
        installPointerTap();
        return;
    }
    reEnableOrRecreate(m_pointerTap, &TapGate::State::pointerEventTap, &KeyTap::installPointerTap,
                       {QStringLiteral("[KEY] Re-enabling pointer-seq tap..."),
                        QStringLiteral("[KEY] Pointer-seq tap re-enabled successfully"),
                        QStringLiteral("[KEY] Failed to re-enable pointer-seq tap, recreating...")});
}

void KeyTap::reEnableOrRecreate(std::shared_ptr<platform::EventTap>& tap,
                                platform::EventTap* TapGate::State::*gateSlot, void (KeyTap::*install)(),
                                const ReEnableLines& lines)
{
    if (tap->isEnabled())
        return;
    Logger::info(lines.trying);
    tap->setEnabled(true);
    if (tap->isEnabled()) {
        Logger::info(lines.succeeded);
        return;
    }
    Logger::warn(lines.recreating);
    tap->setEnabled(false);
    std::shared_ptr<platform::EventTap> old = std::exchange(tap, nullptr);
    m_gate->update([gateSlot](TapGate::State& s) { s.*gateSlot = nullptr; });
    // The retired tap is detached on the thread whose run loop it is attached to.
    if (m_offMainTap) {
        if (m_thread && m_thread->isRunning())
            m_thread->perform([old] { old->detach(); });
    } else {
        old->detach();
    }
    (this->*install)();
}

void KeyTap::stop()
{
    if (m_eventTap)
        m_eventTap->setEnabled(false);
    if (m_pointerTap)
        m_pointerTap->setEnabled(false);
    if (m_offMainTap && m_thread) {
        // Callbacks hold this object weakly, so a thread that outlives the stop can never reach
        // freed state; the tap gate and receiver are shared or weak for the same reason.
        if (!m_thread->stop(1.0))
            Logger::error(QStringLiteral("[KEY] Key-monitor thread did not stop within 1s — late tap callbacks find the taps gone"));
        m_thread.reset();
    } else {
        if (m_eventTap)
            m_eventTap->detach();
        if (m_pointerTap)
            m_pointerTap->detach();
    }
    m_gate->update([](TapGate::State& s) {
        s.eventTap = nullptr;
        s.pointerEventTap = nullptr;
    });
    m_eventTap.reset();
    m_pointerTap.reset();
    m_mouseMonitor.reset();
    refreshConsumableKeys();
}

KeyTapHealth KeyTap::health() const
{
    const TapHealthCounters counters = m_gate->healthCounters();
    platform::EventTap* tap = m_gate->read([](const TapGate::State& s) { return s.eventTap; });
    return KeyTapHealth::from(counters, tap != nullptr, tap && tap->isEnabled(), m_offMainTap, now());
}

// --- callbacks (tap thread) -------------------------------------------------------------------

void KeyTap::handlePointerTapEvent(const InputEvent& event)
{
    if (event.type != EventType::tapDisabledByTimeout && event.type != EventType::tapDisabledByUserInput) {
        m_gate->recordPointerPress();
        // The middle button pastes the primary selection; the right one opens a menu with Paste.
        if (event.type == EventType::otherMouseDown || event.type == EventType::rightMouseDown)
            m_gate->recordPasteGesture();
        return;
    }
    Logger::warn(QStringLiteral("[KEY] Pointer-seq tap disabled by system (type=%1) — re-enabling on tap thread")
                     .arg(std::uint32_t(event.type)));
    platform::EventTap* tap = m_gate->read([](const TapGate::State& s) { return s.pointerEventTap; });
    if (tap)
        tap->setEnabled(true);
    if (!tap || !tap->isEnabled()) {
        std::weak_ptr<KeyTap> weak = weak_from_this();
        m_env.loop->post([weak] {
            if (auto self = weak.lock())
                self->reEnablePointerEventTap();
        });
    }
}

std::uint64_t KeyTap::recordTapKeystroke(const InputEvent& event)
{
    const auto text = keystrokeText(event);
    const bool printable = !(event.flags & kShortcutMask) && text.has_value();
    const KeyClass keyClass = classifyKey(event.keyCode, event.flags, printable);
    const std::uint64_t seq = m_gate->recordKeystroke(printable, keyClass, now(), printable ? *text : QString());
    if (isPasteChord(event.keyCode, event.flags))
        m_gate->recordPasteGesture();
    if (Logger::syncEnabled.load(std::memory_order_relaxed))
        Logger::sync(QStringLiteral("[KEY] seq=%1 char=%2")
                         .arg(seq)
                         .arg(text ? textcmp::debugQuoted(*text) : QStringLiteral("<non-printable:%1>").arg(event.keyCode)));
    return seq;
}

void KeyTap::postKeystrokeFromTap(const InputEvent& event, std::uint64_t seq)
{
    if (m_env.fieldMirrorVisible && m_env.fieldMirrorVisible())
        postToReceiver([](KeyTapReceiver& r) { r.noteFieldMirrorKeystroke(); });
    const bool typedBurstWasActive = m_env.cancelTypedInsertions && m_env.cancelTypedInsertions();
    const auto [bundle, latched] = m_gate->read([](const TapGate::State& s) {
        return std::make_pair(s.lastBundleID, s.slowSurfaceLatched);
    });
    const bool typedUnicodeApp = bundle && m_env.typedUnicodeBundleIDs.contains(*bundle);
    if (!typedBurstWasActive && !typedUnicodeApp && !latched)
        return;
    TypedKeystroke k;
    k.typedBurstWasActive = typedBurstWasActive;
    k.typedUnicodeApp = typedUnicodeApp;
    k.flags = event.flags;
    if (typedUnicodeApp || latched)
        k.text = keystrokeText(event);
    k.slowSurfaceLatched = latched;
    k.keyCode = event.keyCode;
    k.seq = seq;
    postToReceiver([k](KeyTapReceiver& r) { r.handleTypedKeystroke(k); });
}

void KeyTap::logSlowTapCallback(double start, std::int64_t keyCode) const
{
    if (!Logger::timingEnabled.load(std::memory_order_relaxed))
        return;
    const double elapsed = (now() - start) * 1000.0;
    if (elapsed > 1.0)
        Logger::timing(QStringLiteral("[TAP-SLOW] callback took %1ms keyCode=%2 main=%3")
                           .arg(elapsed, 0, 'f', 2)
                           .arg(keyCode)
                           .arg(m_env.loop->isMainThread() ? QStringLiteral("true") : QStringLiteral("false")));
}

TapDisposition KeyTap::handleTapEvent(const InputEvent& event)
{
    // 1. The system disabled the tap: re-enable it here, hand over to the main thread only if that fails.
    if (event.type == EventType::tapDisabledByTimeout || event.type == EventType::tapDisabledByUserInput) {
        Logger::warn(QStringLiteral("[KEY] Event tap disabled by system (type=%1) - re-enabling on tap thread")
                         .arg(std::uint32_t(event.type)));
        const double t = now();
        platform::EventTap* tap = m_gate->update([t](TapGate::State& s) {
            s.tapDisableEventCount += 1;
            s.lastTapDisableAt = t;
            return s.eventTap;
        });
        if (tap)
            tap->setEnabled(true);
        if (!tap || !tap->isEnabled()) {
            std::weak_ptr<KeyTap> weak = weak_from_this();
            m_env.loop->post([weak] {
                if (auto self = weak.lock())
                    self->reEnableEventTap();
            });
        }
        return TapDisposition::pass;
    }
    // 2. The system's own keystrokes pass untouched.
    if (event.sourceUserData == platform::synthesizedEventSourceTag)
        return TapDisposition::pass;
    const std::int64_t keyCode = event.keyCode;
    const std::uint64_t flags = event.flags;
    const bool timing = Logger::timingEnabled.load(std::memory_order_relaxed);
    const double start = timing ? now() : 0;
    auto finish = [&](TapDisposition d) {
        if (timing)
            logSlowTapCallback(start, keyCode);
        return d;
    };
    if (event.type != EventType::keyDown)
        return finish(TapDisposition::pass);
    if (isZoomChord(keyCode, flags)) {
        postToReceiver([keyCode](KeyTapReceiver& r) { r.handleZoomShortcut(keyCode); });
        return finish(TapDisposition::pass);
    }
    const TapDecisionSnapshot snap = m_gate->decisionSnapshot();
    const bool acceptKey = isAcceptKeyPress(keyCode, flags, snap);
    const bool ghost = m_env.ghostVisible && m_env.ghostVisible();
    const double t = now();
    const std::uint64_t masked = flags & platform::modifier::mask;

    // The press reaches the application after all (the desktop could not hold it back, or stopped
    // waiting for this answer): it counts as a keystroke like any other, and nothing acts on it.
    auto passedOn = [&] {
        if (acceptKey)
            m_gate->recordAcceptKeyPassThrough(AcceptKeyPassThroughReason::notHeldBack, t);
        if (ghost && (keyCode == 36 || keyCode == 76)) {
            recordTapKeystroke(event);
            const bool wasTyping = m_env.cancelTypedInsertions && m_env.cancelTypedInsertions();
            postToReceiver([wasTyping](KeyTapReceiver& r) { r.handleReturnWithOverlay(wasTyping); });
        } else {
            postKeystrokeFromTap(event, recordTapKeystroke(event));
        }
        return finish(TapDisposition::pass);
    };

    if (!ghost) {
        const auto inCooldown = [&](const TapGate::State& s) {
            const AcceptBookkeeping& a = s.accept;
            const double sinceAccept = t - a.lastAcceptKeyAt;
            return a.lastAcceptKeyCode >= 0 && a.lastAcceptKeyCode == keyCode && masked == a.lastAcceptKeyModifiers
                && sinceAccept >= 0 && sinceAccept < kCooldown
                && (a.spamShieldStartedAt == 0 || t - a.spamShieldStartedAt < kSpamShield);
        };
        if (m_gate->read(inCooldown)) {
            if (!event.take()) {
                Logger::debug(QStringLiteral("[KEY] Accept-key spam during post-accept cooldown reached the application (keyCode=%1)")
                                  .arg(keyCode));
                return passedOn();
            }
            m_gate->update([&](TapGate::State& s) {
                if (s.accept.spamShieldStartedAt == 0)
                    s.accept.spamShieldStartedAt = t;
                s.accept.lastAcceptKeyAt = t;
            });
            Logger::debug(QStringLiteral("[KEY] Suppressing accept-key spam during post-accept cooldown (keyCode=%1)").arg(keyCode));
            if (acceptKey)
                m_gate->countConsumedAcceptPress(t);
            return finish(TapDisposition::consume);
        }
        if (acceptKey)
            m_gate->recordAcceptKeyPassThrough(AcceptKeyPassThroughReason::noGhostVisible, t);
        postKeystrokeFromTap(event, recordTapKeystroke(event));
        return finish(TapDisposition::pass);
    }
    if (unechoedTypingBypass(snap, m_env.typedUnicodeBundleIDs, t)) {
        Logger::debug(QStringLiteral("[KEY] Shortcut bypass: unechoed typing — the watched field isn't receiving the keyboard (keyCode=%1)")
                          .arg(keyCode));
        if (acceptKey)
            m_gate->recordAcceptKeyPassThrough(AcceptKeyPassThroughReason::unechoedTypingBypass, t);
        postKeystrokeFromTap(event, recordTapKeystroke(event));
        return finish(TapDisposition::pass);
    }
    // Each shortcut takes the press before it acts, so a press the application receives anyway is
    // never also accepted or dismissed.
    if (isAcceptAllKeyPress(keyCode, flags, snap)) {
        if (!event.take())
            return passedOn();
        if (acceptKey)
            m_gate->countConsumedAcceptPress(t);
        const std::uint64_t seq = m_gate->keystrokeSeq();
        postAcceptPress([keyCode, flags, seq](KeyTapReceiver& r) { r.handleAcceptAll(keyCode, flags, seq); });
        return finish(TapDisposition::consume);
    }
    if (matches(keyCode, flags, effectiveKey(snap, Shortcut::acceptWord))) {
        if (!event.take())
            return passedOn();
        m_gate->countConsumedAcceptPress(t);
        const std::uint64_t seq = m_gate->keystrokeSeq();
        postAcceptPress([keyCode, flags, seq](KeyTapReceiver& r) { r.handleAcceptWord(keyCode, flags, seq); });
        return finish(TapDisposition::consume);
    }
    if (matches(keyCode, flags, effectiveKey(snap, Shortcut::dismiss))) {
        if (!event.take())
            return passedOn();
        postToReceiver([](KeyTapReceiver& r) { r.handleDismiss(); });
        return finish(TapDisposition::consume);
    }
    if (keyCode == 36 || keyCode == 76) {
        recordTapKeystroke(event);
        const bool wasTyping = m_env.cancelTypedInsertions && m_env.cancelTypedInsertions();
        postToReceiver([wasTyping](KeyTapReceiver& r) { r.handleReturnWithOverlay(wasTyping); });
        return finish(TapDisposition::pass);
    }
    postKeystrokeFromTap(event, recordTapKeystroke(event));
    return finish(TapDisposition::pass);
}

} // namespace qb::core
