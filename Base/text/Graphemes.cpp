#include "Base/text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace qb::base::text {
namespace {

// Every code unit below U+0300 is its own cluster except CR LF: no character there extends,
// prepends or joins (the first Extend character is U+0300). Such texts skip ICU entirely.
bool hasSimpleClusters(const QString& s)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* end = p + s.size();
    for (; p != end; ++p) {
        if (*p >= 0x300)
            return false;
    }
    return true;
}

std::unique_ptr<icu::BreakIterator> makeCharacterIterator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return nullptr;
    return it;
}

// Cluster boundaries of one text. Each thread keeps one ICU character iterator and lends it to
// one cursor at a time; a nested cursor on the same thread gets its own iterator. The cursor reads
// the QString's buffer in place, so the text must outlive it unmodified.
class ClusterCursor {
public:
    explicit ClusterCursor(const QString& s) : m_text(s), m_simple(hasSimpleClusters(s))
    {
        if (m_simple)
            return;
        thread_local std::unique_ptr<icu::BreakIterator> shared = makeCharacterIterator();
        thread_local bool sharedInUse = false;
        if (!sharedInUse && shared) {
            m_iter = shared.get();
            m_inUse = &sharedInUse;
            sharedInUse = true;
        } else {
            m_own = makeCharacterIterator();
            m_iter = m_own.get();
        }
        if (!m_iter) { // ICU data missing: fall back to one cluster per code unit
            m_simple = true;
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        UText text = UTEXT_INITIALIZER;
        utext_openUChars(&text, reinterpret_cast<const UChar*>(s.utf16()), s.size(), &status);
        m_iter->setText(&text, status); // keeps a shallow clone of `text`, not of the characters
        utext_close(&text);
    }
    ~ClusterCursor()
    {
        if (m_inUse)
            *m_inUse = false;
    }
    ClusterCursor(const ClusterCursor&) = delete;
    ClusterCursor& operator=(const ClusterCursor&) = delete;

    qsizetype size() const { return m_text.size(); }

    // The boundary after `b` (a boundary), or -1 past the end.
    qsizetype following(qsizetype b)
    {
        if (b >= size())
            return -1;
        if (!m_simple) // next() walks the iterator's cache; following() seeks
            return m_iter->current() == b ? m_iter->next() : m_iter->following(static_cast<int32_t>(b));
        return isCrLfAt(b) ? b + 2 : b + 1;
    }
    // The last boundary before the boundary `offset` (0 < offset <= size()).
    qsizetype preceding(qsizetype offset)
    {
        if (!m_simple)
            return m_iter->preceding(static_cast<int32_t>(offset));
        return offset >= 2 && isCrLfAt(offset - 2) ? offset - 2 : offset - 1;
    }
    // Start of the cluster containing `offset` (0 <= offset < size()).
    qsizetype clusterStart(qsizetype offset)
    {
        if (m_simple)
            return offset > 0 && isCrLfAt(offset - 1) ? offset - 1 : offset;
        if (m_iter->isBoundary(static_cast<int32_t>(offset)))
            return offset;
        // ICU moves an offset on a trail surrogate back to its lead before seeking, so ask for
        // the boundary before offset + 1: never a trail surrogate once offset is not a boundary.
        return m_iter->preceding(static_cast<int32_t>(offset + 1));
    }
    bool isBoundary(qsizetype offset)
    {
        if (offset < 0 || offset > size())
            return false;
        if (offset == 0 || offset == size())
            return true;
        if (!m_simple)
            return m_iter->isBoundary(static_cast<int32_t>(offset));
        return !isCrLfAt(offset - 1);
    }

private:
    bool isCrLfAt(qsizetype i) const
    {
        return i + 1 < m_text.size() && m_text.at(i) == u'\r' && m_text.at(i + 1) == u'\n';
    }

    const QString& m_text;
    bool m_simple;
    icu::BreakIterator* m_iter = nullptr;
    std::unique_ptr<icu::BreakIterator> m_own;
    bool* m_inUse = nullptr;
};

// UTF-16 offset after the first `n` clusters (n >= 0), or s.size() when there are fewer.
qsizetype offsetAfterFirst(const QString& s, qsizetype n)
{
    ClusterCursor cursor(s);
    qsizetype b = 0;
    for (qsizetype i = 0; i < n && b < s.size(); ++i)
        b = cursor.following(b);
    return b;
}

// UTF-16 offset where the last `n` clusters start (n >= 0), or 0 when there are fewer.
qsizetype offsetBeforeLast(const QString& s, qsizetype n)
{
    ClusterCursor cursor(s);
    qsizetype b = s.size();
    for (qsizetype i = 0; i < n && b > 0; ++i)
        b = cursor.preceding(b);
    return b;
}

} // namespace

qsizetype graphemeCount(const QString& s)
{
    ClusterCursor cursor(s);
    qsizetype count = 0;
    for (qsizetype b = 0; b < s.size(); b = cursor.following(b))
        ++count;
    return count;
}

std::vector<qsizetype> graphemeBoundaries(const QString& s)
{
    std::vector<qsizetype> out;
    out.reserve(static_cast<size_t>(s.size()) + 1);
    ClusterCursor cursor(s);
    out.push_back(0);
    for (qsizetype b = 0; b < s.size();) {
        b = cursor.following(b);
        out.push_back(b);
    }
    return out;
}

qsizetype utf16OffsetOfGrapheme(const QString& s, qsizetype index)
{
    return index <= 0 ? 0 : offsetAfterFirst(s, index);
}

qsizetype graphemeIndexAtUtf16(const QString& s, qsizetype offset)
{
    if (offset <= 0)
        return 0;
    ClusterCursor cursor(s);
    qsizetype index = 0;
    for (qsizetype b = cursor.following(0); b != -1 && b <= offset; b = cursor.following(b))
        ++index;
    return index;
}

qsizetype snapToGraphemeStart(const QString& s, qsizetype offset)
{
    if (offset <= 0)
        return 0;
    if (offset >= s.size())
        return s.size();
    ClusterCursor cursor(s);
    return cursor.clusterStart(offset);
}

bool isGraphemeBoundary(const QString& s, qsizetype offset)
{
    ClusterCursor cursor(s);
    return cursor.isBoundary(offset);
}

QString graphemePrefix(const QString& s, qsizetype n)
{
    return n <= 0 ? QString() : s.left(offsetAfterFirst(s, n));
}

QString graphemeSuffix(const QString& s, qsizetype n)
{
    return n <= 0 ? QString() : s.mid(offsetBeforeLast(s, n));
}

QString graphemeMid(const QString& s, qsizetype start, qsizetype n)
{
    ClusterCursor cursor(s);
    qsizetype from = 0;
    for (qsizetype i = 0; i < start && from < s.size(); ++i)
        from = cursor.following(from);
    if (n < 0)
        return s.mid(from);
    qsizetype to = from;
    for (qsizetype i = 0; i < n && to < s.size(); ++i)
        to = cursor.following(to);
    return s.mid(from, to - from);
}

QString graphemeDropFirst(const QString& s, qsizetype n)
{
    return n <= 0 ? s : s.mid(offsetAfterFirst(s, n));
}

QString graphemeDropLast(const QString& s, qsizetype n)
{
    return n <= 0 ? s : s.left(offsetBeforeLast(s, n));
}

QStringList graphemeList(const QString& s)
{
    QStringList out;
    ClusterCursor cursor(s);
    for (qsizetype b = 0; b < s.size();) {
        const qsizetype next = cursor.following(b);
        out.append(s.mid(b, next - b));
        b = next;
    }
    return out;
}

QString firstGrapheme(const QString& s)
{
    return graphemePrefix(s, 1);
}

QString lastGrapheme(const QString& s)
{
    return graphemeSuffix(s, 1);
}

} // namespace qb::base::text
