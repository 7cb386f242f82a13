#pragma once
// The shortcut recorder: a row with a title and a pill showing the current shortcut; clicking the
// pill records the next key press. A shortcut is a virtual key code (negative: none) and a set of
// modifier-flag bits (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000; nothing
// else is ever recorded). On Linux the keyboard speaks X11 keycodes (evdev code + 8) and Ctrl,
// Alt, Shift and Super; they are translated into that vocabulary on the way in, and shown with
// their Linux names on the way out ("Ctrl+Alt+Shift+Super+Tab").
//
// KeyRecorderModel holds the rules and the recording state and is driven by tests without a
// screen; KeyRecorderView draws it and feeds it the application's key events while it records.
// The control never stores anything itself: every change of the pair goes to the caller's commit
// callback when one is given, otherwise through the two setters, key code first.
//
// At most one recorder records at a time: starting posts "KeyRecorderView.recordingStarted" with
// the label as userInfo "object", and every other recording recorder with a different label
// stops; "QuillBolt.dismissOnboarding" stops any. Main thread only.
#include "Base/runtime/NotificationCenter.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace qb::app {

namespace keycodes {
inline constexpr qint64 tab = 48, returnKey = 36, escape = 53, space = 49, backspace = 51,
                        forwardDelete = 117, left = 123, right = 124, down = 125, up = 126,
                        keypadEnter = 76;
inline constexpr qint64 shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
} // namespace keycodes

// The key vocabulary: names of keys and modifiers, and the translation of X11 key events.
struct KeyVocabulary {
    static constexpr qint64 shortcutModifierMask = 0x1E0000;

    // "Ctrl+", "Alt+", "Shift+", "Super+" for the bits present, always in that order; "" for none.
    static QString modifierSymbols(qint64 modifiers);
    // The key's name ("Tab", "→", "F5", "A"), or "Key <code>" for a key without one.
    static QString keyName(qint64 keyCode);
    // "None" (localized) for a negative key code, else the modifier names and the key name.
    static QString displayString(qint64 keyCode, qint64 modifiers);

    // The virtual key code of an X11 keycode; none for a key the vocabulary has no code for
    // (Print, Menu, media keys …), which cannot be recorded.
    static std::optional<qint64> virtualKeyCode(quint32 x11Keycode);
    // The modifier bit a modifier key sets (Shift, Ctrl, Alt, Super, left or right); 0 for Caps
    // Lock and every other key. Modifier keys are never recorded as the shortcut's key.
    static qint64 modifierBitOfKey(quint32 x11Keycode);
    static bool isModifierKey(quint32 x11Keycode);
    // Ctrl → Control, Alt → Option, Shift → Shift, Super (Qt's Meta) → Command.
    static qint64 modifierBits(Qt::KeyboardModifiers modifiers);
};

class KeyRecorderModel {
public:
    enum class PerAppState { usingDefault, custom, off };
    enum class TrailingAction { cancelRecording, clear, resetToDefault, useDefault, turnOff };
    struct TrailingButton {
        TrailingAction action;
        QString symbol;  // "xmark.circle.fill" or "arrow.counterclockwise.circle.fill"
        QString tooltip;
        bool operator==(const TrailingButton&) const = default;
    };
    enum class PillColor { accent, primary, secondary };

    static inline const QString recordingStartedName = QStringLiteral("KeyRecorderView.recordingStarted");
    static inline const QString dismissOnboardingName = QStringLiteral("QuillBolt.dismissOnboarding");

    struct Inputs {
        QString label;
        std::function<qint64()> keyCode;
        std::function<void(qint64)> setKeyCode;    // may be empty (read-only binding)
        std::function<qint64()> modifiers;
        std::function<void(qint64)> setModifiers;  // may be empty (read-only binding)
        qint64 defaultKeyCode = -1;
        qint64 defaultModifiers = 0;
        std::function<void(qint64 keyCode, qint64 modifiers)> onCommit;
        // Empty: global mode. Otherwise asked on every read.
        std::function<PerAppState()> perAppState;
        std::function<void()> onUseDefault;
        std::function<void()> onTurnOff;
    };

    // `notifications` may be null (no coordination with other recorders).
    KeyRecorderModel(Inputs inputs, base::NotificationCenter* notifications);
    KeyRecorderModel(const KeyRecorderModel&) = delete;
    KeyRecorderModel& operator=(const KeyRecorderModel&) = delete;

    const Inputs& inputs() const { return m_inputs; }
    bool isRecording() const { return m_isRecording; }
    qint64 liveModifiers() const { return m_liveModifiers; }
    std::optional<PerAppState> perAppState() const;

    QString pillText() const;
    PillColor pillColor() const;
    QList<TrailingButton> trailingButtons() const;

    void toggleRecording();
    void startRecording();
    void stopRecording();
    void press(TrailingAction action);
    // While recording: the modifier flags held now (any bits; only the four are kept).
    void modifiersChanged(qint64 flags);
    // While recording, a key press in the vocabulary: records it (backspace or forward delete
    // without modifiers clears or turns the key off), then stops.
    void keyDown(qint64 keyCode, qint64 flags);
    // While recording, an X11 key press: modifier keys only update the live modifiers (false:
    // pass the event on); a key without a virtual code is refused and recording goes on (true);
    // any other key is recorded (true: swallow the event).
    bool x11KeyPress(quint32 x11Keycode, qint64 flags);
    // While recording, an X11 key release: releasing a modifier key updates the live modifiers.
    void x11KeyRelease(quint32 x11Keycode, qint64 flags);

    // Called after every change of what the row shows.
    std::function<void()> changed;

private:
    void commit(qint64 keyCode, qint64 modifiers);
    void notifyChanged();

    Inputs m_inputs;
    base::NotificationCenter* m_notifications;
    bool m_isRecording = false;
    qint64 m_liveModifiers = 0;
    base::Subscription m_startedSubscription;
    base::Subscription m_dismissSubscription;
};

// The row. While its model records it watches the application's key events through an event
// filter on the application object (removed when recording stops or the row goes away).
class KeyRecorderView final : public QWidget {
    Q_OBJECT
public:
    using PerAppState = KeyRecorderModel::PerAppState;

    KeyRecorderView(KeyRecorderModel::Inputs inputs, base::NotificationCenter* notifications,
                    QWidget* parent = nullptr);
    ~KeyRecorderView() override;

    KeyRecorderModel& model() { return m_model; }
    // Re-reads the bindings and the per-application state (the caller's store changed).
    void refresh();

    QPushButton* pill() const { return m_pill; }
    QList<QToolButton*> trailingButtons() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateMonitor();

    KeyRecorderModel m_model;
    QLabel* m_title;
    QPushButton* m_pill;
    QWidget* m_buttons;
    bool m_monitoring = false;
    bool m_stale = false;
};

} // namespace qb::app
