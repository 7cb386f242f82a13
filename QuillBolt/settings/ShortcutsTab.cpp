#include "QuillBolt/settings/ShortcutsTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GroupedForm.h"

#include <QVBoxLayout>

namespace qb::app {

using P = SettingsManager::Property;

const std::array<ShortcutRow, 3>& shortcutRows()
{
    static const std::array<ShortcutRow, 3> rows{{
        {QT_TRANSLATE_NOOP("QuillBolt", "Accept Suggestion"), P::acceptAllKeyCode, P::acceptAllModifiers, 48, 0},
        {QT_TRANSLATE_NOOP("QuillBolt", "Accept Next Word"), P::acceptWordKeyCode, P::acceptWordModifiers, 124, 0},
        {QT_TRANSLATE_NOOP("QuillBolt", "Dismiss Suggestion"), P::dismissKeyCode, P::dismissModifiers, 53, 0},
    }};
    return rows;
}

qint64 readShortcutSetting(const SettingsManager& s, P p)
{
    switch (p) {
    case P::acceptAllKeyCode: return s.acceptAllKeyCode();
    case P::acceptAllModifiers: return s.acceptAllModifiers();
    case P::acceptWordKeyCode: return s.acceptWordKeyCode();
    case P::acceptWordModifiers: return s.acceptWordModifiers();
    case P::dismissKeyCode: return s.dismissKeyCode();
    case P::dismissModifiers: return s.dismissModifiers();
    default: return -1;
    }
}

void writeShortcutSetting(SettingsManager& s, P p, qint64 v)
{
    switch (p) {
    case P::acceptAllKeyCode: s.setAcceptAllKeyCode(v); break;
    case P::acceptAllModifiers: s.setAcceptAllModifiers(v); break;
    case P::acceptWordKeyCode: s.setAcceptWordKeyCode(v); break;
    case P::acceptWordModifiers: s.setAcceptWordModifiers(v); break;
    case P::dismissKeyCode: s.setDismissKeyCode(v); break;
    case P::dismissModifiers: s.setDismissModifiers(v); break;
    default: break;
    }
}

ShortcutsTab::ShortcutsTab(SettingsManager& settings, base::NotificationCenter* notifications, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("shortcutsTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new GroupedForm(this);
    layout->addWidget(form);
    QVBoxLayout* section = form->addSection(localized("Keyboard Shortcuts"), QStringLiteral("keyboardShortcuts"));
    SettingsManager* s = &settings;
    for (const ShortcutRow& row : shortcutRows()) {
        KeyRecorderModel::Inputs inputs;
        inputs.label = QString::fromLatin1(row.label);
        inputs.keyCode = [s, p = row.keyCode] { return readShortcutSetting(*s, p); };
        inputs.setKeyCode = [s, p = row.keyCode](qint64 v) { writeShortcutSetting(*s, p, v); };
        inputs.modifiers = [s, p = row.modifiers] { return readShortcutSetting(*s, p); };
        inputs.setModifiers = [s, p = row.modifiers](qint64 v) { writeShortcutSetting(*s, p, v); };
        inputs.defaultKeyCode = row.defaultKeyCode;
        inputs.defaultModifiers = row.defaultModifiers;
        auto* recorder = new KeyRecorderView(std::move(inputs), notifications, form->body());
        section->addWidget(recorder);
        m_recorders.push_back(recorder);
        for (const P p : {row.keyCode, row.modifiers})
            m_subscriptions.push_back(settings.observe(p, [recorder] { recorder->refresh(); }));
    }
}

} // namespace qb::app
