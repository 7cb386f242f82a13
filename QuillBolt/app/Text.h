#pragma once
// The user-visible texts of the application are looked up in the installed translation with the
// English text as key, in one context, so a translation catalogue lists them together. Without a
// translation the English text shows.
#include <QCoreApplication>
#include <QString>

namespace qb::app {

inline constexpr const char* kTextContext = "QuillBolt";

// The program's name as the user reads it, in every window, menu, title and the desktop entry, and
// as the folders and notification names spell it. Qt adds it to the title of each window on the
// window system ("General — QuillBolt").
inline const QString kProgramName = QStringLiteral("QuillBolt");

inline QString localized(const char* english)
{
    return QCoreApplication::translate(kTextContext, english);
}

} // namespace qb::app
