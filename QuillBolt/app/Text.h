#pragma once
// The user-visible texts of the application are looked up in the installed translation with the
// English text as key, in one context, so a translation catalogue lists them together. Without a
// translation the English text shows.
#include <QCoreApplication>
#include <QString>

namespace qb::app {

inline constexpr const char* kTextContext = "QuillBolt";

inline QString localized(const char* english)
{
    return QCoreApplication::translate(kTextContext, english);
}

} // namespace qb::app
