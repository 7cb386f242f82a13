#pragma once
// The "Settings…" command: Ctrl+, (the Command key of the key settings maps to Control here)
// opens the settings window on the tab it showed last, once onboarding is complete; before that
// the command does nothing. Main thread only.
#include <QKeySequence>

class QAction;
class QObject;

namespace qb::app {

class ShellActions;

inline const QKeySequence kSettingsShortcut{QStringLiteral("Ctrl+,"), QKeySequence::PortableText};

void runSettingsCommand(ShellActions& actions);
// An application-wide action titled "Settings…" with the shortcut; add it to each window of the
// program so the shortcut works wherever the program has the focus.
QAction* makeSettingsCommandAction(ShellActions& actions, QObject* parent);

} // namespace qb::app
