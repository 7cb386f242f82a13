// How simulated fields present their font, their text-marker caret and their text inset, and
// the desktop's file system.
#include "Platform/sim/SimulatedDesktop.h"

#include "Platform/AccessibilityFonts.h"

#include <gtest/gtest.h>

using namespace qb::platform;
using namespace qb::platform::sim;

namespace {

class SimFieldPresentationTest : public ::testing::Test {
protected:
    SimFieldPresentationTest() : desk(loop) {}

    SimElement& open(const QString& role, SimFont font = {}, SimFieldQuirks quirks = {})
    {
        SimFieldSpec s;
        s.role = role;
        s.text = QStringLiteral("ab");
        s.frame = QRectF(100, 100, 400, 200);
        s.font = std::move(font);
        s.quirks = std::move(quirks);
        return desk.openField(QStringLiteral("com.example.App%1").arg(++count), QStringLiteral("App"), s);
    }

    AccessibilityResult<AccessibilityValue> param(const SimElement& f, const char* name, AccessibilityValue p)
    {
        return desk.accessibility().parameterizedAttributeValue(desk.elementRef(f), QString::fromLatin1(name), std::move(p));
    }

    const AccessibilityDictionary& runOf(const SimElement& f)
    {
        last = param(f, "AXAttributedStringForRange", TextRange{0, 1});
        EXPECT_TRUE(last.hasValue());
        static const AccessibilityDictionary none;
        const auto* a = last.hasValue() ? last->toAttributedString() : nullptr;
        const auto* d = a ? a->attributesAt(0) : nullptr;
        return d ? *d : none;
    }

    QString rtfOf(const SimElement& f)
    {
        auto r = param(f, "AXRTFForRange", TextRange{0, 1});
        return r ? QString::fromUtf8(r->toData().value_or(QByteArray())) : QString();
    }

    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk;
    AccessibilityResult<AccessibilityValue> last = AccessibilityValue(QString());
    int count = 0;
};

SimFont withShape(SimFontShape shape)
{
    SimFont f;
    f.shape = shape;
    f.name = QStringLiteral("Menlo");
    f.size = 11;
    f.bold = true;
    return f;
}

} // namespace

TEST_F(SimFieldPresentationTest, FontShapes)
{
    // The default: an AXFont dictionary and the text colour; the short rich-text font table.
    SimElement& plain = open(QStringLiteral("AXTextArea"));
    const auto& axFont = runOf(plain);
    ASSERT_TRUE(findIn(axFont, QStringLiteral("AXFont")));
    EXPECT_EQ(findIn(axFont, QStringLiteral("AXFont"))->find(QStringLiteral("AXFontSize"))->toNumber(), 13.0);
    EXPECT_TRUE(findIn(axFont, QStringLiteral("AXForegroundColor")));
    EXPECT_TRUE(rtfOf(plain).contains(QStringLiteral("{\\fonttbl\\f0\\fswiss Helvetica;}")));

    const auto& object = runOf(open(QStringLiteral("AXTextArea"), withShape(SimFontShape::fontObject)));
    EXPECT_EQ(fontObjectFrom(*findIn(object, QStringLiteral("NSFont"))), (FontObject{QStringLiteral("Menlo"), 11, true, false}));
    EXPECT_TRUE(findIn(object, QStringLiteral("NSColor")));
    EXPECT_FALSE(findIn(object, QStringLiteral("AXFont")));

    const auto& coreText = runOf(open(QStringLiteral("AXTextArea"), withShape(SimFontShape::coreTextFont)));
    EXPECT_EQ(fontObjectFrom(*findIn(coreText, QStringLiteral("CTFont"))), (FontObject{QStringLiteral("Menlo"), 11}));

    SimElement& rich = open(QStringLiteral("AXTextArea"), withShape(SimFontShape::richTextOnly));
    EXPECT_TRUE(runOf(rich).empty());
    EXPECT_TRUE(rtfOf(rich).contains(QStringLiteral("{\\fonttbl{\\f0\\fnil\\fcharset0 Menlo;}}")));

    const auto& css = runOf(open(QStringLiteral("AXTextArea"), withShape(SimFontShape::cssOnly)));
    EXPECT_EQ(findIn(css, QStringLiteral("font-weight"))->toString(), QStringLiteral("700"));
    EXPECT_EQ(findIn(css, QStringLiteral("font-style"))->toString(), QStringLiteral("normal"));
    EXPECT_EQ(css.size(), 2u);

    SimFont scripted;
    scripted.runAttributes = AccessibilityDictionary{{QStringLiteral("font-style"), QStringLiteral("italic")}};
    EXPECT_EQ(runOf(open(QStringLiteral("AXTextArea"), scripted)).size(), 1u);

    // A font object is not a dictionary a reader should take apart, and not anything else.
    EXPECT_FALSE(fontObjectFrom(AccessibilityValue(AccessibilityDictionary{{QStringLiteral("AXFontName"), QStringLiteral("x")}})));
    EXPECT_FALSE(fontObjectFrom(AccessibilityValue(QStringLiteral("Menlo"))));
}

TEST_F(SimFieldPresentationTest, TextMarkerCaretShapesAndInset)
{
    const auto caret = [&](const SimElement& f) {
        auto range = desk.accessibility().attributeValue(desk.elementRef(f), QStringLiteral("AXSelectedTextMarkerRange"));
        EXPECT_TRUE(range.hasValue());
        return param(f, "AXBoundsForTextMarkerRange", *range);
    };
    const double x2 = 104 + 2 * 7.8;
    EXPECT_EQ(caret(open(QStringLiteral("AXWebArea")))->toRect(), QRectF(x2, 103, 0, 17));
    SimFieldQuirks q;
    q.markerCaretHeight = 40;
    EXPECT_EQ(caret(open(QStringLiteral("AXWebArea"), {}, q))->toRect(), QRectF(x2, 80, 0, 40));
    q = {};
    q.markerCaretAsLineBox = true;
    EXPECT_EQ(caret(open(QStringLiteral("AXWebArea"), {}, q))->toRect(), QRectF(104, 103, 392, 17));
    q = {};
    q.markerCaretAsPoint = true;
    EXPECT_EQ(caret(open(QStringLiteral("AXWebArea"), {}, q))->toPoint(), QPointF(x2, 103));
    // A non-empty marker range keeps its glyph bounds whatever the caret quirks.
    q.markerCaretHeight = 40;
    SimElement& glyphs = open(QStringLiteral("AXWebArea"), {}, q);
    auto all = desk.accessibility().attributeValue(desk.elementRef(glyphs), QStringLiteral("AXStartTextMarker"));
    auto next = param(glyphs, "AXNextTextMarkerForTextMarker", *all);
    auto range = param(glyphs, "AXTextMarkerRangeForUnorderedTextMarkers", AccessibilityList{*all, *next});
    EXPECT_EQ(param(glyphs, "AXBoundsForTextMarkerRange", *range)->toRect(), QRectF(104, 103, 7.8, 17));

    // The text inset moves every character.
    q = {};
    q.textInset = 10;
    EXPECT_EQ(param(open(QStringLiteral("AXTextArea"), {}, q), "AXBoundsForRange", TextRange{0, 1})->toRect(),
              QRectF(110, 103, 7.8, 17));
}

TEST_F(SimFieldPresentationTest, FileSystemAndElectronBundles)
{
    SimApplication& app = desk.addApplication(QStringLiteral("com.example.Chat"), QStringLiteral("Chat"));
    const QString framework = QStringLiteral("/Applications/Chat.app/Contents/Frameworks/Electron Framework.framework");
    EXPECT_FALSE(desk.fileProbe().exists(framework));
    desk.shipElectronFramework(app);
    EXPECT_TRUE(desk.fileProbe().exists(framework));
    desk.addFile(QStringLiteral("/tmp/x"));
    EXPECT_TRUE(desk.fileProbe().exists(QStringLiteral("/tmp/x")));
    EXPECT_FALSE(desk.fileProbe().exists(QStringLiteral("/tmp")));
}
