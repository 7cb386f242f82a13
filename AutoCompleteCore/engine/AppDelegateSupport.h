#pragma once
// Small helpers the engine controller's sources share; not part of its interface.
#include <QString>

namespace qb::core::appdelegate {

// A string as a quoted literal for trace lines: quotes, backslashes and control characters escaped.
inline QString quotedLiteral(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        else
            out += c;
    }
    return out + u'"';
}

} // namespace qb::core::appdelegate
