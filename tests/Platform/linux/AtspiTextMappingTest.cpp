#include "Platform/linux/AtspiTextMapping.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

using namespace qb::platform;
using namespace qb::platform::atspi;

namespace {

const QString kEmojiText = QStringLiteral("a\U0001F600bc"); // a, one emoji (two UTF-16 units), b, c

TEST(AtspiTextMapping, CharacterAndUtf16OffsetsConvertBothWaysAroundNonBmpCharacters)
{
    struct Case {
        qint64 characters;
        qint64 units;
    };
    // Character offsets 0..4 sit at UTF-16 offsets 0, 1, 3, 4, 5; past the end clamps.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{9, 5}}) {
        EXPECT_EQ(utf16FromCharacters(kEmojiText, c.characters), c.units) << c.characters;
        EXPECT_EQ(charactersFromUtf16(kEmojiText, c.units), std::min<qint64>(c.characters, 4)) << c.units;
    }
    // A UTF-16 offset between the two halves of the emoji has not reached it yet.
    EXPECT_EQ(charactersFromUtf16(kEmojiText, 2), 1);
}

TEST(AtspiTextMapping, RangesConvertWithWholeSurrogatePairs)
{
    EXPECT_EQ(utf16Range(kEmojiText, 1, 2), (TextRange{1, 2}));
    EXPECT_EQ(utf16Range(kEmojiText, 3, 1), (TextRange{1, 3})); // reversed ends are ordered
    EXPECT_EQ(characterRange(kEmojiText, TextRange{1, 2}), std::make_pair(qint64(1), qint64(2)));
    // A range ending inside the pair takes the whole pair; one past the end clamps.
    EXPECT_EQ(characterRange(kEmojiText, TextRange{1, 1}), std::make_pair(qint64(1), qint64(2)));
    EXPECT_EQ(characterRange(kEmojiText, TextRange{3, 40}), std::make_pair(qint64(2), qint64(4)));
}

// Emoji are outside the Basic Multilingual Plane (two UTF-16 units, one character); CJK and
// combining marks are inside it, so on them every unit agrees.
const QString kEmojiAfterCjk = QStringLiteral("\u65E5\u672C \U0001F44D e\u0301"); // 日本 👍 é (e + combining acute)

TEST(AtspiTextMapping, AnApplicationsUnitIsMeasuredOnTextOutsideTheBasicPlane)
{
    struct Case {
        const char* what;
        QString text;
        qint64 count;
        std::optional<OffsetUnit> unit;
    };
    const QString emoji = QStringLiteral("a\U0001F600b\U0001F600c\U0001F600 xyz"); // 13 UTF-16 units, 10 characters
    const Case cases[] = {
        {"emoji counted as characters (GTK, browsers)", emoji, 10, OffsetUnit::characters},
        {"emoji counted as UTF-16 units (Qt, LibreOffice)", emoji, 13, OffsetUnit::utf16},
        {"emoji after CJK and a combining mark, characters", kEmojiAfterCjk, 7, OffsetUnit::characters},
        {"emoji after CJK and a combining mark, UTF-16", kEmojiAfterCjk, 8, OffsetUnit::utf16},
        {"a count that fits neither (the text changed)", emoji, 11, std::nullopt},
        {"CJK only: the units agree", QStringLiteral("\u65E5\u672C\u8A9E"), 3, std::nullopt},
        {"combining marks only: the units agree", QStringLiteral("nai\u0308ve"), 6, std::nullopt},
        {"empty", QString(), 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offsetUnitFromCount(c.text, c.count), c.unit) << c.what;
}

TEST(AtspiTextMapping, OffsetsConvertInEachUnit)
{
    // 日本 👍 é: UTF-16 offsets 0 1 2 3 [4,5] 6 7 8; characters 0 1 2 3 4 5 6 7.
    struct Case {
        OffsetUnit unit;
        qint64 offset;
        qint64 utf16;
    };
    const Case cases[] = {
        {OffsetUnit::characters, 2, 2}, // CJK: one unit per character
        {OffsetUnit::characters, 4, 5}, // after the emoji
        {OffsetUnit::characters, 6, 7}, // between e and its combining mark
        {OffsetUnit::characters, 7, 8},
        {OffsetUnit::characters, 99, 8},
        {OffsetUnit::utf16, 4, 4},
        {OffsetUnit::utf16, 5, 5},
        {OffsetUnit::utf16, 7, 7},
        {OffsetUnit::utf16, 99, 8},
    };
    for (const Case& c : cases) {
        const bool chars = c.unit == OffsetUnit::characters;
        EXPECT_EQ(utf16FromOffset(c.unit, kEmojiAfterCjk, c.offset), c.utf16) << chars << " " << c.offset;
        if (c.offset <= (chars ? 7 : 8)) {
            EXPECT_EQ(offsetFromUtf16(c.unit, kEmojiAfterCjk, c.utf16), c.offset) << chars << " " << c.offset;
        }
    }
    // The emoji as a range in each unit, and back.
    EXPECT_EQ(utf16Range(OffsetUnit::characters, kEmojiAfterCjk, 3, 4), (TextRange{3, 2}));
    EXPECT_EQ(utf16Range(OffsetUnit::utf16, kEmojiAfterCjk, 3, 5), (TextRange{3, 2}));
    EXPECT_EQ(offsetRange(OffsetUnit::characters, kEmojiAfterCjk, TextRange{3, 2}), std::make_pair(qint64(3), qint64(4)));
    EXPECT_EQ(offsetRange(OffsetUnit::utf16, kEmojiAfterCjk, TextRange{3, 2}), std::make_pair(qint64(3), qint64(5)));
}

TEST(AtspiTextMapping, LongTextsAreReadThroughAWindowThatStaysPutWhileTheCaretMovesNear)
{
    constexpr qint64 kBig = 1'000'000;
    struct Case {
        const char* what;
        qint64 count, selStart, selEnd;
        std::optional<qint64> previous;
        std::optional<TextWindow> expected;
    };
    const Case cases[] = {
        {"a text up to the limit is read whole", kWholeTextLimit, 5, 5, std::nullopt, std::nullopt},
        {"caret deep inside: window before and after it", kBig, 500'000, 500'000, std::nullopt,
         TextWindow{500'000 - kWindowBefore, 500'000 + kWindowAfter}},
        {"caret near the start: window from 0", kBig, 100, 100, std::nullopt, TextWindow{0, 100 + kWindowAfter}},
        {"caret at the end: window ends there", kBig, kBig, kBig, std::nullopt, TextWindow{kBig - kWindowBefore, kBig}},
        {"typing after the window was made keeps its start", kBig, 500'100, 500'100, 500'000 - kWindowBefore,
         TextWindow{500'000 - kWindowBefore, 500'100 + kWindowAfter}},
        {"caret too close to the kept start moves it", kBig, 500'000, 500'000, 500'000 - kWindowBeforeMin + 1,
         TextWindow{500'000 - kWindowBefore, 500'000 + kWindowAfter}},
        {"caret too far from the kept start moves it", kBig, 500'000, 500'000, 500'000 - kWindowBeforeMax - 1,
         TextWindow{500'000 - kWindowBefore, 500'000 + kWindowAfter}},
        {"a kept start after the caret moves", kBig, 500'000, 500'000, 500'001,
         TextWindow{500'000 - kWindowBefore, 500'000 + kWindowAfter}},
        {"a start of 0 stays however close the caret", kBig, 10, 10, 0, TextWindow{0, 10 + kWindowAfter}},
        {"a huge selection is cut at the window's length", kBig, 500'000, 900'000, std::nullopt,
         TextWindow{500'000 - kWindowBefore, 500'000 - kWindowBefore + kWindowMaxLength}},
        {"reversed selection ends and offsets past the end are ordered and clamped", kBig, kBig + 9, 400'000,
         std::nullopt, TextWindow{400'000 - kWindowBefore, 400'000 - kWindowBefore + kWindowMaxLength}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textWindow(c.count, c.selStart, c.selEnd, c.previous), c.expected) << c.what;
}

TEST(AtspiTextMapping, AWindowsLinesAreCountedFromItsOwnText)
{
    const QString text = QStringLiteral("ab\ncd\r\nef\u2028\U0001F600g\n");
    struct Case {
        qint64 offset;
        qint64 line;
    };
    // Offsets 0..2 on line 0, 3..6 on line 1 (CR LF counts once, an offset between them is not
    // past it), 7..9 on line 2, 10..13 on line 3, 14 (after the final break) on line 4.
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{6, 1}, Case{7, 2}, Case{10, 3}, Case{13, 3}, Case{14, 4}, Case{99, 4}})
        EXPECT_EQ(lineIndexInText(text, c.offset), c.line) << c.offset;
    struct Line {
        qint64 line;
        std::optional<TextRange> range;
    };
    for (const Line l : {Line{0, TextRange{0, 3}}, Line{1, TextRange{3, 4}}, Line{2, TextRange{7, 3}},
                         Line{3, TextRange{10, 4}}, Line{4, TextRange{14, 0}}, Line{5, std::nullopt}, Line{-1, std::nullopt}})
        EXPECT_EQ(lineRangeInText(text, l.line), l.range) << l.line;
}

TEST(AtspiTextMapping, ToolkitsGiveTheFirstGuessAndTheInsertionLength)
{
    const QString inserted = QStringLiteral(" \U0001F44D caf\u00E9"); // 8 UTF-16 units, 11 UTF-8 bytes
    struct Case {
        const char* toolkit;
        OffsetUnit offsets;
        qint64 insertionLength;
        bool known = false; // the toolkit's unit needs no measuring
    };
    const Case cases[] = {
        {"Qt", OffsetUnit::utf16, 8},
        {"gtk", OffsetUnit::characters, 11}, // GTK, and LibreOffice's bridge, which calls itself GTK
        {"GAIL", OffsetUnit::characters, 11},
        {"Chromium", OffsetUnit::characters, 11},
        // Gecko pads each emoji with a U+FEFF: its characters are the page's UTF-16 units.
        {"Gecko", OffsetUnit::utf16, 11, true},
    };
    for (const Case& c : cases) {
        const TextUnits units = textUnitsForToolkit(QString::fromLatin1(c.toolkit));
        EXPECT_EQ(units.offsets, c.offsets) << c.toolkit;
        EXPECT_EQ(units.measured, c.known) << c.toolkit;
        EXPECT_EQ(units.astralPadding, c.known) << c.toolkit;
        EXPECT_EQ(units.trailingBreakPlaceholder, QLatin1String(c.toolkit) == QLatin1String("Chromium")) << c.toolkit;
        EXPECT_EQ(insertionLength(units, inserted), c.insertionLength) << c.toolkit;
    }
    // LibreOffice's offsets, once measured, count UTF-16 units; its insertions still read bytes.
    TextUnits writer = textUnitsForToolkit(QStringLiteral("gtk"));
    writer.offsets = OffsetUnit::utf16;
    writer.measured = true;
    EXPECT_EQ(insertionLength(writer, inserted), 11);
}

// What a browser's bridge returns that is not the element's text: Gecko's U+FEFF after each
// character outside the Basic Multilingual Plane, and the line break Chromium reports for the empty
// line an element shows after its own final line break (or when it is empty).
TEST(AtspiTextMapping, BrowserBridgesTextIsReadAsTheElementHoldsIt)
{
    const TextUnits gecko = textUnitsForToolkit(QStringLiteral("Gecko"));
    const TextUnits chromium = textUnitsForToolkit(QStringLiteral("Chromium"));
    const TextUnits gtk = textUnitsForToolkit(QStringLiteral("gtk"));
    const QChar pad(0xFEFF);
    struct Case {
        const char* what;
        const TextUnits& units;
        QString read;
        bool reachesEnd;
        QString held;
    };
    const Case cases[] = {
        {"Gecko, padded emoji", gecko, QStringLiteral("And \U0001F642") + pad + QStringLiteral(" and \U0001F389") + pad, true,
         QStringLiteral("And \U0001F642 and \U0001F389")},
        {"Gecko, emoji side by side", gecko, QStringLiteral("\U0001F44D") + pad + QStringLiteral("\U0001F44D") + pad + QStringLiteral("x"), true,
         QStringLiteral("\U0001F44D\U0001F44Dx")},
        // A U+FEFF after no such character is the text's own, as is a second one after it.
        {"Gecko, a U+FEFF of the text's own", gecko, pad + QStringLiteral("a") + pad + QStringLiteral("\u65E5") + pad, true,
         pad + QStringLiteral("a") + pad + QStringLiteral("\u65E5") + pad},
        {"Gecko, two U+FEFF after an emoji", gecko, QStringLiteral("\U0001F642") + pad + pad, true, QStringLiteral("\U0001F642") + pad},
        {"Gecko keeps a final line break", gecko, QStringLiteral("She\n\n"), true, QStringLiteral("She\n\n")},
        {"Chromium, a textarea after Return", chromium, QStringLiteral("She\n\n"), true, QStringLiteral("She\n")},
        {"Chromium, an emptied element", chromium, QStringLiteral("\n"), true, QString()},
        {"Chromium, text with no final break", chromium, QStringLiteral("a\nb"), true, QStringLiteral("a\nb")},
        {"Chromium, a window short of the end", chromium, QStringLiteral("She\n"), false, QStringLiteral("She\n")},
        {"Chromium keeps a U+FEFF", chromium, QStringLiteral("\U0001F642") + pad, true, QStringLiteral("\U0001F642") + pad},
        {"GTK keeps both", gtk, QStringLiteral("\U0001F642") + pad + QStringLiteral("\n"), true, QStringLiteral("\U0001F642") + pad + QStringLiteral("\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textAsHeld(c.units, c.read, c.reachesEnd), c.held) << c.what;
}

TEST(AtspiTextMapping, RolesMapToTheInterfaceVocabulary)
{
    struct Case {
        int role;
        bool multiLine;
        const char* expectedRole;
        const char* expectedSubrole;
    };
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, false, "AXTextField", ""},
        {ATSPI_ROLE_TEXT, true, "AXTextArea", ""},
        {ATSPI_ROLE_TEXT, false, "AXTextField", ""},
        {ATSPI_ROLE_PASSWORD_TEXT, false, "AXTextField", "AXSecureTextField"},
        {ATSPI_ROLE_DOCUMENT_WEB, false, "AXWebArea", ""},
        {ATSPI_ROLE_FRAME, false, "AXWindow", "AXStandardWindow"},
        {ATSPI_ROLE_APPLICATION, false, "AXApplication", ""},
    };
    for (const Case& c : cases) {
        const RoleMapping m = mapRole(c.role, c.multiLine);
        EXPECT_EQ(m.role, QLatin1String(c.expectedRole)) << c.role;
        EXPECT_EQ(m.subrole, QLatin1String(c.expectedSubrole)) << c.role;
    }
}

TEST(AtspiTextMapping, AttributeRunsBecomeTheFontDictionary)
{
    const AccessibilityDictionary d = fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("\"DejaVu Sans\"")},
                                                             {QStringLiteral("size"), QStringLiteral("13pt")},
                                                             {QStringLiteral("weight"), QStringLiteral("700")},
                                                             {QStringLiteral("style"), QStringLiteral("italic")},
                                                             {QStringLiteral("fg-color"), QStringLiteral("65535,0,0")}});
    const AccessibilityValue* font = findIn(d, QStringLiteral("AXFont"));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->find(QStringLiteral("AXFontFamily"))->toString(), QStringLiteral("DejaVu Sans"));
    EXPECT_DOUBLE_EQ(*font->find(QStringLiteral("AXFontSize"))->toNumber(), 13.0 * 96 / 72); // points to logical pixels
    EXPECT_EQ(font->find(QStringLiteral("AXFontBold"))->toInteger(), 1);
    EXPECT_EQ(font->find(QStringLiteral("AXFontItalic"))->toInteger(), 1);
    EXPECT_EQ(findIn(d, QStringLiteral("AXForegroundColor"))->toColor(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(findIn(d, QStringLiteral("font-weight"))->toString(), QStringLiteral("700"));

    // Regular text and 8-bit colours; no family means no font dictionary at all.
    const AccessibilityDictionary plain = fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("Sans")},
                                                                 {QStringLiteral("weight"), QStringLiteral("400")},
                                                                 {QStringLiteral("fg-color"), QStringLiteral("0,0,255")}});
    EXPECT_FALSE(findIn(plain, QStringLiteral("AXFont"))->find(QStringLiteral("AXFontBold")));
    EXPECT_EQ(findIn(plain, QStringLiteral("AXForegroundColor"))->toColor(), (Color{0, 0, 1, 1}));
    EXPECT_FALSE(findIn(fontAttributesFromRun({{QStringLiteral("size"), QStringLiteral("12")}}), QStringLiteral("AXFont")));
}

// The size a field is drawn at, from what each toolkit reports: GTK 3 and Qt give points, GTK 4 a
// bare size in pixels, any toolkit may give an explicit unit; points are drawn at the session's
// Xft.dpi, else at 96 per inch, except Qt 5, which then uses the screen's physical resolution.
TEST(AtspiTextMapping, FontSizeAsTheToolkitDrawsIt)
{
    struct Case {
        const char* toolkit;
        const char* version;
        const char* size;
        double forcedDpi, screenDpi;
        double pixels;
    };
    const Case cases[] = {
        {"GTK", "3.24.37", "11", 0, 100, 11.0 * 96 / 72},    // mousepad, gedit
        {"GTK", "3.24.37", "11", 120, 100, 11.0 * 120 / 72}, // the session's Xft.dpi
        {"GTK", "4.8.3", "14", 0, 100, 14},                   // GNOME Text Editor's Monospace 11
        {"GTK", "4.8.3", "14", 120, 100, 14},                 // pixels stay pixels
        {"GTK", "4.8.3", "11pt", 0, 100, 11.0 * 96 / 72},     // an explicit unit wins
        {"Qt", "5.15.8", "9", 0, 100, 9.0 * 100 / 72},        // FeatherPad on a 100-dpi screen
        {"Qt", "5.15.8", "9", 96, 100, 9.0 * 96 / 72},
        {"Qt", "6.4.2", "9", 0, 100, 9.0 * 96 / 72},
        {"Qt", "6.4.2", "12px", 0, 100, 12},
        {"Chromium", "", "13.33px", 0, 100, 13.33},
        {"Gecko", "", "11pt", 0, 100, 11.0 * 96 / 72},
        {"", "", "13pt", 0, 100, 13.0 * 96 / 72}, // unknown toolkit: points at 96 per inch
    };
    for (const Case& c : cases) {
        const FontSizeContext context{QString::fromLatin1(c.toolkit), QString::fromLatin1(c.version), c.forcedDpi, c.screenDpi,
                                      std::nullopt};
        const AccessibilityDictionary d =
            fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("Monospace")},
                                   {QStringLiteral("size"), QString::fromLatin1(c.size)}},
                                  context);
        const AccessibilityValue* font = findIn(d, QStringLiteral("AXFont"));
        ASSERT_TRUE(font) << c.toolkit << " " << c.size;
        EXPECT_NEAR(*font->find(QStringLiteral("AXFontSize"))->toNumber(), c.pixels, 1e-9)
            << c.toolkit << " " << c.version << " " << c.size;
        // Every known toolkit but Qt shapes colour emoji at their font's advance.
        const QString toolkit = QString::fromLatin1(c.toolkit);
        EXPECT_EQ(findIn(d, QStringLiteral("QBEmojiAtFontAdvance")) != nullptr, !toolkit.isEmpty() && toolkit != QLatin1String("Qt"))
            << c.toolkit;
    }
}

} // namespace

// Qt's single-line boxes sit at the field's top; the line is drawn centred in the field.
TEST(AtspiTextMapping, SingleLineBoxesMoveToTheLineTheFieldDraws)
{
    const QRectF field(111, 111, 458, 28);
    struct Case {
        const char* what;
        QRectF box;
        double top;
    };
    const Case cases[] = {
        {"at the field's top", QRectF(252, 111, 10, 20), 115},
        {"already on the line", QRectF(252, 115, 10, 20), 115},
        {"as tall as the field", QRectF(252, 111, 10, 28), 111},
        {"no height", QRectF(252, 111, 10, 0), 111},
    };
    for (const Case& c : cases) {
        const QRectF drawn = qb::platform::atspi::singleLineBoxAsDrawn(c.box, field);
        EXPECT_EQ(drawn.top(), c.top) << c.what;
        EXPECT_EQ(drawn.size(), c.box.size()) << c.what;
        EXPECT_EQ(drawn.left(), c.box.left()) << c.what;
    }
}

// GTK 4 reports its window at its surface's origin and everything in it relative to that; other
// toolkits report their window where the window manager put it, give or take their decorations.
TEST(AtspiTextMapping, AWindowReportedAtItsOwnOriginMovesItsExtentsOntoTheScreen)
{
    struct Case {
        const char* what;
        QRectF reported, onServer;
        std::optional<QPointF> offset;
    };
    const Case cases[] = {
        {"relative to its window", QRectF(0, 0, 700, 520), QRectF(581, 281, 700, 520), QPointF(581, 281)},
        {"relative to a surface with a shadow", QRectF(26, 23, 700, 520), QRectF(581, 281, 752, 566), QPointF(581, 281)},
        {"on the screen", QRectF(581, 281, 700, 520), QRectF(581, 281, 700, 520), QPointF()},
        {"on the screen, decorations within", QRectF(607, 304, 700, 520), QRectF(581, 281, 752, 566), QPointF()},
        {"a window at the screen's origin", QRectF(0, 0, 700, 520), QRectF(1, 20, 700, 520), std::nullopt},
        {"no frame on the server", QRectF(0, 0, 700, 520), QRectF(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qb::platform::atspi::windowRelativeOffset(c.reported, c.onServer), c.offset) << c.what;
}

namespace {

// Chromium and Firefox report a contenteditable element as a section, its paragraphs as editable
// paragraphs that never take the focus.
TEST(AtspiTextMapping, EditingHostsAreTextFieldsWhateverTheirRole)
{
    struct Case {
        const char* what;
        int role;
        bool editable, text, focusable, focused, multiLine;
        const char* expectedRole;
        const char* expectedSubrole;
    };
    const Case cases[] = {
        {"contenteditable section, focused", ATSPI_ROLE_SECTION, true, true, true, true, true, "AXTextArea", ""},
        {"contenteditable section, not focused", ATSPI_ROLE_SECTION, true, true, true, false, true, "AXTextArea", ""},
        {"single-line editable section", ATSPI_ROLE_SECTION, true, true, true, true, false, "AXTextField", ""},
        {"editable panel", ATSPI_ROLE_PANEL, true, true, true, true, true, "AXTextArea", ""},
        {"editable document (design mode)", ATSPI_ROLE_DOCUMENT_WEB, true, true, true, true, true, "AXTextArea", ""},
        {"section that is not editable", ATSPI_ROLE_SECTION, false, true, true, true, true, "AXGroup", ""},
        {"editable section without text", ATSPI_ROLE_SECTION, true, false, true, true, true, "AXGroup", ""},
        {"editable inside the host, never focusable", ATSPI_ROLE_SECTION, true, true, false, false, false, "AXGroup", ""},
        {"password stays secure", ATSPI_ROLE_PASSWORD_TEXT, true, true, true, true, false, "AXTextField", "AXSecureTextField"},
        {"terminal", ATSPI_ROLE_TERMINAL, true, true, true, true, true, "AXGroup", ""},
        {"web document that is not editable", ATSPI_ROLE_DOCUMENT_WEB, false, true, true, true, false, "AXWebArea", ""},
        {"push button", ATSPI_ROLE_PUSH_BUTTON, false, false, true, true, false, "AXButton", ""},
    };
    for (const Case& c : cases) {
        const bool host = isEditingHost(c.editable, c.text, c.focusable, c.focused);
        const RoleMapping m = mapRole(c.role, c.multiLine, host);
        EXPECT_EQ(m.role, QLatin1String(c.expectedRole)) << c.what;
        EXPECT_EQ(m.subrole, QLatin1String(c.expectedSubrole)) << c.what;
    }
}

// What Chromium and Firefox expose as object attributes of a web input.
TEST(AtspiTextMapping, PlaceholderAndDomIdentifierComeFromTheObjectAttributes)
{
    using Attributes = QHash<QString, QString>;
    const QString name = QStringLiteral("Message\u2026");
    struct Case {
        const char* what;
        Attributes attributes;
        std::optional<QString> placeholder;
        std::optional<QString> dom;
    };
    const Case cases[] = {
        {"Chromium, the name made from the placeholder",
         {{"tag", "input"}, {"id", "chat-input"}, {"name-from", "placeholder"}, {"text-input-type", "text"}}, name,
         QStringLiteral("chat-input")},
        {"a placeholder beside a label", {{"tag", "input"}, {"placeholder-text", "Reply"}, {"name-from", "related-element"}},
         QStringLiteral("Reply"), std::nullopt},
        {"Firefox: id, no placeholder of its own", {{"tag", "input"}, {"id", "chat-input"}, {"explicit-name", "true"}},
         std::nullopt, QStringLiteral("chat-input")},
        {"empty values", {{"tag", "div"}, {"id", ""}, {"placeholder-text", ""}}, std::nullopt, std::nullopt},
        {"a toolkit's id outside a web page", {{"id", "editor"}, {"toolkit", "gtk"}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeholderFromAttributes(c.attributes, name), c.placeholder) << c.what;
        EXPECT_EQ(domIdentifierFromAttributes(c.attributes), c.dom) << c.what;
    }
    EXPECT_TRUE(isWebContent({{QStringLiteral("tag"), QStringLiteral("input")}}));
    EXPECT_FALSE(isWebContent({{QStringLiteral("toolkit"), QStringLiteral("gtk")}}));
}

} // namespace
