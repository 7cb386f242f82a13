#pragma once
// Canonical (NFC) comparison: texts equal after normalization compare equal, the way the
// platform's string equality treats a decomposed "e" + U+0301 and a precomposed "é" alike.
// All functions are pure and thread-safe.
#include <QString>

namespace qb::base::text {

// The NFC form; returns `s` itself (no copy) when it is already in NFC.
QString nfc(const QString& s);
bool canonicallyEqual(const QString& a, const QString& b);
// True when `s` starts with `prefix` compared cluster by cluster in canonical form (a prefix may
// not end inside a cluster of `s`). The empty prefix is a prefix of everything.
// Rule: with S = nfc(s) and P = nfc(prefix), P is a code-unit prefix of S and P.size() is a
// grapheme boundary of S. So "e" is not a prefix of "e" + U+0301 (nor of "é"), and one regional
// indicator is not a prefix of a flag.
bool hasCanonicalPrefix(const QString& s, const QString& prefix);
// The mirror rule: P is a code-unit suffix of S and S.size() - P.size() is a boundary of S.
bool hasCanonicalSuffix(const QString& s, const QString& suffix);

} // namespace qb::base::text
