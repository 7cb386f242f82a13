#include "QuillBolt/app/SettingsCommand.h"

#include "QuillBolt/app/ShellActions.h"
#include "QuillBolt/app/Text.h"

#include <QAction>

namespace qb::app {

void runSettingsCommand(ShellActions& actions)
{
    if (!actions.canOpenSettings())
        return;
    actions.openSettingsWindow(false, std::nullopt);
}

QAction* makeSettingsCommandAction(ShellActions& actions, QObject* parent)
{
    auto* action = new QAction(localized("Settings\u2026"), parent);
    action->setShortcut(kSettingsShortcut);
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, action, [&actions] { runSettingsCommand(actions); });
    return action;
}

} // namespace qb::app
