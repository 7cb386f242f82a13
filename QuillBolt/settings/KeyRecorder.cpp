#include "QuillBolt/settings/KeyRecorder.h"

#include "QuillBolt/app/Text.h"

#include <QApplication>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <unordered_map>
#include <utility>

namespace qb::app {

namespace {

// Names of the keys that have one; the letters, digits and punctuation of a US layout by the
// character they type. Every other code is shown as "Key <code>".
const std::unordered_map<qint64, QString>& keyNames()
{
    static const std::unordered_map<qint64, QString> names = [] {
        std::unordered_map<qint64, QString> m{
            {48, "Tab"}, {53, "Esc"}, {36, "Return"}, {49, "Space"}, {51, "Backspace"}, {117, "Delete"},
            {123, QStringLiteral("\u2190")}, {124, QStringLiteral("\u2192")}, {125, QStringLiteral("\u2193")},
            {126, QStringLiteral("\u2191")}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"},
            {97, "F6"}, {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
            {76, "Enter"}, {115, "Home"}, {119, "End"}, {116, "Pg Up"}, {121, "Pg Dn"},
        };
        const char* characters[][2] = {
            {"0", "A"}, {"1", "S"}, {"2", "D"}, {"3", "F"}, {"4", "H"}, {"5", "G"}, {"6", "Z"}, {"7", "X"},
            {"8", "C"}, {"9", "V"}, {"11", "B"}, {"12", "Q"}, {"13", "W"}, {"14", "E"}, {"15", "R"},
            {"16", "Y"}, {"17", "T"}, {"18", "1"}, {"19", "2"}, {"20", "3"}, {"21", "4"}, {"22", "6"},
            {"23", "5"}, {"24", "="}, {"25", "9"}, {"26", "7"}, {"27", "-"}, {"28", "8"}, {"29", "0"},
            {"30", "]"}, {"31", "O"}, {"32", "U"}, {"33", "["}, {"34", "I"}, {"35", "P"}, {"37", "L"},
            {"38", "J"}, {"39", "'"}, {"40", "K"}, {"41", ";"}, {"42", "\\"}, {"43", ","}, {"44", "/"},
            {"45", "N"}, {"46", "M"}, {"47", "."}, {"50", "`"},
        };
        for (const auto& [code, name] : characters)
            m.emplace(QString::fromLatin1(code).toLongLong(), QString::fromLatin1(name));
        return m;
    }();
    return names;
}

// X11 keycode (evdev code + 8) → virtual key code. Keys missing here have no code in the
// vocabulary and cannot be recorded.
struct X11Key {
    quint32 x11;
    qint64 virtualKey;
};
constexpr X11Key kX11Keys[] = {
    // Escape, the digit row, Backspace
    {9, 53}, {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 23}, {15, 22}, {16, 26}, {17, 28}, {18, 25},
    {19, 29}, {20, 27}, {21, 24}, {22, 51},
    // Tab, Q … ], Return
    {23, 48}, {24, 12}, {25, 13}, {26, 14}, {27, 15}, {28, 17}, {29, 16}, {30, 32}, {31, 34}, {32, 31},
    {33, 35}, {34, 33}, {35, 30}, {36, 36},
    // A … `, Z … /
    {38, 0}, {39, 1}, {40, 2}, {41, 3}, {42, 5}, {43, 4}, {44, 38}, {45, 40}, {46, 37}, {47, 41},
    {48, 39}, {49, 50}, {51, 42}, {52, 6}, {53, 7}, {54, 8}, {55, 9}, {56, 11}, {57, 45}, {58, 46},
    {59, 43}, {60, 47}, {61, 44},
    // Space, F1 … F10, F11, F12
    {65, 49}, {67, 122}, {68, 120}, {69, 99}, {70, 118}, {71, 96}, {72, 97}, {73, 98}, {74, 100},
    {75, 101}, {76, 109}, {95, 103}, {96, 111},
    // Keypad: * 7 8 9 - 4 5 6 + 1 2 3 0 . Enter / = and Num Lock (Clear)
    {63, 67}, {79, 89}, {80, 91}, {81, 92}, {82, 78}, {83, 86}, {84, 87}, {85, 88}, {86, 69}, {87, 83},
    {88, 84}, {89, 85}, {90, 82}, {91, 65}, {104, 76}, {106, 75}, {125, 81}, {77, 71},
    // The ISO key beside left Shift
    {94, 10},
    // Home, Up, Page Up, Left, Right, End, Down, Page Down, Insert (Help), Delete
    {110, 115}, {111, 126}, {112, 116}, {113, 123}, {114, 124}, {115, 119}, {116, 125}, {117, 121},
    {118, 114}, {119, 117},
    // F13 … F20
    {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90},
    // Modifier keys: Ctrl, Shift, Alt, Super (left and right), Caps Lock
    {37, 59}, {105, 62}, {50, 56}, {62, 60}, {64, 58}, {108, 61}, {133, 55}, {134, 54}, {66, 57},
};

struct ModifierKey {
    quint32 x11;
    qint64 bit;
};
constexpr ModifierKey kModifierKeys[] = {
    {37, keycodes::control}, {105, keycodes::control}, {50, keycodes::shift}, {62, keycodes::shift},
    {64, keycodes::option}, {108, keycodes::option}, {133, keycodes::command}, {134, keycodes::command},
    {66, 0}, // Caps Lock: a modifier key whose bit is never recorded
};

QString symbolText(const QString& symbol)
{
    return symbol == QLatin1String("xmark.circle.fill") ? QStringLiteral("\u2715") : QStringLiteral("\u21BA");
}

} // namespace

// --- KeyVocabulary ------------------------------------------------------------------------------

QString KeyVocabulary::modifierSymbols(qint64 modifiers)
{
    QString text;
    if (modifiers & keycodes::control)
        text += QStringLiteral("Ctrl+");
    if (modifiers & keycodes::option)
        text += QStringLiteral("Alt+");
    if (modifiers & keycodes::shift)
        text += QStringLiteral("Shift+");
    if (modifiers & keycodes::command)
        text += QStringLiteral("Super+");
    return text;
}

QString KeyVocabulary::keyName(qint64 keyCode)
{
    const auto& names = keyNames();
    if (const auto it = names.find(keyCode); it != names.end())
        return it->second;
    return QStringLiteral("Key %1").arg(keyCode);
}

QString KeyVocabulary::displayString(qint64 keyCode, qint64 modifiers)
{
    if (keyCode < 0)
        return localized("None");
    // A negative set (a hand-edited setting) shows no modifiers rather than stray bits.
    return modifierSymbols(modifiers < 0 ? 0 : modifiers) + keyName(keyCode);
}

std::optional<qint64> KeyVocabulary::virtualKeyCode(quint32 x11Keycode)
{
    for (const X11Key& key : kX11Keys)
        if (key.x11 == x11Keycode)
            return key.virtualKey;
    return std::nullopt;
}

qint64 KeyVocabulary::modifierBitOfKey(quint32 x11Keycode)
{
    for (const ModifierKey& key : kModifierKeys)
        if (key.x11 == x11Keycode)
            return key.bit;
    return 0;
}

bool KeyVocabulary::isModifierKey(quint32 x11Keycode)
{
    for (const ModifierKey& key : kModifierKeys)
        if (key.x11 == x11Keycode)
            return true;
    return false;
}

qint64 KeyVocabulary::modifierBits(Qt::KeyboardModifiers modifiers)
{
    qint64 bits = 0;
    if (modifiers & Qt::ShiftModifier)
        bits |= keycodes::shift;
    if (modifiers & Qt::ControlModifier)
        bits |= keycodes::control;
    if (modifiers & Qt::AltModifier)
        bits |= keycodes::option;
    if (modifiers & Qt::MetaModifier)
        bits |= keycodes::command;
    return bits;
}

// --- KeyRecorderModel ---------------------------------------------------------------------------

KeyRecorderModel::KeyRecorderModel(Inputs inputs, base::NotificationCenter* notifications)
    : m_inputs(std::move(inputs)), m_notifications(notifications)
{
    if (!m_notifications)
        return;
    m_startedSubscription = m_notifications->observe(recordingStartedName, [this](const base::Notification& n) {
        const QVariant object = n.userInfo.value(QStringLiteral("object"));
        if (object.typeId() != QMetaType::QString || object.toString() == m_inputs.label)
            return;
        if (m_isRecording)
            stopRecording();
    });
    m_dismissSubscription = m_notifications->observe(dismissOnboardingName, [this](const base::Notification&) {
        if (m_isRecording)
            stopRecording();
    });
}

std::optional<KeyRecorderModel::PerAppState> KeyRecorderModel::perAppState() const
{
    if (!m_inputs.perAppState)
        return std::nullopt;
    return m_inputs.perAppState();
}

QString KeyRecorderModel::pillText() const
{
    if (m_isRecording) {
        if (m_liveModifiers == 0)
            return localized("Record shortcut");
        return KeyVocabulary::modifierSymbols(m_liveModifiers) + QStringLiteral("\u2026");
    }
    return KeyVocabulary::displayString(m_inputs.keyCode(), m_inputs.modifiers());
}

KeyRecorderModel::PillColor KeyRecorderModel::pillColor() const
{
    if (m_isRecording)
        return PillColor::accent;
    const auto state = perAppState();
    if (m_inputs.keyCode() >= 0 && state != PerAppState::usingDefault)
        return PillColor::primary;
    return PillColor::secondary;
}

QList<KeyRecorderModel::TrailingButton> KeyRecorderModel::trailingButtons() const
{
    const QString xmark = QStringLiteral("xmark.circle.fill");
    const QString reset = QStringLiteral("arrow.counterclockwise.circle.fill");
    if (m_isRecording)
        return {{TrailingAction::cancelRecording, xmark, localized("Cancel recording")}};
    const auto state = perAppState();
    if (!state) {
        if (m_inputs.keyCode() >= 0)
            return {{TrailingAction::clear, xmark, localized("Clear shortcut")}};
        return {{TrailingAction::resetToDefault, reset, localized("Reset to default shortcut")}};
    }
    QList<TrailingButton> buttons;
    if (*state == PerAppState::custom || *state == PerAppState::off)
        buttons.append({TrailingAction::useDefault, reset, localized("Reset to default shortcut")});
    if (*state == PerAppState::usingDefault || *state == PerAppState::custom)
        buttons.append({TrailingAction::turnOff, xmark, localized("Turn off in this app")});
    return buttons;
}

void KeyRecorderModel::toggleRecording()
{
    if (m_isRecording)
        stopRecording();
    else
        startRecording();
}

void KeyRecorderModel::startRecording()
{
    if (m_notifications)
        m_notifications->post(recordingStartedName, {{QStringLiteral("object"), m_inputs.label}});
    m_isRecording = true;
    m_liveModifiers = 0;
    notifyChanged();
}

void KeyRecorderModel::stopRecording()
{
    m_isRecording = false;
    m_liveModifiers = 0;
    notifyChanged();
}

void KeyRecorderModel::press(TrailingAction action)
{
    switch (action) {
    case TrailingAction::cancelRecording:
        stopRecording();
        return;
    case TrailingAction::clear:
        commit(-1, 0);
        break;
    case TrailingAction::resetToDefault:
        commit(m_inputs.defaultKeyCode, m_inputs.defaultModifiers);
        break;
    case TrailingAction::useDefault:
        if (m_inputs.onUseDefault)
            m_inputs.onUseDefault();
        break;
    case TrailingAction::turnOff:
        if (m_inputs.onTurnOff)
            m_inputs.onTurnOff();
        break;
    }
    notifyChanged();
}

void KeyRecorderModel::modifiersChanged(qint64 flags)
{
    if (!m_isRecording)
        return;
    m_liveModifiers = flags & KeyVocabulary::shortcutModifierMask;
    notifyChanged();
}

void KeyRecorderModel::keyDown(qint64 keyCode, qint64 flags)
{
    if (!m_isRecording)
        return;
    const qint64 modifiers = flags & KeyVocabulary::shortcutModifierMask;
    if ((keyCode == keycodes::backspace || keyCode == keycodes::forwardDelete) && modifiers == 0) {
        if (m_inputs.perAppState) {
            if (m_inputs.onTurnOff)
                m_inputs.onTurnOff();
        } else {
            commit(-1, 0);
        }
    } else {
        commit(keyCode, modifiers);
    }
    stopRecording();
}

bool KeyRecorderModel::x11KeyPress(quint32 x11Keycode, qint64 flags)
{
    if (!m_isRecording)
        return false;
    if (KeyVocabulary::isModifierKey(x11Keycode)) {
        modifiersChanged(flags | KeyVocabulary::modifierBitOfKey(x11Keycode));
        return false;
    }
    const auto keyCode = KeyVocabulary::virtualKeyCode(x11Keycode);
    if (!keyCode)
        return true;
    keyDown(*keyCode, flags);
    return true;
}

void KeyRecorderModel::x11KeyRelease(quint32 x11Keycode, qint64 flags)
{
    if (m_isRecording && KeyVocabulary::isModifierKey(x11Keycode))
        modifiersChanged(flags & ~KeyVocabulary::modifierBitOfKey(x11Keycode));
}

void KeyRecorderModel::commit(qint64 keyCode, qint64 modifiers)
{
    if (m_inputs.onCommit) {
        m_inputs.onCommit(keyCode, modifiers);
        return;
    }
    if (m_inputs.setKeyCode)
        m_inputs.setKeyCode(keyCode);
    if (m_inputs.setModifiers)
        m_inputs.setModifiers(modifiers);
}

void KeyRecorderModel::notifyChanged()
{
    if (changed)
        changed();
}

// --- KeyRecorderView ----------------------------------------------------------------------------

KeyRecorderView::KeyRecorderView(KeyRecorderModel::Inputs inputs, base::NotificationCenter* notifications,
                                 QWidget* parent)
    : QWidget(parent), m_model(std::move(inputs), notifications)
{
    setObjectName(QStringLiteral("keyRecorder"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    m_title = new QLabel(QCoreApplication::translate(kTextContext, m_model.inputs().label.toUtf8().constData()), this);
    row->addWidget(m_title);
    row->addStretch(1);
    m_pill = new QPushButton(this);
    m_pill->setObjectName(QStringLiteral("pill"));
    m_pill->setMinimumWidth(100);
    m_pill->setFlat(true);
    m_pill->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_pill);
    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    row->addWidget(m_buttons);
    connect(m_pill, &QPushButton::clicked, this, [this] { m_model.toggleRecording(); });
    m_model.changed = [this] { refresh(); };
    refresh();
}

KeyRecorderView::~KeyRecorderView()
{
    m_model.changed = nullptr;
    if (m_monitoring)
        qApp->removeEventFilter(this);
}

QList<QToolButton*> KeyRecorderView::trailingButtons() const
{
    return m_buttons->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
}

void KeyRecorderView::refresh()
{
    m_pill->setText(m_model.pillText());
    const QPalette pal = palette();
    QColor text = pal.color(QPalette::WindowText);
    QColor border = pal.color(QPalette::Mid);
    QString background = QStringLiteral("rgba(127,127,127,30)");
    switch (m_model.pillColor()) {
    case KeyRecorderModel::PillColor::accent:
        text = pal.color(QPalette::Highlight);
        border = text;
        background = QStringLiteral("rgba(%1,%2,%3,20)").arg(text.red()).arg(text.green()).arg(text.blue());
        break;
    case KeyRecorderModel::PillColor::primary:
        break;
    case KeyRecorderModel::PillColor::secondary:
        text = pal.color(QPalette::PlaceholderText);
        break;
    }
    m_pill->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 6px;"
                                         " padding: 5px 10px; background: %3; font-weight: 500; }")
                              .arg(text.name(QColor::HexArgb), border.name(QColor::HexArgb), background));
    m_pill->setProperty("pillColor", int(m_model.pillColor()));

    for (QToolButton* old : trailingButtons())
        delete old;
    for (const auto& button : m_model.trailingButtons()) {
        auto* tool = new QToolButton(m_buttons);
        tool->setObjectName(button.symbol);
        tool->setText(symbolText(button.symbol));
        tool->setToolTip(button.tooltip);
        tool->setAccessibleName(button.tooltip);
        tool->setAutoRaise(true);
        tool->setFixedSize(24, 24);
        const auto action = button.action;
        connect(tool, &QToolButton::clicked, this, [this, action] {
            // The click may rebuild these buttons: leave the handler first.
            QMetaObject::invokeMethod(this, [this, action] { m_model.press(action); }, Qt::QueuedConnection);
        });
        m_buttons->layout()->addWidget(tool);
    }
    updateMonitor();
}

void KeyRecorderView::updateMonitor()
{
    if (m_model.isRecording() == m_monitoring)
        return;
    m_monitoring = m_model.isRecording();
    if (m_monitoring)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool KeyRecorderView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_model.isRecording() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QWidget::eventFilter(watched, event);
    // The same event reaches the filter once per receiver it is offered to; act on the first.
    if (!watched->isWidgetType() && watched != static_cast<QObject*>(QApplication::focusWindow()))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const qint64 flags = KeyVocabulary::modifierBits(key->modifiers());
    if (event->type() == QEvent::KeyRelease) {
        m_model.x11KeyRelease(key->nativeScanCode(), flags);
        return false;
    }
    return m_model.x11KeyPress(key->nativeScanCode(), flags);
}

void KeyRecorderView::hideEvent(QHideEvent* event)
{
    // The row may be hidden because its window is being destroyed: stop and drop the monitor
    // without rebuilding any child; the row redraws when it is shown again.
    if (m_model.isRecording()) {
        auto changed = std::move(m_model.changed);
        m_model.stopRecording();
        m_model.changed = std::move(changed);
        updateMonitor();
        m_stale = true;
    }
    QWidget::hideEvent(event);
}

void KeyRecorderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_stale, false))
        refresh();
}

} // namespace qb::app
