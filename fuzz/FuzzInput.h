#pragma once
// Helpers shared by the fuzz targets: turning the fuzzer's bytes into texts and reporting a
// broken property as a crash the fuzzer records.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qb::fuzz {

// The bytes as UTF-8 (invalid sequences become U+FFFD) or, after a first byte 0xFF, the rest as
// raw UTF-16 so that lone surrogates and every code unit reach the code under test.
inline QString textFrom(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] == 0xFF)
        return QString(reinterpret_cast<const QChar*>(data + 1), static_cast<qsizetype>((size - 1) / 2));
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void broken(const char* property)
{
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

inline void require(bool holds, const char* property)
{
    if (!holds)
        broken(property);
}

} // namespace qb::fuzz
