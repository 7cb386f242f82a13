#pragma once
// The shortcuts tab: one "Keyboard Shortcuts" section of three global recorders (accept the
// suggestion, accept the next word, dismiss), each bound to a key-code and a modifiers setting of
// the settings store and offering that setting's registered default. Nothing is validated: two
// actions may share a key. Main thread only.
#include "QuillBolt/settings/KeyRecorder.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QWidget>

#include <array>
#include <vector>

namespace qb::app {

// The stored value of one of the six shortcut settings (a key code or its modifier bits); -1 for
// any other property. Writing another property does nothing.
qint64 readShortcutSetting(const SettingsManager& settings, SettingsManager::Property property);
void writeShortcutSetting(SettingsManager& settings, SettingsManager::Property property, qint64 value);

struct ShortcutRow {
    const char* label;
    SettingsManager::Property keyCode;
    SettingsManager::Property modifiers;
    qint64 defaultKeyCode;
    qint64 defaultModifiers;
};
// The three rows, top to bottom.
const std::array<ShortcutRow, 3>& shortcutRows();

class ShortcutsTab final : public QWidget {
    Q_OBJECT
public:
    ShortcutsTab(SettingsManager& settings, base::NotificationCenter* notifications, QWidget* parent = nullptr);

    KeyRecorderView* recorder(int row) const { return m_recorders.at(std::size_t(row)); }

private:
    std::vector<KeyRecorderView*> m_recorders;
    std::vector<base::Subscription> m_subscriptions;
};

} // namespace qb::app
