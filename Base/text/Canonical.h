#pragma once
// Canonical (NFC) comparison: texts equal after normalization compare equal, the way the
// platform's string equality treats a decomposed "e" + U+0301 and a precomposed "é" alike.
#include <QString>

namespace qb::base::text {

QString nfc(const QString& s);
bool canonicallyEqual(const QString& a, const QString& b);
// True when `s` starts with `prefix` compared cluster by cluster in canonical form (a prefix may
// not end inside a cluster of `s`). The empty prefix is a prefix of everything.
bool hasCanonicalPrefix(const QString& s, const QString& prefix);
bool hasCanonicalSuffix(const QString& s, const QString& suffix);

} // namespace qb::base::text
