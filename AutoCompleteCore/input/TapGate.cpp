#include "AutoCompleteCore/input/TapGate.h"

#include <algorithm>

namespace qb::core {

namespace {

constexpr std::uint64_t kShortcutMask = 0x140000; // control, command

bool isFunctionKeyCode(std::int64_t k)
{
    static constexpr std::int64_t codes[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    return std::find(std::begin(codes), std::end(codes), k) != std::end(codes);
}

std::optional<double> since(double at, double now)
{
    if (at == 0)
        return std::nullopt;
    return std::max(0.0, now - at);
}

} // namespace

KeyClass classifyKey(std::int64_t keyCode, std::uint64_t flags, bool isPrintable)
{
    switch (keyCode) {
    case 48: return KeyClass::tab;
    case 36: return KeyClass::returnKey;
    case 76: return KeyClass::keypadEnter;
    case 49: return KeyClass::space;
    case 53: return KeyClass::escape;
    case 51: return KeyClass::deleteKey;
    case 117: return KeyClass::forwardDelete;
    case 123: case 124: case 125: case 126: return KeyClass::arrow;
    case 115: case 116: case 119: case 121: return KeyClass::navigation;
    default: break;
    }
    if (isFunctionKeyCode(keyCode))
        return KeyClass::functionKey;
    if (flags & kShortcutMask)
        return KeyClass::commandChord;
    return isPrintable ? KeyClass::characterKey : KeyClass::otherKey;
}

QString keyClassDisplayName(KeyClass keyClass)
{
    switch (keyClass) {
    case KeyClass::tab: return QStringLiteral("Tab");
    case KeyClass::returnKey: return QStringLiteral("Return");
    case KeyClass::keypadEnter: return QStringLiteral("keypad Enter");
    case KeyClass::space: return QStringLiteral("Space");
    case KeyClass::escape: return QStringLiteral("Escape");
    case KeyClass::deleteKey: return QStringLiteral("Delete");
    case KeyClass::forwardDelete: return QStringLiteral("forward Delete");
    case KeyClass::arrow: return QStringLiteral("an arrow key");
    case KeyClass::navigation: return QStringLiteral("a Home/End/Page key");
    case KeyClass::functionKey: return QStringLiteral("a function key");
    case KeyClass::commandChord: return QStringLiteral("a Cmd/Ctrl shortcut");
    case KeyClass::characterKey: return QStringLiteral("a character key");
    case KeyClass::otherKey: return QStringLiteral("an unnamed key");
    }
    return {};
}

QString passThroughReasonText(AcceptKeyPassThroughReason reason)
{
    switch (reason) {
    case AcceptKeyPassThroughReason::noGhostVisible: return QStringLiteral("no ghost visible to the gate");
    case AcceptKeyPassThroughReason::unechoedTypingBypass: return QStringLiteral("typing was not reaching the watched field");
    case AcceptKeyPassThroughReason::notHeldBack: return QStringLiteral("the desktop delivered it before the tap could hold it back");
    }
    return {};
}

KeyTapHealth KeyTapHealth::from(const TapHealthCounters& c, bool installed, bool enabled, bool dedicatedThread, double now)
{
    KeyTapHealth h;
    h.isInstalled = installed;
    h.isEnabled = installed && enabled;
    h.onDedicatedThread = dedicatedThread;
    h.disableEventCount = c.disableEventCount;
    h.secondsSinceLastDisable = since(c.lastDisableAt, now);
    h.keystrokesSeen = c.keyDownCount;
    h.pointerPressesSeen = c.pointerPressCount;
    h.secondsSinceLastKeystroke = since(c.lastKeyEventAt, now);
    if (c.lastKeyClass)
        h.lastKeystrokeName = keyClassDisplayName(*c.lastKeyClass);
    h.acceptKeysSeen = c.acceptKeySeenCount;
    h.secondsSinceLastAcceptKey = since(c.lastAcceptKeySeenAt, now);
    h.acceptPressesSwallowed = c.acceptPressCount;
    h.secondsSinceLastAcceptPress = since(c.lastAcceptPressAt, now);
    h.acceptKeysPassedThrough = c.acceptKeyPassedThroughCount;
    for (int i = 0; i < kAcceptKeyPassThroughReasonCount; ++i)
        if (c.acceptKeyPassThroughByReason[i] > 0)
            h.acceptKeyPassThroughReasons.push_back(
                {passThroughReasonText(AcceptKeyPassThroughReason(i)), c.acceptKeyPassThroughByReason[i]});
    if (c.lastAcceptKeyPassThroughReason)
        h.lastAcceptKeyPassThroughReason = passThroughReasonText(*c.lastAcceptKeyPassThroughReason);
    return h;
}

TapDecisionSnapshot TapGate::decisionSnapshot() const
{
    std::lock_guard lock(m_mutex);
    const State& s = m_state;
    TapDecisionSnapshot d;
    d.visibleSuggestionBundleID = s.visibleSuggestionBundleID;
    d.lastBundleID = s.lastBundleID;
    d.keys = s.keys; // the maps are implicitly shared: reference-count bumps
    d.firstUnechoedPrintableAt = s.firstUnechoedPrintableAt;
    d.lastUnechoedPrintableAt = s.lastUnechoedPrintableAt;
    d.slowSurfaceLatched = s.slowSurfaceLatched;
    d.echoChannelDegraded = s.echoChannelDegraded;
    return d;
}

std::uint64_t TapGate::recordKeystroke(bool isPrintable, KeyClass keyClass, double now, const QString& text)
{
    std::unique_lock lock(m_mutex);
    State& s = m_state;
    s.keystrokeSeq += 1;
    s.keyDownCount += 1;
    s.lastKeyEventAt = now;
    s.lastKeyClass = keyClass;
    if (isPrintable) {
        s.printableKeystrokeCount += 1;
        if (s.recordsTypedText) {
            s.typedText += text;
            if (s.typedText.size() > kTypedTextCapacity + kTypedTextCapacity / 4) // trimmed now and then
                s.typedText.remove(0, s.typedText.size() - kTypedTextCapacity);
        }
        if (s.recentPrintable.size() >= kRecentPrintableCapacity)
            s.recentPrintable.pop_front();
        s.recentPrintable.emplace_back(now, s.frontmostPid);
        if (!s.insertionLatched) {
            if (s.firstUnechoedPrintableAt == 0)
                s.firstUnechoedPrintableAt = now;
            else if (now - s.lastUnechoedPrintableAt >= kUnechoedRestartGap)
                s.firstUnechoedPrintableAt = now;
            s.lastUnechoedPrintableAt = now;
        }
    }
    const std::uint64_t seq = s.keystrokeSeq;
    const auto waiter = std::exchange(m_onNextInput, nullptr);
    lock.unlock();
    if (waiter)
        waiter();
    return seq;
}

void TapGate::recordAcceptKeyPassThrough(AcceptKeyPassThroughReason reason, double now)
{
    std::lock_guard lock(m_mutex);
    State& s = m_state;
    s.acceptKeySeenCount += 1;
    s.lastAcceptKeySeenAt = now;
    s.acceptKeyPassedThroughCount += 1;
    s.acceptKeyPassThroughByReason[int(reason)] += 1;
    s.lastAcceptKeyPassThroughReason = reason;
}

void TapGate::countConsumedAcceptPress(double now)
{
    std::lock_guard lock(m_mutex);
    m_state.acceptKeySeenCount += 1;
    m_state.lastAcceptKeySeenAt = now;
    m_state.acceptPressCount += 1;
    m_state.lastAcceptPressAt = now;
}

void TapGate::noteAcceptPressTaken()
{
    std::lock_guard lock(m_mutex);
    m_state.acceptPressesTaken += 1;
}

void TapGate::noteAcceptPressDelivered()
{
    std::lock_guard lock(m_mutex);
    if (m_state.acceptPressesDelivered < m_state.acceptPressesTaken)
        m_state.acceptPressesDelivered += 1;
}

void TapGate::recordPointerPress()
{
    std::unique_lock lock(m_mutex);
    m_state.keystrokeSeq += 1;
    m_state.pointerPressCount += 1;
    const auto waiter = std::exchange(m_onNextInput, nullptr);
    lock.unlock();
    if (waiter)
        waiter();
}

void TapGate::callOnNextInput(std::function<void()> fn)
{
    std::function<void()> replaced;
    std::lock_guard lock(m_mutex);
    replaced = std::exchange(m_onNextInput, std::move(fn));
}

void TapGate::recordPasteGesture()
{
    std::lock_guard lock(m_mutex);
    m_state.pasteGestureCount += 1;
}

void TapGate::setRecordsTypedText(bool on)
{
    std::lock_guard lock(m_mutex);
    m_state.recordsTypedText = on;
    if (!on)
        m_state.typedText.clear();
}

void TapGate::noteFieldEcho(int verdict, double window, double now)
{
    std::lock_guard lock(m_mutex);
    State& s = m_state;
    if (verdict == 0)
        return;
    if (verdict == 2 && s.lastInsertingAcceptAt > 0 && now - s.lastInsertingAcceptAt < window)
        return;
    s.firstUnechoedPrintableAt = 0;
    s.lastUnechoedPrintableAt = 0;
}

int TapGate::recentPrintableKeystrokeCount(std::int32_t pid, double window, double now) const
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (auto it = m_state.recentPrintable.rbegin(); it != m_state.recentPrintable.rend(); ++it) {
        if (it->first < now - window)
            break;
        if (it->second == pid)
            ++count;
    }
    return count;
}

void TapGate::setPerAppKeyOverrides(PerAppKeyMap acceptAll, PerAppKeyMap acceptWord, PerAppKeyMap dismiss)
{
    std::lock_guard lock(m_mutex);
    m_state.keys.perAppAcceptKeys = std::move(acceptAll);
    m_state.keys.perAppAcceptWordKeys = std::move(acceptWord);
    m_state.keys.perAppDismissKeys = std::move(dismiss);
}

TapHealthCounters TapGate::healthCounters() const
{
    std::lock_guard lock(m_mutex);
    const State& s = m_state;
    TapHealthCounters c;
    c.disableEventCount = s.tapDisableEventCount;
    c.lastDisableAt = s.lastTapDisableAt;
    c.keystrokeSeq = s.keystrokeSeq;
    c.keyDownCount = s.keyDownCount;
    c.pointerPressCount = s.pointerPressCount;
    c.lastKeyEventAt = s.lastKeyEventAt;
    c.lastKeyClass = s.lastKeyClass;
    c.acceptKeySeenCount = s.acceptKeySeenCount;
    c.lastAcceptKeySeenAt = s.lastAcceptKeySeenAt;
    c.acceptPressCount = s.acceptPressCount;
    c.lastAcceptPressAt = s.lastAcceptPressAt;
    c.acceptKeyPassedThroughCount = s.acceptKeyPassedThroughCount;
    c.acceptKeyPassThroughByReason = s.acceptKeyPassThroughByReason;
    c.lastAcceptKeyPassThroughReason = s.lastAcceptKeyPassThroughReason;
    return c;
}

std::uint64_t TapGate::keystrokeSeq() const
{
    std::lock_guard lock(m_mutex);
    return m_state.keystrokeSeq;
}

} // namespace qb::core
