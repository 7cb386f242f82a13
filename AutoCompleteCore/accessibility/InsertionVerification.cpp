#include "AutoCompleteCore/accessibility/InsertionVerification.h"

#include "Base/text/Canonical.h"

namespace qb::core {

using platform::TextRange;

QString normalizedComparisonText(const QString& text)
{
    QString s = base::text::nfc(text);
    for (QChar& c : s) {
        switch (c.unicode()) {
        case 0x00A0: case 0x202F: c = QLatin1Char(' '); break;
        case 0x2018: case 0x2019: c = QLatin1Char('\''); break;
        case 0x201C: case 0x201D: c = QLatin1Char('"'); break;
        default: break;
        }
    }
    return s;
}

namespace {
bool normalizedEqual(const QString& a, const QString& b)
{
    return a == b || normalizedComparisonText(a) == normalizedComparisonText(b);
}
} // namespace

std::optional<std::pair<QString, qint64>> expectedValueAfterInsert(const QString& payload, const std::optional<QString>& value,
                                                                   const std::optional<TextRange>& range)
{
    if (!value || !range || range->location < 0 || range->length < 0 || range->end() > value->size())
        return std::nullopt;
    QString out = *value;
    out.replace(range->location, range->length, payload);
    return std::make_pair(out, range->location + payload.size());
}

bool showsPartOf(const QString& payload, const AXTextSnapshot& before, const std::optional<QString>& after)
{
    if (!after || !before.value || !before.selectedRange)
        return false;
    // Only one leading part has the length the field now has.
    const qint64 shown = after->size() - (before.value->size() - before.selectedRange->length);
    if (shown < 1 || shown >= payload.size())
        return false;
    const auto expected = expectedValueAfterInsert(payload.left(shown), before.value, before.selectedRange);
    return expected && expected->first == *after;
}

Verification verifyInsertion(const QString& payload, const AXTextSnapshot& before, const std::optional<QString>& afterValue,
                             const std::optional<TextRange>& afterRange)
{
    if (!before.value || !afterValue)
        return Verification::verified;
    const QString& b = *before.value;
    const QString& a = *afterValue;
    if (a == b) {
        if (!before.selectedRange) {
            if (!afterRange)
                return Verification::unchanged;
            if (afterRange->length != 0 || !before.selectedText)
                return Verification::unexpected;
            const qint64 len = payload.size();
            if (len > 0 && normalizedEqual(*before.selectedText, payload) && afterRange->location - len >= 0
                && afterRange->location <= a.size() && normalizedEqual(a.mid(afterRange->location - len, len), *before.selectedText))
                return Verification::verified;
            return Verification::unexpected;
        }
        const TextRange br = *before.selectedRange;
        if (!afterRange)
            return Verification::unchanged;
        if (afterRange->length == 0 && br.length > 0 && br.location >= 0 && afterRange->location == br.end() && br.end() <= a.size()
            && normalizedEqual(a.mid(br.location, br.length), payload))
            return Verification::verified;
        if (afterRange->location == br.location && afterRange->length == br.length)
            return Verification::unchanged;
        return Verification::unexpected;
    }
    if (const auto expected = expectedValueAfterInsert(payload, before.value, before.selectedRange))
        if (normalizedEqual(a, expected->first))
            return Verification::verified;
    // The caret read before the write may be wrong (an application that could not tell it then
    // answers one at the text's start) or missing, while the application put the text where its
    // caret really was: the text from before with the payload right before the caret read now is
    // the payload landed.
    if (afterRange && afterRange->length == 0) {
        const qint64 at = afterRange->location - payload.size();
        if (at >= 0 && at <= b.size() && normalizedEqual(a, QString(b).insert(at, payload)))
            return Verification::verified;
    }
    return Verification::unexpected;
}

Landing judgeLanding(const QString& payload, const AXTextSnapshot& before, const std::optional<AXTextSnapshot>& after)
{
    if (!before.value || !after || !after->value)
        return Landing::unreadable;
    if (verifyInsertion(payload, before, after->value, after->selectedRange) == Verification::verified)
        return Landing::landed;
    if (after->value == before.value)
        return Landing::unchanged;
    return showsPartOf(payload, before, after->value) ? Landing::part : Landing::other;
}

const char* landingName(Landing landing)
{
    static const char* const names[] = {"no answer", "unchanged", "part", "other", "landed"};
    return names[int(landing)];
}

bool leadingSpaceRepeats(const QString& payload, const AXTextSnapshot& before)
{
    if (!payload.startsWith(u' ') || !before.value)
        return false;
    const QString& value = *before.value;
    qint64 caret = value.size();
    if (before.selectedRange && before.selectedRange->location >= 0 && before.selectedRange->location <= value.size())
        caret = before.selectedRange->location;
    if (caret == 0)
        return false;
    const QChar last = value.at(caret - 1);
    return last == u' ' || last == QChar(0x00A0) || last == QChar(0x202F);
}

} // namespace qb::core
