#include "Platform/linux/AtspiHypertextField.h"

namespace qb::platform::atspi {

Result<std::optional<HypertextField>> HypertextField::read(Reader& reader, AtspiAccessible* obj, const QString& held)
{
    if (!held.contains(QChar(kEmbeddedObjectCharacter)) || !supports(atspi_accessible_get_hypertext_iface(obj)))
        return std::optional<HypertextField>();
    HypertextField field(reader);
    Element root;
    root.object = reader.core().own(static_cast<AtspiAccessible*>(g_object_ref(obj)));
    root.text = held;
    root.count = atspi::offsetFromUtf16(reader.units.offsets, held, held.size());
    field.m_elements.push_back(std::move(root));
    HypertextNode tree{0, held, false, 0, {}};
    auto read = field.readEmbedded(tree, 0);
    if (!read)
        return unexpected(read.error());
    if (!*read)
        return std::optional<HypertextField>();
    field.m_expanded.emplace(tree);
    return std::optional<HypertextField>(std::move(field));
}

Result<AccessibilityValue> HypertextField::attribute(const QString& a)
{
    if (a == QLatin1String("AXValue"))
        return AccessibilityValue(text());
    if (a == QLatin1String("AXNumberOfCharacters"))
        return AccessibilityValue::integer(text().size());
    auto range = selection();
    if (!range)
        return unexpected(range.error());
    if (a == QLatin1String("AXSelectedTextRange"))
        return AccessibilityValue(*range);
    if (a == QLatin1String("AXSelectedText"))
        return AccessibilityValue(text().mid(range->location, range->length));
    if (a == QLatin1String("AXInsertionPointLineNumber"))
        return AccessibilityValue::integer(atspi::lineIndexInText(text(), range->location));
    return unexpected(AccessibilityError::attributeUnsupported);
}

Result<AccessibilityValue> HypertextField::parameterized(const QString& a, const AccessibilityValue& p)
{
    if (a == QLatin1String("AXRangeForLine") || a == QLatin1String("AXLineForIndex")) {
        const auto n = p.toInteger();
        if (!n || *n < 0)
            return unexpected(AccessibilityError::illegalArgument);
        if (a == QLatin1String("AXLineForIndex"))
            return AccessibilityValue::integer(atspi::lineIndexInText(text(), *n));
        const auto line = atspi::lineRangeInText(text(), *n);
        if (!line)
            return unexpected(AccessibilityError::noValue);
        return AccessibilityValue(*line);
    }
    const auto range = p.toRange();
    if (!range)
        return unexpected(AccessibilityError::illegalArgument);
    if (a == QLatin1String("AXStringForRange")) {
        const qint64 from = std::clamp<qint64>(range->location, 0, text().size());
        return AccessibilityValue(text().mid(from, std::clamp<qint64>(range->length, 0, text().size() - from)));
    }
    if (a == QLatin1String("AXBoundsForRange")) {
        auto box = bounds(*range);
        if (!box)
            return unexpected(box.error());
        return AccessibilityValue(*box);
    }
    if (a == QLatin1String("AXAttributedStringForRange")) {
        auto styled = attributed(*range);
        if (!styled)
            return unexpected(styled.error());
        return AccessibilityValue(std::move(*styled));
    }
    return unexpected(AccessibilityError::parameterizedAttributeUnsupported);
}

VoidResult HypertextField::write(const QString& a, const AccessibilityValue& v)
{
    if (a == QLatin1String("AXSelectedTextRange")) {
        const auto range = v.toRange();
        if (!range)
            return unexpected(AccessibilityError::illegalArgument);
        return select(*range);
    }
    if (a == QLatin1String("AXSelectedText")) {
        const auto s = v.toString();
        if (!s)
            return unexpected(AccessibilityError::illegalArgument);
        return replaceSelection(*s);
    }
    // The whole value of a field made of several elements is not one element's to set.
    return unexpected(AccessibilityError::attributeUnsupported);
}

Result<bool> HypertextField::readEmbedded(HypertextNode& node, int depth)
{
    const int id = node.id;
    AtspiAccessible* obj = m_elements[size_t(id)].object.get();
    AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(obj);
    if (!hypertext)
        return false;
    bool any = false;
    for (qint64 i = 0; i < node.text.size() && int(m_elements.size()) < kMaxElements; ++i) {
        if (node.text[i] != QChar(kEmbeddedObjectCharacter))
            continue;
        GErrorHolder e;
        const int link = atspi_hypertext_get_link_index(hypertext, int(unitOffset(id, i)), e.out());
        if (e && (e.kind() == AccessibilityError::cannotComplete || e.kind() == AccessibilityError::invalidElement)) {
            g_object_unref(hypertext);
            return unexpected(e.kind());
        }
        if (e || link < 0)
            continue;
        AtspiHyperlink* hyperlink = atspi_hypertext_get_link(hypertext, link, nullptr);
        if (!hyperlink)
            continue;
        AtspiAccessible* child = atspi_hyperlink_get_object(hyperlink, 0, nullptr);
        g_object_unref(hyperlink);
        if (!child)
            continue;
        ObjectPtr owned = m_reader->core().own(child);
        if (!Reader::isText(child))
            continue;
        gchar* raw = atspi_text_get_text(ATSPI_TEXT(child), 0, -1, e.out());
        if (e) {
            g_object_unref(hypertext);
            return unexpected(e.kind());
        }
        const QString whole = utf8(raw);
        const QString held = atspi::textAsHeld(m_reader->units, whole, true);
        const bool cut = atspi::textAsHeld(m_reader->units, whole, false).size() != held.size();
        const auto attributes = m_reader->objectAttributes(child);
        const bool block = isBlockLayout(attributes ? attributes->value(QStringLiteral("display")) : QString(),
                                         int(atspi_accessible_get_role(child, nullptr)));
        Element element;
        element.object = std::move(owned);
        element.text = embeddedTextAsShown(held, block, cut);
        element.count = atspi::offsetFromUtf16(m_reader->units.offsets, held, held.size()) + (cut ? 1 : 0);
        element.parent = id;
        element.at = i;
        HypertextNode embedded{int(m_elements.size()), element.text, block, i, {}};
        m_elements.push_back(std::move(element));
        if (depth + 1 < kMaxDepth && embedded.text.contains(QChar(kEmbeddedObjectCharacter))) {
            auto inner = readEmbedded(embedded, depth + 1);
            if (!inner) {
                g_object_unref(hypertext);
                return inner;
            }
        }
        node.embedded.push_back(std::move(embedded));
        any = true;
    }
    g_object_unref(hypertext);
    return any;
}

qint64 HypertextField::unitOffset(int element, qint64 utf16) const
{
    return atspi::offsetFromUtf16(m_reader->units.offsets, m_elements[size_t(element)].text, utf16);
}

qint64 HypertextField::utf16Offset(int element, qint64 unit) const
{
    return atspi::utf16FromOffset(m_reader->units.offsets, m_elements[size_t(element)].text, unit);
}

std::optional<int> HypertextField::embeddedAt(int element, qint64 utf16) const
{
    for (size_t i = 1; i < m_elements.size(); ++i)
        if (m_elements[i].parent == element && m_elements[i].at == utf16)
            return int(i);
    return std::nullopt;
}

Result<qint64> HypertextField::edge(int element, qint64 unit, bool end)
{
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
        const qint64 at = utf16Offset(element, std::max<qint64>(unit, 0));
        // A start at an embedded element's U+FFFC, or an end just after it, is in that element
        // while the element says it holds the selection or the caret.
        const auto child = embeddedAt(element, end ? at - 1 : at);
        if (!child)
            return m_expanded->offsetOf({element, at}).value_or(0);
        auto inner = m_reader->selectionCharacters(m_elements[size_t(*child)].object.get());
        if (!inner)
            return unexpected(inner.error());
        if (inner->first < 0)
            return m_expanded->offsetOf({element, at}).value_or(0);
        element = *child;
        unit = end ? inner->second : inner->first;
    }
    return unexpected(AccessibilityError::noValue);
}

Result<TextRange> HypertextField::selection()
{
    auto own = m_reader->selectionCharacters(m_elements.front().object.get());
    if (!own)
        return unexpected(own.error());
    auto from = edge(0, own->first, false);
    if (!from)
        return unexpected(from.error());
    if (own->second <= own->first)
        return TextRange{*from, 0};
    auto to = edge(0, own->second, true);
    if (!to)
        return unexpected(to.error());
    return TextRange{std::min(*from, *to), std::abs(*to - *from)};
}

Result<QRectF> HypertextField::caretBox(TextPlace place)
{
    const Element& element = m_elements[size_t(place.node)];
    const qint64 unit = unitOffset(place.node, place.offset);
    // Before an embedded element the box at the offset is the element's: the caret is at the
    // trailing edge of the character before it.
    const bool beforeEmbedded = place.offset < element.text.size() && element.text[place.offset] == QChar(kEmbeddedObjectCharacter);
    if (beforeEmbedded && unit == 0)
        if (const auto child = embeddedAt(place.node, place.offset))
            return caretBox({*child, 0});
    return m_reader->bounds(element.object.get(), unit, unit, beforeEmbedded ? unit : element.count);
}

Result<QRectF> HypertextField::bounds(const TextRange& range)
{
    const auto pieces = m_expanded->piecesOf(range);
    if (pieces.empty())
        return caretBox(m_expanded->placeOf(range.location));
    QRectF out;
    for (const auto& piece : pieces) {
        const Element& element = m_elements[size_t(piece.node)];
        auto box = m_reader->bounds(element.object.get(), unitOffset(piece.node, piece.from), unitOffset(piece.node, piece.to),
                                    element.count);
        if (!box)
            return box;
        out = out.isNull() ? *box : out.united(*box);
    }
    return out;
}

Result<AttributedString> HypertextField::attributed(const TextRange& range)
{
    AttributedString out;
    const qint64 from = std::clamp<qint64>(range.location, 0, text().size());
    const qint64 to = std::clamp<qint64>(range.location + std::max<qint64>(range.length, 0), from, text().size());
    out.text = text().mid(from, to - from);
    qint64 covered = from;
    for (const auto& piece : m_expanded->piecesOf(TextRange{from, to - from})) {
        const Element& element = m_elements[size_t(piece.node)];
        auto styled = m_reader->attributed(element.object.get(), element.text, unitOffset(piece.node, piece.from),
                                           unitOffset(piece.node, piece.to));
        if (!styled)
            return unexpected(styled.error());
        if (piece.at > covered && !styled->runs.empty())
            out.runs.push_back(AttributeRun{TextRange{covered - from, piece.at - covered},
                                            out.runs.empty() ? styled->runs.front().attributes : out.runs.back().attributes});
        for (AttributeRun& run : styled->runs) {
            run.range.location += piece.at - from;
            out.runs.push_back(std::move(run));
        }
        covered = piece.at + (piece.to - piece.from);
    }
    if (covered < to && !out.runs.empty())
        out.runs.push_back(AttributeRun{TextRange{covered - from, to - covered}, out.runs.back().attributes});
    return out;
}

VoidResult HypertextField::select(const TextRange& range)
{
    GErrorHolder e;
    const auto pieces = m_expanded->piecesOf(range);
    if (pieces.empty()) {
        const TextPlace place = m_expanded->placeOf(range.location);
        AtspiText* text = ATSPI_TEXT(m_elements[size_t(place.node)].object.get());
        atspi_text_set_caret_offset(text, int(unitOffset(place.node, place.offset)), e.out());
        if (e)
            return unexpected(e.kind());
        return {};
    }
    // Both ends in the innermost element holding them: an end in an element below it is at that
    // element's U+FFFC (before it for the start, after it for the end).
    TextPlace start{pieces.front().node, pieces.front().from}, end{pieces.back().node, pieces.back().to};
    const auto chain = [&](int element) {
        std::vector<int> ids;
        for (int id = element; id >= 0; id = m_elements[size_t(id)].parent)
            ids.push_back(id);
        return ids;
    };
    const std::vector<int> startChain = chain(start.node), endChain = chain(end.node);
    int common = 0;
    for (const int id : startChain)
        if (std::find(endChain.begin(), endChain.end(), id) != endChain.end()) {
            common = id;
            break;
        }
    const auto lift = [&](TextPlace place, bool isEnd) {
        while (place.node != common) {
            const Element& element = m_elements[size_t(place.node)];
            place = {element.parent, element.at + (isEnd ? 1 : 0)};
        }
        return place;
    };
    start = lift(start, false);
    end = lift(end, true);
    AtspiText* text = ATSPI_TEXT(m_elements[size_t(common)].object.get());
    const int from = int(unitOffset(common, start.offset)), to = int(unitOffset(common, end.offset));
    if (atspi_text_get_n_selections(text, nullptr) > 0)
        atspi_text_set_selection(text, 0, from, to, e.out());
    else
        atspi_text_add_selection(text, from, to, e.out());
    if (e)
        return unexpected(e.kind());
    return {};
}

VoidResult HypertextField::replaceSelection(const QString& replacement)
{
    auto sel = selection();
    if (!sel)
        return unexpected(sel.error());
    const auto pieces = m_expanded->piecesOf(*sel);
    if (pieces.size() > 1 || (sel->length > 0 && pieces.empty()))
        return unexpected(AccessibilityError::attributeUnsupported);
    const TextPlace place = pieces.empty() ? m_expanded->placeOf(sel->location) : TextPlace{pieces.front().node, pieces.front().from};
    AtspiAccessible* obj = m_elements[size_t(place.node)].object.get();
    if (!Reader::isEditable(obj))
        return unexpected(AccessibilityError::attributeUnsupported);
    const qint64 from = unitOffset(place.node, place.offset);
    GErrorHolder e;
    if (!pieces.empty()) {
        atspi_editable_text_delete_text(ATSPI_EDITABLE_TEXT(obj), int(from), int(unitOffset(place.node, pieces.front().to)), e.out());
        if (e)
            return unexpected(e.kind());
    }
    const QByteArray bytes = replacement.toUtf8();
    if (!bytes.isEmpty()) {
        atspi_editable_text_insert_text(ATSPI_EDITABLE_TEXT(obj), int(from), bytes.constData(),
                                        int(atspi::insertionLength(m_reader->units, replacement)), e.out());
        if (e)
            return unexpected(e.kind());
    }
    const qint64 inserted = atspi::offsetFromUtf16(m_reader->units.offsets, replacement, replacement.size());
    atspi_text_set_caret_offset(ATSPI_TEXT(obj), int(from + inserted), nullptr);
    return {};
}

} // namespace qb::platform::atspi
