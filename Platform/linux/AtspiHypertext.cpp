#include "Platform/linux/AtspiHypertext.h"

#include <atspi/atspi-constants.h>

#include <algorithm>

namespace qb::platform::atspi {

bool isLineBreak(QChar ch)
{
    return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar(0x2028) || ch == QChar(0x2029);
}

bool isBlockLayout(const QString& display, int atspiRole)
{
    if (!display.isEmpty())
        return !display.startsWith(QLatin1String("inline")) && display != QLatin1String("contents");
    switch (atspiRole) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_DESCRIPTION_LIST:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_PANEL:
        return true;
    default:
        return false;
    }
}

QString embeddedTextAsShown(QString held, bool block, bool cut)
{
    if (block && !cut && !held.isEmpty() && isLineBreak(held.back()))
        held.chop(held.endsWith(QLatin1String("\r\n")) ? 2 : 1);
    return held;
}

ExpandedText::ExpandedText(const HypertextNode& root) { append(root); }

void ExpandedText::appendBreakIfPending()
{
    if (m_breakPending)
        m_text.append(QLatin1Char('\n'));
    m_breakPending = false;
}

void ExpandedText::append(const HypertextNode& node)
{
    std::vector<const HypertextNode*> embedded;
    for (const auto& e : node.embedded)
        if (e.at >= 0 && e.at < node.text.size() && node.text[e.at] == QChar(kEmbeddedObjectCharacter))
            embedded.push_back(&e);
    std::sort(embedded.begin(), embedded.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
    qint64 runStart = 0;
    const auto appendRun = [&](qint64 end) {
        if (end > runStart)
            appendBreakIfPending();
        m_pieces.push_back({node.id, runStart, end, m_text.size()});
        m_text.append(QStringView(node.text).mid(runStart, end - runStart));
    };
    for (const auto* e : embedded) {
        if (e->at < runStart)
            continue; // a second element at the same character
        appendRun(e->at);
        if (e->block) {
            if (m_breakPending || (!m_text.isEmpty() && !isLineBreak(m_text.back())))
                m_text.append(QLatin1Char('\n'));
            m_breakPending = false;
            append(*e);
            m_breakPending = true;
        } else {
            append(*e);
        }
        runStart = e->at + 1;
    }
    appendRun(node.text.size());
}

std::optional<qint64> ExpandedText::offsetOf(TextPlace place) const
{
    for (const Piece& p : m_pieces)
        if (p.node == place.node && p.from <= place.offset && place.offset <= p.to)
            return p.at + (place.offset - p.from);
    return std::nullopt;
}

TextPlace ExpandedText::placeOf(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_text.size());
    const Piece* endingHere = nullptr;
    const Piece* emptyHere = nullptr;
    for (const Piece& p : m_pieces) {
        const qint64 length = p.to - p.from;
        if (p.at <= offset && offset < p.at + length)
            return {p.node, p.from + (offset - p.at)};
        if (length > 0 && p.at + length == offset)
            endingHere = &p;
        else if (length == 0 && p.at == offset && !emptyHere)
            emptyHere = &p;
    }
    if (endingHere)
        return {endingHere->node, endingHere->to};
    if (emptyHere)
        return {emptyHere->node, emptyHere->from};
    // Only past a line break the expansion added after the last element's text.
    const Piece* last = nullptr;
    for (const Piece& p : m_pieces)
        if (p.at + (p.to - p.from) <= offset && (!last || p.at + (p.to - p.from) >= last->at + (last->to - last->from)))
            last = &p;
    return last ? TextPlace{last->node, last->to} : TextPlace{};
}

std::vector<ExpandedText::Piece> ExpandedText::piecesOf(const TextRange& range) const
{
    std::vector<Piece> out;
    const qint64 from = std::clamp<qint64>(range.location, 0, m_text.size());
    const qint64 to = std::clamp<qint64>(range.location + std::max<qint64>(range.length, 0), from, m_text.size());
    for (const Piece& p : m_pieces) {
        const qint64 start = std::max(from, p.at);
        const qint64 end = std::min(to, p.at + (p.to - p.from));
        if (end > start)
            out.push_back({p.node, p.from + (start - p.at), p.from + (end - p.at), start});
    }
    return out;
}

} // namespace qb::platform::atspi
