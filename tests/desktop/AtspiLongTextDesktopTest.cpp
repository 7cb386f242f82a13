// A long document in a real Qt and GTK field, read through the AT-SPI2 backend: what is fetched
// stays the size of the window around the caret, and offsets, selection and writes stay right
// with characters outside the Basic Multilingual Plane all through the text before the window.
#include "Platform/linux/AtspiTextMapping.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

using namespace qb::platform;
using qb::test::DesktopSession;
using qb::test::FieldsApp;

namespace {

QString attr(const char* name) { return QString::fromLatin1(name); }

// About 200,000 UTF-16 units before the caret, an emoji on every line of it, and 20,000 after.
struct LongDocument {
    QString before;
    QString after;
    LongDocument()
    {
        for (int i = 0; i < 6000; ++i)
            before += QStringLiteral("\U0001F600 line %1 of the long letter, with some words\n").arg(i, 5, 10, QLatin1Char('0'));
        before += QStringLiteral("the caret goes here: ");
        after = QStringLiteral("CARET and the rest.\n");
        for (int i = 0; i < 400; ++i)
            after += QStringLiteral("more text after the caret, line %1\n").arg(i, 5, 10, QLatin1Char('0'));
    }
    QString whole() const { return before + after; }
    // The caret as the application counts: Qt in UTF-16 units, GTK in characters.
    int caret(bool qt) const { return int(qt ? before.size() : before.toUcs4().size()); }
};

class AtspiLongText : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(session().ok()) << session().error().toStdString(); }
    static DesktopSession& session() { return DesktopSession::shared(); }
    AtspiAccessibility& ax() { return session().accessibility(); }
    bool isQt() const { return QLatin1String(GetParam()) == QLatin1String("qt"); }
    FieldsApp& app() { return isQt() ? session().qtApp() : session().gtkApp(); }

    AccessibilityElement focusMulti()
    {
        EXPECT_TRUE(app().focus(QStringLiteral("multi")));
        AccessibilityElement focused;
        session().waitFor([&] {
            auto v = ax().attributeValue(ax().systemWideElement(), attr("AXFocusedUIElement"));
            if (!v || !v->toElement() || v->toElement()->pid() != app().pid())
                return false;
            auto r = ax().attributeValue(*v->toElement(), attr("AXRole"));
            if (!r || r->toString() != QStringLiteral("AXTextArea"))
                return false;
            focused = *v->toElement();
            return true;
        });
        return focused;
    }
    QString value(const AccessibilityElement& e)
    {
        auto v = ax().attributeValue(e, attr("AXValue"));
        return v && v->toString() ? *v->toString() : QStringLiteral("<error>");
    }
    std::optional<TextRange> selection(const AccessibilityElement& e)
    {
        auto v = ax().attributeValue(e, attr("AXSelectedTextRange"));
        return v ? v->toRange() : std::nullopt;
    }
};

TEST_P(AtspiLongText, ReadsOnlyAWindowAroundTheCaretWithOffsetsCountedFromItsStart)
{
    const LongDocument doc;
    ASSERT_TRUE(app().setText(QStringLiteral("multi"), doc.whole()));
    ASSERT_TRUE(app().setCursor(QStringLiteral("multi"), doc.caret(isQt())));
    const AccessibilityElement field = focusMulti();
    ASSERT_FALSE(field.isNull());
    ASSERT_TRUE(session().waitFor([&] { return value(field).contains(QStringLiteral("goes here: CARET")); }));

    // One snapshot's reads: value, selection, line number and the caret's line.
    const quint64 fetchedBefore = ax().textUnitsFetched();
    const QString shown = value(field);
    const auto caret = selection(field);
    const auto line = ax().attributeValue(field, attr("AXInsertionPointLineNumber"));
    ASSERT_TRUE(caret && line && line->toInteger());
    const auto lineRange = ax().parameterizedAttributeValue(field, attr("AXRangeForLine"), AccessibilityValue::integer(*line->toInteger()));
    const quint64 fetched = ax().textUnitsFetched() - fetchedBefore;
    EXPECT_LE(fetched, quint64(4 * atspi::kWindowMaxLength)) << "a read fetched more than its window";
    EXPECT_LT(shown.size(), doc.whole().size() / 4);

    // The caret splits the window where it splits the document, though the emoji before the
    // window are not counted in it.
    EXPECT_EQ(caret->length, 0);
    EXPECT_TRUE(shown.left(caret->location).endsWith(QStringLiteral("\nthe caret goes here: ")));
    EXPECT_TRUE(shown.mid(caret->location).startsWith(QStringLiteral("CARET and the rest.")));
    ASSERT_TRUE(lineRange && lineRange->toRange());
    EXPECT_EQ(shown.mid(lineRange->toRange()->location, lineRange->toRange()->length), QStringLiteral("the caret goes here: CARET and the rest.\n"));

    // A selection set through the interface selects the word after the caret in the application.
    ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{caret->location, 5})));
    ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{caret->location, 5}; }));
    EXPECT_EQ(ax().attributeValue(field, attr("AXSelectedText"))->toString(), QStringLiteral("CARET"));

    // An insertion lands at the caret of the document and reads back as the window before it plus
    // the insertion (the window keeps its start), which is how an insertion is verified.
    ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{caret->location, 0})));
    ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{caret->location, 0}; }));
    const QString inserted = QStringLiteral("\U0001F44D ok ");
    ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedText"), AccessibilityValue(inserted)));
    ASSERT_TRUE(session().waitFor([&] { return app().text(QStringLiteral("multi")) == doc.before + inserted + doc.after; }))
        << "the insertion did not land at the caret";
    ASSERT_TRUE(session().waitFor([&] { return value(field) == QString(shown).insert(caret->location, inserted); }));
    EXPECT_EQ(selection(field), (TextRange{caret->location + inserted.size(), 0}));

    // The value stands for the window only: it is not written in place of the document.
    EXPECT_EQ(ax().isAttributeSettable(field, attr("AXValue")).valueOr(true), false);
}

INSTANTIATE_TEST_SUITE_P(Apps, AtspiLongText, ::testing::Values("qt", "gtk"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
