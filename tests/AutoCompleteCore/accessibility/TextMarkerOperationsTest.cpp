#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"

#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

using namespace qb::platform;
using namespace qb::platform::sim;
using namespace qb::core;

TEST(TextOffsetTest, CharacterOffsetForUTF16Offset)
{
    const QString emojiFirst = QStringLiteral("😀abc");          // surrogate pair, then three letters
    const QString decomposed = QStringLiteral("e\u0301a");       // e + combining acute, then a
    const QString family = QStringLiteral("👨‍👩‍👧 hi");           // one cluster of 8 UTF-16 units
    struct Case {
        const QString* text;
        qint64 utf16;
        qint64 characters;
    };
    const QString hello = QStringLiteral("Hello");
    const Case cases[] = {
        {&emojiFirst, 2, 1},   // right after the pair
        {&emojiFirst, 1, 0},   // inside the pair
        {&emojiFirst, 3, 2},
        {&hello, 100, 5},      // past the end
        {&hello, 5, 5},
        {&hello, 0, 0},
        {&hello, -3, 0},
        {&decomposed, 1, 0},   // between the e and its accent
        {&decomposed, 2, 1},
        {&decomposed, 3, 2},
        {&family, 5, 0},       // deep inside a long cluster: before that cluster, not at the end
        {&family, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(characterOffsetForUTF16Offset(c.utf16, *c.text), c.characters) << c.text->toStdString() << " @" << c.utf16;
}

TEST(TextOffsetTest, ReplacingNonBreakingSpaces)
{
    EXPECT_EQ(replacingNonBreakingSpaces(QStringLiteral("a\u00A0b")), QStringLiteral("a b"));
    EXPECT_EQ(replacingNonBreakingSpaces(QStringLiteral("1\u202F000\u00A0€")), QStringLiteral("1 000 €"));
    const QString plain = QStringLiteral("no\u2007change"); // a figure space is not one of them
    EXPECT_EQ(replacingNonBreakingSpaces(plain), plain);
    EXPECT_TRUE(textMarkerRoles().contains(QStringLiteral("AXWebArea")));
    EXPECT_EQ(textMarkerRoles().size(), 1);
}

namespace {

class TextMarkerTest : public ::testing::Test {
protected:
    TextMarkerTest() : desk(loop)
    {
        app = &desk.addApplication(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
        window = &desk.addWindow(*app, QStringLiteral("New Message"), QRectF(0, 0, 600, 400));
        SimFieldSpec spec;
        spec.role = QStringLiteral("AXWebArea");
        spec.text = QStringLiteral("Dear 😀 team");
        spec.font.family = QStringLiteral("Georgia");
        web = &desk.addTextField(*window, spec);
    }

    AccessibilityElement ref() { return desk.elementRef(*web); }
    Accessibility& ax() { return desk.accessibility(); }
    TextMarker markerAt(qint64 index)
    {
        return *ax().parameterizedAttributeValue(ref(), QStringLiteral("AXTextMarkerForIndex"), AccessibilityValue::integer(index))
                    ->toTextMarker();
    }
    std::optional<QString> caretNeighbourhoodText()
    {
        const auto range = caretNeighbourhoodTextMarkerRange(ax(), ref());
        return range ? stringForTextMarkerRange(ax(), ref(), *range) : std::nullopt;
    }

    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk;
    SimApplication* app = nullptr;
    SimWindow* window = nullptr;
    SimElement* web = nullptr;
};

} // namespace

TEST_F(TextMarkerTest, TextAndSelectionThroughMarkers)
{
    const auto full = fullTextMarkerRange(ax(), ref());
    ASSERT_TRUE(full);
    EXPECT_EQ(stringForTextMarkerRange(ax(), ref(), *full), QStringLiteral("Dear 😀 team"));
    const auto attributed = attributedStringForTextMarkerRange(ax(), ref(), *full);
    ASSERT_TRUE(attributed);
    const auto* attributes = attributed->attributesAt(0);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(findIn(*attributes, QStringLiteral("AXFont"))->find(QStringLiteral("AXFontFamily"))->toString(),
              QStringLiteral("Georgia"));

    desk.setSelection(*web, TextRange{5, 2});
    EXPECT_EQ(selectedRangeFromTextMarkers(ax(), ref()), (TextRange{5, 2}));
    EXPECT_EQ(indexForTextMarker(ax(), ref(), markerAt(8)), 8);
    EXPECT_TRUE(parameterizedAttributeNames(ax(), ref()).contains(QStringLiteral("AXReplaceRangeWithText")));
    EXPECT_TRUE(hasEditableAncestor(ax(), ref()));
}

TEST_F(TextMarkerTest, SelectionFromScriptedMarkerRanges)
{
    // An end marker of another field cannot be converted: an empty range at the start.
    SimFieldSpec spec;
    spec.role = QStringLiteral("AXWebArea");
    spec.text = QStringLiteral("other");
    SimElement& other = desk.addTextField(*window, spec);
    const TextMarker foreign =
        *ax().attributeValue(desk.elementRef(other), QStringLiteral("AXStartTextMarker"))->toTextMarker();
    web->extraAttributes = {{QStringLiteral("AXSelectedTextMarkerRange"), TextMarkerRange{markerAt(4), foreign}}};
    EXPECT_EQ(selectedRangeFromTextMarkers(ax(), ref()), (TextRange{4, 0}));

    web->extraAttributes = {{QStringLiteral("AXSelectedTextMarkerRange"), TextMarkerRange{markerAt(10'000'000), markerAt(10'000'000)}}};
    EXPECT_EQ(selectedRangeFromTextMarkers(ax(), ref()), std::nullopt);
    web->extraAttributes = {{QStringLiteral("AXSelectedTextMarkerRange"), TextMarkerRange{markerAt(9'999'999), markerAt(9'999'999)}}};
    EXPECT_EQ(selectedRangeFromTextMarkers(ax(), ref()), (TextRange{9'999'999, 0}));
    web->extraAttributes = {{QStringLiteral("AXSelectedTextMarkerRange"), TextMarkerRange{foreign, markerAt(2)}}};
    EXPECT_EQ(selectedRangeFromTextMarkers(ax(), ref()), std::nullopt);
}

TEST_F(TextMarkerTest, CaretNeighbourhood)
{
    struct Case {
        QString text;
        qint64 caret;
        std::optional<QString> sample;
    };
    const Case cases[] = {
        {QStringLiteral("Dear 😀 team"), 7, QStringLiteral("😀")},  // the character before the caret
        {QStringLiteral("Dear 😀 team"), 0, QStringLiteral("D")},   // at the start: the one after
        {QStringLiteral("ab"), 2, QStringLiteral("b")},
        {QString(), 0, std::nullopt},                               // nothing on either side
    };
    for (const Case& c : cases) {
        desk.setText(*web, c.text, TextRange{c.caret, 0});
        EXPECT_EQ(caretNeighbourhoodText(), c.sample) << c.text.toStdString() << " @" << c.caret;
    }
    web->quirks.failingAttributes = {QStringLiteral("AXSelectedTextMarkerRange")};
    EXPECT_EQ(caretNeighbourhoodTextMarkerRange(ax(), ref()), std::nullopt);
}

TEST_F(TextMarkerTest, EditableAncestorWalkAndFailures)
{
    SimElement& g1 = desk.addElement(*window, web, QStringLiteral("AXGroup"));
    SimElement& g2 = desk.addElement(*window, &g1, QStringLiteral("AXGroup"));
    SimElement& g3 = desk.addElement(*window, &g2, QStringLiteral("AXGroup"));
    SimElement& g4 = desk.addElement(*window, &g3, QStringLiteral("AXStaticText"));
    EXPECT_TRUE(hasEditableAncestor(ax(), desk.elementRef(g3)));  // the web area is the 4th element
    EXPECT_FALSE(hasEditableAncestor(ax(), desk.elementRef(g4))); // the 5th is not looked at
    g2.extraAttributes = {{QStringLiteral("AXEditableAncestor"), QStringLiteral("not an element")}};
    EXPECT_TRUE(hasEditableAncestor(ax(), desk.elementRef(g3)));
    g2.quirks.failingAttributes = {QStringLiteral("AXParent")};
    EXPECT_FALSE(hasEditableAncestor(ax(), desk.elementRef(g3)));

    SimElement& plain = desk.addElement(*window, nullptr, QStringLiteral("AXGroup"));
    EXPECT_TRUE(parameterizedAttributeNames(ax(), desk.elementRef(plain)).isEmpty());
    EXPECT_EQ(fullTextMarkerRange(ax(), desk.elementRef(plain)), std::nullopt);
    desk.terminate(*app);
    EXPECT_TRUE(parameterizedAttributeNames(ax(), ref()).isEmpty());
    EXPECT_EQ(selectedRangeFromTextMarkers(ax(), ref()), std::nullopt);
}
