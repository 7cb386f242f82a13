#include "AutoCompleteCore/learning/LearningSession.h"

#include "AutoCompleteCore/learning/LearningText.h"
#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb::core {

namespace {

namespace lt = learningtext;
using base::text::graphemeCount;
using base::text::graphemeList;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr qsizetype kAlignWindow = 64;
constexpr qsizetype kSubstantialLength = 12;

QString joinRange(const QStringList& chars, qsizetype start, qsizetype end)
{
    QString out;
    for (qsizetype i = start; i < end; ++i)
        out += chars[i];
    return out;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    return a > kInt64Max - b ? kInt64Max : a + b;
}

// An unsigned counter difference as a count, limited to the largest signed value.
std::int64_t saturated(std::uint64_t delta)
{
    return delta > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(delta);
}

bool collapsedMatch(const QString& a, const QString& b)
{
    const QString ca = LearningSession::collapsed(a);
    const QString cb = LearningSession::collapsed(b);
    if (ca.isEmpty() || cb.isEmpty())
        return false;
    return ca.contains(cb) || cb.contains(ca);
}

} // namespace

bool LearningFieldIdentity::isSameField(const LearningFieldIdentity& a, const LearningFieldIdentity& b)
{
    if (a.pid != b.pid || a.role != b.role || a.windowTitle != b.windowTitle)
        return false;
    if (!a.origin || !b.origin)
        return !a.origin && !b.origin;
    // NaN differences fail both comparisons.
    return std::fabs(a.origin->x - b.origin->x) <= 2.0 && std::fabs(a.origin->y - b.origin->y) <= 2.0;
}

bool LearningSession::isWordCharacter(const QString& c)
{
    return lt::isLetter(c) || lt::isDigit(c) || c == QLatin1String("'") || c == QStringLiteral("\u2019") ||
           c == QLatin1String("-");
}

QString LearningSession::collapsed(const QString& text)
{
    return lt::words(text).join(QLatin1Char(' '));
}

LearningSession::ObserveOutcome LearningSession::observe(const QString& text, const TapCounts& counts)
{
    using Kind = ObserveOutcome::Kind;
    const std::int64_t n = graphemeCount(text);
    const std::uint64_t prevPrintable = printableKeystrokesAtLastChange;
    const std::int64_t typed = saturated(counts.printable - prevPrintable); // wraps: a count that went back is very many
    const bool pasted = counts.pasteGestures != pasteGesturesAtLastChange;
    keystrokeSeqAtLastChange = counts.keystrokeSeq;
    printableKeystrokesAtLastChange = counts.printable;
    pasteGesturesAtLastChange = counts.pasteGestures;

    auto adopt = [&] {
        latestTextStorage = text;
        latestCount = n;
    };
    const std::int64_t growth = n - latestCount;
    auto ordinary = [&] {
        attributedChars += std::max<std::int64_t>(0, growth);
        adopt();
        return ObserveOutcome{};
    };
    if (counts.printable == prevPrintable) {
        if (looksReplaced(latestTextStorage, text, latestCount, n)) {
            adopt();
            return {Kind::fieldReplaced, {}};
        }
    } else if (!pasted && growth <= saturatingAdd(typed, typingSlack)) {
        return ordinary();
    }

    const std::optional<QString> chunk = insertedSpan(latestTextStorage, text);
    if (!chunk)
        return ordinary();

    // A span beyond the keystrokes counted: foreign with a paste gesture, typing within the slack,
    // otherwise undecided.
    enum class Verdict { foreign, typed, undecided };
    auto judge = [&](const QString& span) {
        if (pasted)
            return Verdict::foreign;
        if (graphemeCount(span) - typed <= typingSlack)
            return Verdict::typed;
        undecidedSpans << span;
        if (undecidedSpans.size() > maximumUndecidedSpans) {
            // Never learned on a guess: the oldest is taken for foreign.
            recordForeignChunk(undecidedSpans.takeFirst());
        }
        return Verdict::undecided;
    };

    for (qsizetype i = 0; i < pendingInsertions.size(); ++i) {
        const QString pending = pendingInsertions[i];
        if (!collapsedMatch(*chunk, pending))
            continue;
        pendingInsertions.removeAt(i);
        attributedChars += std::max<std::int64_t>(0, growth);

        const QStringList chunkChars = graphemeList(*chunk);
        std::optional<std::pair<qsizetype, qsizetype>> range;
        for (const QString& needle : {pending, base::text::trimmed(pending)}) {
            if (needle.isEmpty())
                continue;
            const qsizetype at = chunk->indexOf(needle);
            if (at >= 0) {
                const qsizetype start = base::text::graphemeIndexAtUtf16(*chunk, at);
                const qsizetype end = base::text::graphemeIndexAtUtf16(*chunk, at + needle.size());
                range = std::make_pair(start, end);
                break;
            }
        }
        if (!range)
            range = rangeIgnoringWhitespace(pending, *chunk);
        QString residual;
        if (range)
            residual = base::text::trimmed(joinRange(chunkChars, 0, range->first) +
                                           joinRange(chunkChars, range->second, chunkChars.size()));
        const Verdict verdict = isSubstantialSpan(residual) ? judge(residual) : Verdict::typed;
        if (verdict != Verdict::typed) {
            if (verdict == Verdict::foreign)
                recordForeignChunk(residual);
            attributedChars -= std::min<std::int64_t>(attributedChars, graphemeCount(residual));
            adopt();
            return {verdict == Verdict::foreign ? Kind::foreignSpan : Kind::undecidedSpan, residual};
        }
        adopt();
        return {Kind::insertionMatched, {}};
    }

    const Verdict verdict = isSubstantialSpan(*chunk) ? judge(*chunk) : Verdict::typed;
    if (verdict == Verdict::typed)
        return ordinary();
    if (verdict == Verdict::foreign)
        recordForeignChunk(*chunk);
    attributedChars += std::max<std::int64_t>(0, growth - graphemeCount(*chunk));
    adopt();
    return {verdict == Verdict::foreign ? Kind::foreignSpan : Kind::undecidedSpan, *chunk};
}

void LearningSession::resolveTyped(const QString& typedText)
{
    for (qsizetype i = 0; i < undecidedSpans.size();) {
        if (!foundAmongTyped(undecidedSpans[i], typedText)) {
            ++i;
            continue;
        }
        attributedChars = saturatingAdd(attributedChars, graphemeCount(undecidedSpans.takeAt(i)));
    }
}

LearningSession::Settlement LearningSession::settle(const QString& typedText) const
{
    Settlement out;
    out.foreign = foreignChunks;
    for (const QString& span : undecidedSpans) {
        if (foundAmongTyped(span, typedText))
            out.typedChars += graphemeCount(span);
        else
            out.foreign << span;
    }
    return out;
}

bool LearningSession::foundAmongTyped(const QString& span, const QString& typedText)
{
    QString wanted;
    for (const QString& c : graphemeList(span)) {
        if (!lt::isWhiteSpace(c))
            wanted += c;
    }
    QString typed;
    for (const QString& c : graphemeList(typedText)) {
        if (!lt::isWhiteSpace(c))
            typed += c;
    }
    if (wanted.isEmpty())
        return true;
    // Keys typed and deleted inside the span lengthen the stretch; a span is not pieced together
    // from keys strewn over a longer text.
    const qsizetype room = std::max<qsizetype>(typingSlack, wanted.size() / 2);
    for (qsizetype start = typed.indexOf(wanted[0]); start >= 0; start = typed.indexOf(wanted[0], start + 1)) {
        const qsizetype limit = std::min(typed.size(), start + wanted.size() + room);
        qsizetype j = 0;
        for (qsizetype k = start; k < limit && j < wanted.size(); ++k) {
            if (typed[k] == wanted[j])
                ++j;
        }
        if (j == wanted.size())
            return true;
    }
    return false;
}

void LearningSession::noteInsertion(const QString& text)
{
    for (qsizetype i = 0; i < foreignChunks.size(); ++i) {
        if (!collapsedMatch(foreignChunks[i], text))
            continue;
        const std::int64_t length = graphemeCount(foreignChunks[i]);
        foreignChunks.removeAt(i);
        foreignChars -= length;
        attributedChars += length;
        return;
    }
    // The field showed the accepted text before the accept was reported, with no keystrokes for it.
    for (qsizetype i = 0; i < undecidedSpans.size(); ++i) {
        if (!collapsedMatch(undecidedSpans[i], text))
            continue;
        attributedChars += graphemeCount(undecidedSpans.takeAt(i));
        return;
    }
    pendingInsertions << text;
    if (pendingInsertions.size() > maximumPendingInsertions)
        pendingInsertions.removeFirst();
}

void LearningSession::recordForeignChunk(const QString& chunk)
{
    foreignChars += graphemeCount(chunk);
    foreignChunks << chunk;
    if (foreignChunks.size() > maximumForeignChunks)
        foreignChunks.removeFirst();
}

bool LearningSession::looksReplaced(const QString& previous, const QString& current, std::int64_t previousLength,
                                    std::int64_t currentLength)
{
    if (currentLength <= 0 || previousLength < 12 || previousLength < 2 * currentLength)
        return false;
    const QStringList a = graphemeList(previous.left(64));
    const QStringList b = graphemeList(current.left(64));
    qsizetype shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared] && shared < 4)
        ++shared;
    return shared < 4;
}

std::optional<QString> LearningSession::insertedSpan(const QString& previous, const QString& current)
{
    if (previous == current)
        return std::nullopt;
    const QStringList a = graphemeList(previous);
    const QStringList b = graphemeList(current);
    qsizetype p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p])
        ++p;
    qsizetype s = 0;
    while (s < a.size() && s < b.size() && a[a.size() - 1 - s] == b[b.size() - 1 - s])
        ++s;
    s = std::min({s, a.size() - p, b.size() - p});
    if (b.size() - s <= p)
        return std::nullopt;
    return joinRange(b, p, b.size() - s);
}

std::optional<std::pair<qsizetype, qsizetype>> LearningSession::rangeIgnoringWhitespace(const QString& needle,
                                                                                      const QString& haystack)
{
    QStringList n;
    for (const QString& c : graphemeList(needle)) {
        if (!lt::isWhiteSpace(c))
            n << c;
    }
    if (n.isEmpty())
        return std::nullopt;
    const QStringList h = graphemeList(haystack);
    for (qsizetype i = 0; i < h.size(); ++i) {
        if (h[i] != n[0])
            continue;
        qsizetype k = i;
        qsizetype j = 0;
        bool failed = false;
        while (k < h.size() && j < n.size()) {
            if (h[k] == n[j])
                ++j;
            else if (!lt::isWhiteSpace(h[k])) {
                failed = true;
                break;
            }
            ++k;
        }
        if (!failed && j == n.size())
            return std::make_pair(i, k);
    }
    return std::nullopt;
}

bool LearningSession::isSubstantialSpan(const QString& text)
{
    const QString t = base::text::trimmed(text);
    if (t.isEmpty())
        return false;
    const QStringList chars = graphemeList(t);
    if (std::any_of(chars.begin(), chars.end(), [](const QString& c) { return lt::isWhiteSpace(c); }))
        return true;
    return chars.size() >= kSubstantialLength;
}

QString LearningSession::trimTrailingPartialWord(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QStringList chars = graphemeList(text);
    if (!lt::isLetter(chars.last()) && !lt::isDigit(chars.last()))
        return text;
    for (qsizetype i = chars.size() - 1; i >= 0; --i) {
        if (lt::isWhiteSpace(chars[i]))
            return joinRange(chars, 0, i + 1);
    }
    return text;
}

QString LearningSession::trimToWordBoundary(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QStringList chars = graphemeList(text);
    if (!isWordCharacter(chars.last()))
        return text;
    for (qsizetype i = chars.size() - 1; i >= 0; --i) {
        if (!isWordCharacter(chars[i]))
            return joinRange(chars, 0, i + 1);
    }
    return {};
}

std::pair<QString, std::int64_t> LearningSession::splitTypedTail(const QString& text, bool caretAtEnd, std::int64_t limit)
{
    if (!caretAtEnd || limit < 1 || text.isEmpty())
        return {text, 0};
    const QStringList chars = graphemeList(text);
    qsizetype n = 0;
    while (n < chars.size() && (lt::isLetter(chars[chars.size() - 1 - n]) || lt::isDigit(chars[chars.size() - 1 - n])))
        ++n;
    if (n == 0)
        return {text, 0};
    const qsizetype k = static_cast<qsizetype>(std::min<std::int64_t>(limit, n));
    return {joinRange(chars, 0, chars.size() - k), k};
}

bool LearningSession::endsAtSentenceBoundary(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QStringList chars = graphemeList(text);
    if (lt::isNewline(chars.last()))
        return true;
    if (!lt::isWhiteSpace(chars.last()))
        return false;
    qsizetype i = chars.size() - 1;
    while (i > 0 && lt::isWhiteSpace(chars[i]))
        --i;
    const QString& c = chars[i];
    return c == QLatin1String(".") || c == QLatin1String("!") || c == QLatin1String("?");
}

QStringList LearningSession::foreignSegments(const QString& span)
{
    const QStringList lines = lt::lines(span);
    QStringList candidates;
    for (const QString& line : lines) {
        const QString t = base::text::trimmed(line, base::text::TrimSet::spacesAndTabs);
        if (t.isEmpty())
            continue;
        candidates << t;
        for (const QString& sentence : PhraseMiner::sentences(t)) {
            if (sentence != t)
                candidates << sentence;
        }
    }
    QStringList kept;
    for (const QString& c : candidates) {
        if (isSubstantialSpan(c))
            kept << c;
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const QString& a, const QString& b) { return graphemeCount(a) > graphemeCount(b); });
    return kept;
}

QString LearningSession::alignCutForward(const QString& whole, qsizetype start)
{
    const QString view = whole.mid(start);
    if (start <= 0 || view.isEmpty())
        return view;
    const QStringList head = graphemeList(base::text::graphemePrefix(view, kAlignWindow));
    const QString before = base::text::lastGrapheme(whole.left(start));
    if (!isWordCharacter(head.first()) || !isWordCharacter(before))
        return view;
    qsizetype offset = 0;
    for (const QString& c : head) {
        if (!isWordCharacter(c))
            return view.mid(offset);
        offset += c.size();
    }
    return view;
}

QString LearningSession::alignCutBackward(const QString& whole, qsizetype end)
{
    const QString view = whole.left(end);
    if (end >= whole.size() || view.isEmpty())
        return view;
    const QStringList tail = graphemeList(base::text::graphemeSuffix(view, kAlignWindow));
    const QString after = base::text::firstGrapheme(whole.mid(end));
    if (!isWordCharacter(tail.last()) || !isWordCharacter(after))
        return view;
    qsizetype offset = view.size();
    for (qsizetype i = tail.size() - 1; i >= 0; --i) {
        if (!isWordCharacter(tail[i]))
            return view.left(offset);
        offset -= tail[i].size();
    }
    return view;
}

} // namespace qb::core
