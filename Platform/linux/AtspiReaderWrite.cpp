#include "Platform/linux/AtspiReader.h"

#include "Platform/linux/AtspiHypertextField.h"

namespace qb::platform::atspi {

// --- writes (thread) -------------------------------------------------------------------------------

VoidResult Reader::write(AtspiAccessible* obj, const QString& a, const AccessibilityValue& v)
{
    if (!isText(obj))
        return unexpected(AccessibilityError::attributeUnsupported);
    // Nothing is written into a password field, nor into a field whose kind is not known.
    if (auto secure = isSecure(obj); !secure)
        return unexpected(secure.error());
    else if (*secure)
        return unexpected(AccessibilityError::attributeUnsupported);
    // What this element answered before the write is not what it holds after it, whether or not
    // its announcement of the change has arrived yet.
    struct Forget {
        Core& core;
        AtspiAccessible* obj;
        ~Forget() { core.readCache.gone(Core::key(obj)); }
    } forget{c, obj};
    GErrorHolder e;
    if (a == QLatin1String("AXSelectedTextRange")) {
        const auto range = v.toRange();
        if (!range)
            return unexpected(AccessibilityError::illegalArgument);
        auto full = text(obj);
        if (!full)
            return unexpected(full.error());
        if (auto field = expandedField(obj, *full); !field)
            return unexpected(field.error());
        else if (*field)
            return (*field)->write(a, v);
        const auto [from, to] = offsetRange(*full, *range);
        if (to == from) {
            // LibreOffice keeps a selection where the caret is set; an empty range has none.
            if (atspi_text_get_n_selections(ATSPI_TEXT(obj), nullptr) > 0)
                atspi_text_remove_selection(ATSPI_TEXT(obj), 0, nullptr);
            atspi_text_set_caret_offset(ATSPI_TEXT(obj), int(from), e.out());
        } else {
            const int n = atspi_text_get_n_selections(ATSPI_TEXT(obj), nullptr);
            if (n > 0)
                atspi_text_set_selection(ATSPI_TEXT(obj), 0, int(from), int(to), e.out());
            else
                atspi_text_add_selection(ATSPI_TEXT(obj), int(from), int(to), e.out());
        }
        if (e)
            return unexpected(e.kind());
        return {};
    }
    if (a != QLatin1String("AXValue") && a != QLatin1String("AXSelectedText"))
        return unexpected(AccessibilityError::attributeUnsupported);
    const auto s = v.toString();
    if (!s)
        return unexpected(AccessibilityError::illegalArgument);
    if (!isEditable(obj))
        return unexpected(AccessibilityError::attributeUnsupported);
    if (auto shown = text(obj); !shown)
        return unexpected(shown.error());
    else if (auto field = expandedField(obj, *shown); !field)
        return unexpected(field.error());
    else if (*field)
        return (*field)->write(a, v);
    const QByteArray bytes = s->toUtf8();
    if (a == QLatin1String("AXValue")) {
        auto partial = seenThroughWindow(obj);
        if (!partial)
            return unexpected(partial.error());
        // The value is the window's text; writing it would put that in place of the document.
        if (*partial)
            return unexpected(AccessibilityError::attributeUnsupported);
        atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(obj), bytes.constData(), e.out());
        if (e)
            return unexpected(e.kind());
        return {};
    }
    // Replaces the selection (an insertion at an empty one) and leaves the caret after the text.
    // Where the element shows no caret now, nothing is written: an offset made up for it would put
    // the text (and the caret after it) somewhere the user is not.
    auto sel = selectionCharacters(obj);
    if (!sel)
        return unexpected(sel.error() == AccessibilityError::cannotComplete ? AccessibilityError::noValue : sel.error());
    if (sel->second > sel->first) {
        atspi_editable_text_delete_text(ATSPI_EDITABLE_TEXT(obj), int(sel->first), int(sel->second), e.out());
        if (e)
            return unexpected(e.kind());
    }
    if (!bytes.isEmpty()) {
        atspi_editable_text_insert_text(ATSPI_EDITABLE_TEXT(obj), int(sel->first), bytes.constData(),
                                        int(atspi::insertionLength(units, *s)), e.out());
        if (e)
            return unexpected(e.kind());
    }
    // Text outside the Basic Multilingual Plane in a field that had none: the field now shows the
    // application's unit, which the caret placed after the insertion must count in. The text kept
    // from before the write does not show it: the field is read again.
    if (!units.measured && atspi::charactersFromUtf16(*s, s->size()) != s->size())
        (void)freshText(obj);
    const qint64 inserted = atspi::offsetFromUtf16(units.offsets, *s, s->size());
    atspi_text_set_caret_offset(ATSPI_TEXT(obj), int(sel->first + inserted), nullptr);
    return {};
}

} // namespace qb::platform::atspi
