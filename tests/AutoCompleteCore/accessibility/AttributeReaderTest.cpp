#include "AutoCompleteCore/accessibility/AttributeReader.h"

#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qb::platform;
using namespace qb::platform::sim;
using qb::core::AttributeEvidence;
using qb::core::AttributeReader;

namespace {

// Elements whose attributes are scripted through the simulated desktop's extra attributes.
class AttributeReaderTest : public ::testing::Test {
protected:
    AttributeReaderTest() : desk(loop), reader(desk.accessibility(), desk.workspace())
    {
        app = &desk.addApplication(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
        window = &desk.addWindow(*app, QStringLiteral("Note"), QRectF(0, 0, 500, 400));
    }

    AccessibilityElement scripted(AccessibilityDictionary attributes, const QString& role = QStringLiteral("AXGroup"))
    {
        SimElement& e = desk.addElement(*window, nullptr, role);
        e.extraAttributes = std::move(attributes);
        return desk.elementRef(e);
    }

    qb::base::ManualMainLoop loop;
    SimulatedDesktop desk;
    AttributeReader reader;
    SimApplication* app = nullptr;
    SimWindow* window = nullptr;
};

} // namespace

TEST_F(AttributeReaderTest, RangesAndLineNumbersStayWithinBounds)
{
    struct Case {
        AccessibilityValue value;
        std::optional<TextRange> range;
    };
    const Case ranges[] = {
        {TextRange{9'999'999, 0}, TextRange{9'999'999, 0}},
        {TextRange{10'000'000, 0}, std::nullopt},
        {TextRange{3, 10'000'000}, std::nullopt},
        {TextRange{-1, 2}, std::nullopt},
        {QStringLiteral("{3, 0}"), std::nullopt}, // wrong kind
    };
    for (const Case& c : ranges)
        EXPECT_EQ(reader.selectedTextRange(scripted({{QStringLiteral("AXSelectedTextRange"), c.value}})), c.range);

    struct LineCase {
        AccessibilityValue value;
        std::optional<qint64> line;
    };
    const LineCase lines[] = {
        {AccessibilityValue::integer(99'999), 99'999},
        {AccessibilityValue::integer(100'000), std::nullopt},
        {AccessibilityValue::integer(-1), std::nullopt},
        {AccessibilityValue::real(2.0), 2},
        {QStringLiteral("2"), std::nullopt},
        {AccessibilityValue::real(std::nan("")), std::nullopt}, // another process's value: no UB
    };
    for (const LineCase& c : lines)
        EXPECT_EQ(reader.insertionPointLineNumber(scripted({{QStringLiteral("AXInsertionPointLineNumber"), c.value}})), c.line);

    struct CountCase {
        AccessibilityValue value;
        std::optional<qint64> count;
    };
    const CountCase counts[] = {
        {AccessibilityValue::integer(12), 12},
        {AccessibilityValue::integer(-4), std::nullopt},
        {AccessibilityValue::real(std::nan("")), std::nullopt},
        {AccessibilityValue::real(1e30), std::nullopt}, // beyond qint64
    };
    for (const CountCase& c : counts)
        EXPECT_EQ(reader.numberOfCharacters(scripted({{QStringLiteral("AXNumberOfCharacters"), c.value}})), c.count);
}

TEST_F(AttributeReaderTest, SecureAndDomIdentifierEvidence)
{
    const auto subroleSecure = scripted({{QStringLiteral("AXSubrole"), QStringLiteral("AXSecureTextField")}},
                                        QStringLiteral("AXTextField"));
    EXPECT_TRUE(reader.isSecure(subroleSecure));
    EXPECT_TRUE(reader.isSecure(scripted({}, QStringLiteral("AXSecureTextField"))));
    EXPECT_FALSE(reader.isSecure(scripted({}, QStringLiteral("AXTextField"))));
    SimFieldSpec password;
    password.secure = true;
    EXPECT_TRUE(reader.isSecure(desk.elementRef(desk.addTextField(*window, password))));
    // A kind that cannot be read counts as secure; one the element says it lacks does not.
    struct KindCase {
        QString failing;
        AccessibilityError error;
        bool secure;
    };
    const KindCase kinds[] = {
        {QStringLiteral("AXRole"), AccessibilityError::cannotComplete, true},
        {QStringLiteral("AXSubrole"), AccessibilityError::cannotComplete, true},
        {QStringLiteral("AXRole"), AccessibilityError::invalidElement, true},
        {QStringLiteral("AXSubrole"), AccessibilityError::noValue, false},
        {QStringLiteral("AXSubrole"), AccessibilityError::attributeUnsupported, false},
    };
    for (const KindCase& k : kinds) {
        SimElement& field = desk.addTextField(*window, SimFieldSpec{});
        field.quirks.failingAttributes = {k.failing};
        field.quirks.failWith = k.error;
        EXPECT_EQ(reader.isSecure(desk.elementRef(field)), k.secure)
            << k.failing.toStdString() << " " << accessibilityErrorName(k.error).toStdString();
    }

    using E = AttributeEvidence<QString>;
    const auto dom = QStringLiteral("AXDOMIdentifier");
    EXPECT_EQ(reader.domIdentifierEvidence(scripted({})), E::absent()); // unsupported
    EXPECT_EQ(reader.domIdentifierEvidence(scripted({{dom, QString()}})), E::absent());
    EXPECT_EQ(reader.domIdentifierEvidence(scripted({{dom, AccessibilityValue::integer(7)}})), E::absent());
    EXPECT_EQ(reader.domIdentifierEvidence(scripted({{dom, QStringLiteral("compose")}})), E::present(QStringLiteral("compose")));
    SimFieldSpec timingOut;
    timingOut.domIdentifier = QStringLiteral("compose");
    timingOut.quirks.failingAttributes = {dom};
    SimElement& slow = desk.addTextField(*window, timingOut);
    EXPECT_EQ(reader.domIdentifierEvidence(desk.elementRef(slow)), E::unreadable());
    slow.quirks.failWith = AccessibilityError::noValue;
    EXPECT_EQ(reader.domIdentifierEvidence(desk.elementRef(slow)), E::absent());
}

TEST_F(AttributeReaderTest, FieldGettersAndOwningProcess)
{
    window->documentURL = QStringLiteral("file:///notes.txt");
    window->fullScreen = true;
    SimFieldSpec spec;
    spec.text = QStringLiteral("one\ntwo");
    spec.frame = QRectF(10, 20, 300, 100);
    spec.placeholder = QStringLiteral("Write");
    const auto field = desk.elementRef(desk.addTextField(*window, spec));

    EXPECT_EQ(reader.role(field), QStringLiteral("AXTextArea"));
    EXPECT_EQ(reader.value(field), QStringLiteral("one\ntwo"));
    EXPECT_EQ(reader.selectedTextRange(field), (TextRange{7, 0}));
    EXPECT_EQ(reader.frame(field), QRectF(10, 20, 300, 100));
    EXPECT_EQ(reader.numberOfCharacters(field), 7);
    EXPECT_EQ(reader.rangeForLine(field, 1), (TextRange{4, 3}));
    EXPECT_EQ(reader.rangeForLine(field, 5), std::nullopt);
    EXPECT_EQ(reader.insertionPointLineNumber(field), 1);
    EXPECT_EQ(reader.placeholderValue(field), QStringLiteral("Write"));
    EXPECT_EQ(reader.domIdentifier(field), std::nullopt);
    const auto win = reader.window(field);
    ASSERT_TRUE(win);
    EXPECT_EQ(reader.title(*win), QStringLiteral("Note"));
    EXPECT_EQ(reader.document(*win), QStringLiteral("file:///notes.txt"));
    EXPECT_TRUE(reader.isFullScreen(*win));
    EXPECT_FALSE(reader.isFullScreen(field));
    EXPECT_EQ(reader.applicationName(field), QStringLiteral("Notes"));
    EXPECT_EQ(reader.bundleIdentifier(field), QStringLiteral("com.example.Notes"));
    // A frame needs both halves.
    EXPECT_EQ(reader.frame(scripted({{QStringLiteral("AXPosition"), QPointF(1, 2)}})), std::nullopt);

    desk.terminate(*app);
    EXPECT_EQ(reader.applicationName(field), QStringLiteral("Unknown"));
    EXPECT_EQ(reader.bundleIdentifier(field), std::nullopt);
    EXPECT_EQ(reader.value(field), std::nullopt);
    EXPECT_EQ(reader.applicationName(desk.accessibility().systemWideElement()), QStringLiteral("Unknown"));
}

TEST_F(AttributeReaderTest, AncestorFramesSkipSliversAndStopAtUnreadableParents)
{
    SimElement& outer = desk.addElement(*window, nullptr, QStringLiteral("AXScrollArea"), QRectF(5, 5, 400, 300));
    SimElement& sliver = desk.addElement(*window, &outer, QStringLiteral("AXGroup"), QRectF(5, 5, 2, 300));
    SimElement& inner = desk.addElement(*window, &sliver, QStringLiteral("AXGroup"), QRectF(10, 10, 200, 100));
    SimElement& leaf = desk.addElement(*window, &inner, QStringLiteral("AXStaticText"), QRectF(12, 12, 50, 20));
    const auto ref = desk.elementRef(leaf);

    // inner, (sliver skipped), outer, window.
    EXPECT_EQ(reader.ancestorFrames(ref, 4), (std::vector<QRectF>{QRectF(10, 10, 200, 100), QRectF(5, 5, 400, 300), window->frame}));
    EXPECT_EQ(reader.ancestorFrames(ref, 2), (std::vector<QRectF>{QRectF(10, 10, 200, 100)}));
    EXPECT_TRUE(reader.ancestorFrames(ref, 0).empty());

    sliver.quirks.failingAttributes = {QStringLiteral("AXParent")};
    EXPECT_EQ(reader.ancestorFrames(ref, 4), (std::vector<QRectF>{QRectF(10, 10, 200, 100)}));
}

TEST_F(AttributeReaderTest, TheEnclosingPageIsTheNearestWebAreaAbove)
{
    SimElement& outerPage = desk.addElement(*window, nullptr, QStringLiteral("AXWebArea"), QRectF(0, 60, 500, 340));
    SimElement& frame = desk.addElement(*window, &outerPage, QStringLiteral("AXWebArea"), QRectF(20, 100, 400, 200));
    SimElement& section = desk.addElement(*window, &frame, QStringLiteral("AXGroup"), QRectF(30, 110, 300, 150));
    SimElement& field = desk.addElement(*window, &section, QStringLiteral("AXTextArea"), QRectF(40, 120, 200, 80));
    SimElement& bar = desk.addElement(*window, nullptr, QStringLiteral("AXToolbar"), QRectF(0, 0, 500, 60));
    SimElement& address = desk.addElement(*window, &bar, QStringLiteral("AXTextField"), QRectF(80, 20, 300, 24));

    // The nearest page (an embedded frame's), not the field's own frame nor the outer page.
    EXPECT_EQ(reader.enclosingPageFrame(desk.elementRef(field), 24), QRectF(20, 100, 400, 200));
    EXPECT_EQ(reader.enclosingPageFrame(desk.elementRef(frame), 24), QRectF(0, 60, 500, 340));
    // Further up than it looks, or outside any page: none.
    EXPECT_FALSE(reader.enclosingPageFrame(desk.elementRef(field), 1).has_value());
    EXPECT_FALSE(reader.enclosingPageFrame(desk.elementRef(address), 24).has_value());
    section.quirks.failingAttributes = {QStringLiteral("AXParent")};
    EXPECT_FALSE(reader.enclosingPageFrame(desk.elementRef(field), 24).has_value());
}
