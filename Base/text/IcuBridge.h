#pragma once
// Internal bridge between QString and ICU strings; not part of the public text API.
// Both types are UTF-16, so offsets carry over unchanged.
#include <QString>

#include <unicode/unistr.h>

namespace qb::base::text::detail {

// A read-only ICU view of `s` without copying. The view is valid while `s` lives unmodified.
inline icu::UnicodeString icuAlias(const QString& s)
{
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(s.utf16()),
                              static_cast<int32_t>(s.size()));
}

// An owned ICU copy of `s`, for ICU calls that modify the string in place.
inline icu::UnicodeString icuCopy(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

inline QString toQString(const icu::UnicodeString& u)
{
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

// The scalar starting at UTF-16 `i` (a lone surrogate is returned as itself).
inline char32_t scalarAt(const QString& s, qsizetype i)
{
    const char16_t c = s.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size()) {
        const char16_t d = s.at(i + 1).unicode();
        if (QChar::isLowSurrogate(d))
            return QChar::surrogateToUcs4(c, d);
    }
    return c;
}

// The scalar ending just before UTF-16 `end` (end > 0).
inline char32_t scalarBefore(const QString& s, qsizetype end, qsizetype* start = nullptr)
{
    const char16_t c = s.at(end - 1).unicode();
    if (QChar::isLowSurrogate(c) && end >= 2) {
        const char16_t h = s.at(end - 2).unicode();
        if (QChar::isHighSurrogate(h)) {
            if (start)
                *start = end - 2;
            return QChar::surrogateToUcs4(h, c);
        }
    }
    if (start)
        *start = end - 1;
    return c;
}

} // namespace qb::base::text::detail
