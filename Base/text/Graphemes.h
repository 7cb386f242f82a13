#pragma once
// User-perceived characters (extended grapheme clusters) over UTF-16 QStrings. Every engine count,
// cut and budget is in graphemes; selections and platform ranges stay in UTF-16 units.
// All functions are pure and thread-safe (each thread keeps its own ICU break iterator). Texts made
// only of code units below U+0300 are segmented without ICU (one cluster per unit, CR LF joined).
#include <QString>
#include <QStringList>

#include <vector>

namespace qb::base::text {

// Number of extended grapheme clusters.
qsizetype graphemeCount(const QString& s);
// UTF-16 offsets of every cluster boundary, starting with 0 and ending with s.size().
std::vector<qsizetype> graphemeBoundaries(const QString& s);
// UTF-16 offset where grapheme `index` starts; index <= 0 gives 0, index >= count gives s.size().
qsizetype utf16OffsetOfGrapheme(const QString& s, qsizetype index);
// Index of the grapheme containing UTF-16 `offset`; an offset inside a cluster snaps back to that
// cluster's start. offset <= 0 gives 0, offset >= s.size() gives the grapheme count.
qsizetype graphemeIndexAtUtf16(const QString& s, qsizetype offset);
// UTF-16 offset of the start of the cluster containing `offset` (clamped to 0...s.size()).
qsizetype snapToGraphemeStart(const QString& s, qsizetype offset);
// True when `offset` lies between two clusters (0 and s.size() always do; out-of-range offsets
// never do).
bool isGraphemeBoundary(const QString& s, qsizetype offset);

// Cuts by grapheme count; counts beyond the text are clamped, negative counts give "".
QString graphemePrefix(const QString& s, qsizetype n);  // first n characters
QString graphemeSuffix(const QString& s, qsizetype n);  // last n characters
QString graphemeMid(const QString& s, qsizetype start, qsizetype n = -1); // n < 0: to the end
QString graphemeDropFirst(const QString& s, qsizetype n);
QString graphemeDropLast(const QString& s, qsizetype n);
// Each cluster as its own string.
QStringList graphemeList(const QString& s);
// The first / last cluster, or "" for an empty text.
QString firstGrapheme(const QString& s);
QString lastGrapheme(const QString& s);

} // namespace qb::base::text
