// The grapheme, UTF-16 offset and canonical-comparison helpers on any text (lone surrogates
// included): the boundaries partition the text and the offset conversions agree with them.
#include "Base/text/Canonical.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "fuzz/FuzzInput.h"

using namespace qb::base::text;
using qb::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString s = qb::fuzz::textFrom(data, size);
    const std::vector<qsizetype> bounds = graphemeBoundaries(s);
    require(!bounds.empty() && bounds.front() == 0 && bounds.back() == s.size(), "boundaries span the text");
    const qsizetype count = graphemeCount(s);
    require(static_cast<qsizetype>(bounds.size()) == count + 1, "one boundary more than clusters");
    const QStringList list = graphemeList(s);
    require(list.size() == count && list.join(QString()) == s, "clusters rebuild the text");
    for (qsizetype i = 0; i < count; ++i) {
        require(bounds[i] < bounds[i + 1], "boundaries increase");
        require(utf16OffsetOfGrapheme(s, i) == bounds[i], "offset of cluster i");
        require(graphemeIndexAtUtf16(s, bounds[i]) == i, "cluster at its own offset");
        require(isGraphemeBoundary(s, bounds[i]), "boundary test agrees");
        if (bounds[i + 1] - bounds[i] > 1) {
            require(snapToGraphemeStart(s, bounds[i] + 1) == bounds[i], "snap inside a cluster");
            require(!isGraphemeBoundary(s, bounds[i] + 1), "inside a cluster is no boundary");
        }
    }
    const qsizetype cut = count / 2;
    require(graphemePrefix(s, cut) + graphemeDropFirst(s, cut) == s, "prefix and rest rebuild the text");
    require(graphemeDropLast(s, cut) + graphemeSuffix(s, cut) == s, "rest and suffix rebuild the text");
    (void)graphemeMid(s, cut / 2, cut);
    (void)firstGrapheme(s);
    (void)lastGrapheme(s);

    const QString n = nfc(s);
    require(nfc(n) == n, "NFC is idempotent");
    require(canonicallyEqual(s, n) && canonicallyEqual(s, s), "a text equals its NFC form");
    const QString half = s.left(s.size() / 2);
    require(canonicallyEqual(s, half) == canonicallyEqual(half, s), "comparison is symmetric");
    require(hasCanonicalPrefix(s, QString()) && hasCanonicalSuffix(s, QString()), "empty affixes");
    (void)hasCanonicalPrefix(s, half);
    (void)hasCanonicalSuffix(s, s.mid(s.size() / 2));
    (void)trimmed(s);
    (void)splitOnSet(s);
    (void)lowercased(s);
    (void)uppercased(s);
    return 0;
}
