#include "Base/text/Canonical.h"

#include "Base/text/Graphemes.h"
#include "Base/text/IcuBridge.h"

#include <unicode/normalizer2.h>

namespace qb::base::text {
namespace {

const icu::Normalizer2* nfcNormalizer()
{
    // ICU owns the singleton; it is immutable and safe to share across threads.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// Code units below U+0300 are unchanged by NFC and never compose with each other.
bool isTriviallyNfc(const QString& s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x300)
            return false;
    }
    return true;
}

} // namespace

QString nfc(const QString& s)
{
    if (isTriviallyNfc(s))
        return s;
    const icu::Normalizer2* n = nfcNormalizer();
    if (!n)
        return s;
    const icu::UnicodeString in = detail::icuAlias(s);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t okPrefix = n->spanQuickCheckYes(in, status);
    if (U_FAILURE(status) || okPrefix == in.length())
        return s;
    icu::UnicodeString out;
    n->normalize(in, out, status);
    return U_SUCCESS(status) ? detail::toQString(out) : s;
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (isTriviallyNfc(a) && isTriviallyNfc(b))
        return false;
    return nfc(a) == nfc(b);
}

bool hasCanonicalPrefix(const QString& s, const QString& prefix)
{
    if (prefix.isEmpty())
        return true;
    const QString S = nfc(s);
    const QString P = nfc(prefix);
    return S.startsWith(P) && isGraphemeBoundary(S, P.size());
}

bool hasCanonicalSuffix(const QString& s, const QString& suffix)
{
    if (suffix.isEmpty())
        return true;
    const QString S = nfc(s);
    const QString P = nfc(suffix);
    return S.endsWith(P) && isGraphemeBoundary(S, S.size() - P.size());
}

} // namespace qb::base::text
