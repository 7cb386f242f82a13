#pragma once
// How both demos tell their story: one line at a time, flushed at once so the steps show as they
// happen, texts quoted with their line breaks visible, rectangles as position and size.
#include <QRectF>
#include <QString>

#include <cstdio>

namespace qb::demo {

inline void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline QString quoted(const QString& text)
{
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")) + QLatin1Char('"');
}

inline QString rect(const QRectF& r)
{
    return QStringLiteral("(x %1, y %2, %3×%4)")
        .arg(r.x(), 0, 'f', 0)
        .arg(r.y(), 0, 'f', 0)
        .arg(r.width(), 0, 'f', 0)
        .arg(r.height(), 0, 'f', 0);
}

} // namespace qb::demo
