// The classification rules as tables: one line per field shape.
#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"

#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

using namespace qb::core;
using namespace qb::core::AccessibilityFieldClassifier;
using qb::platform::FakeFontCatalog;

namespace {

using S = std::optional<QString>;
const S none;
S s(const char* text) { return QString::fromUtf8(text); }

FontInfo font(const char* name, const char* family = "", double size = 13)
{
    FontInfo f;
    f.fontName = QString::fromUtf8(name);
    if (*family)
        f.familyName = QString::fromUtf8(family);
    f.pointSize = size;
    return f;
}

} // namespace

TEST(AccessibilityFieldClassifier, ShapeFlags)
{
    const QString area = QStringLiteral("AXTextArea");
    const QString field = QStringLiteral("AXTextField");
    struct Case {
        const char* name;
        QString role;
        S text;
        std::optional<QRectF> frame;
        bool multiline;
        bool compact;
    } cases[] = {
        {"compact at the limits", field, s("hi"), QRectF(0, 0, 420, 56), false, true},
        {"one point too wide", field, s("hi"), QRectF(0, 0, 421, 56), false, false},
        {"one point too tall", field, s("hi"), QRectF(0, 0, 420, 57), false, false},
        {"72 pt tall is multi-line", field, s("hi"), QRectF(0, 0, 300, 72), true, false},
        {"text area role", area, s("hi"), QRectF(0, 0, 300, 20), true, false},
        {"line feed", field, s("a\nb"), QRectF(0, 0, 300, 20), true, false},
        {"CR LF pair", field, s("a\r\nb"), std::nullopt, true, false},
        {"line separator", field, s("a\u2028b"), std::nullopt, true, false},
        {"next line", field, s("a\u0085b"), std::nullopt, true, false},
        {"no frame", field, s("hi"), std::nullopt, false, false},
        {"no text", field, none, QRectF(0, 0, 100, 20), false, true},
    };
    for (const Case& c : cases) {
        const bool multi = isMultilineField(c.role, c.text, c.frame);
        EXPECT_EQ(multi, c.multiline) << c.name;
        EXPECT_EQ(isCompactField(multi, c.frame), c.compact) << c.name;
    }
}

TEST(AccessibilityFieldClassifier, SearchUtilityFormAndTerminal)
{
    const QString field = QStringLiteral("AXTextField");
    const S chrome = s("com.google.Chrome");
    struct Case {
        const char* name;
        S bundle;
        QString role;
        S roleDescription, description, placeholder, dom, axIdentifier;
        bool multiline, compact;
        bool search, utility, form;
    } cases[] = {
        {"search field role", none, QStringLiteral("AXSearchField"), none, none, none, none, none, false, true, true, false, false},
        {"search page box", chrome, field, none, none, none, s("APjFqb"), none, false, false, true, false, true},
        {"browser comment box", chrome, field, none, none, s("Add a Comment…"), none, none, false, false, false, false, false},
        {"browser search box", chrome, field, none, none, s("Search the docs"), none, none, false, false, true, false, true},
        {"multi-line never search", none, QStringLiteral("AXTextArea"), none, none, s("Search"), none, none, true, false, false, false, false},
        {"diacritics and case fold", none, field, none, s("RÉCHERCHE / Find"), none, none, none, false, false, true, false, false},
        {"command palette", none, field, none, none, s("Type a command"), none, none, false, false, false, true, false},
        {"compact launcher", none, field, none, s("Launcher"), none, none, none, false, true, false, true, true},
        {"launcher not compact", none, field, none, s("Launcher"), none, none, none, false, false, false, false, false},
        {"mail subject", s("com.apple.mail"), field, none, none, none, none, s("Mail.subjectField"), false, false, false, false, true},
        {"form words", none, field, none, s("Billing address"), none, none, none, false, false, false, false, true},
        {"chat beats form words", none, field, none, s("Message"), s("Email"), none, none, false, false, false, false, false},
        {"plain field", none, field, none, s("Notes"), none, none, none, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLikelySearchField(c.role, c.multiline, c.roleDescription, c.description, c.placeholder, c.dom), c.search)
            << c.name;
        EXPECT_EQ(isLikelyUtilityField(c.compact, c.roleDescription, c.description, c.placeholder, c.dom), c.utility)
            << c.name;
        FieldSurfaceInfo info{c.bundle, QStringLiteral("App"), c.role, c.roleDescription, c.description, c.placeholder,
                              c.dom, c.axIdentifier, std::nullopt, c.multiline, c.compact, std::nullopt};
        EXPECT_EQ(isLikelyFormField(info), c.form) << c.name;
    }

    EXPECT_TRUE(isTerminal(s("com.googlecode.iterm2"), none, none, none));
    EXPECT_TRUE(isTerminal(s("com.example.Shell"), none, none, s("TERMINAL view")));
    EXPECT_TRUE(isTerminal(none, s("xterm-helper-textarea"), none, none));
    EXPECT_FALSE(isTerminal(s("com.example.Notes"), none, s("Body"), s("text entry area")));
}

TEST(AccessibilityFieldClassifier, CodeEditorSurface)
{
    FakeFontCatalog fonts;
    fonts.add(QStringLiteral("Fira Code"), {QStringLiteral("Fira Code"), false, false, true});
    fonts.add(QStringLiteral("Iosevka Term"), {QStringLiteral("Iosevka"), false, false, true});
    fonts.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
    const QString area = QStringLiteral("AXTextArea");
    struct Case {
        const char* name;
        S bundle;
        QString app;
        S description, placeholder, dom;
        std::optional<FontInfo> font;
        std::optional<qint64> line;
        bool multiline, compact;
        bool editor;
    } cases[] = {
        {"cursor app, line and Menlo", s("com.todesktop.x"), QStringLiteral("CURSOR"), none, none, none, font("Menlo"), 4, true, false, true},
        {"line alone is not enough", s("com.todesktop.x"), QStringLiteral("Cursor"), none, none, none, font("Helvetica"), 4, true, false, false},
        {"inputarea DOM: one point suffices", none, QStringLiteral("Visual Studio Code"), none, none, s("x-inputarea-1"), std::nullopt, 2, true, false, true},
        {"descriptor phrase anywhere", none, QStringLiteral("Browser"), s("Code editor"), none, none, std::nullopt, std::nullopt, false, true, true},
        {"chat words win", none, QStringLiteral("Cursor"), s("Chat input"), none, none, font("Menlo"), 1, true, false, false},
        {"not an editor app", none, QStringLiteral("Notes"), none, none, none, font("Menlo"), 1, true, false, false},
        {"compact field", none, QStringLiteral("Zed"), none, none, none, font("Menlo"), 1, true, true, false},
        {"installed fixed pitch by lookup", none, QStringLiteral("Zed"), none, none, none, font("Iosevka Term"), 1, true, false, true},
        {"fixed-pitch hint in the family", none, QStringLiteral("Zed"), none, none, none, font("Fancy", "Fancy Mono"), 1, true, false, true},
        {"unknown font name", none, QStringLiteral("Zed"), none, none, none, font("Unknown Sans"), 1, true, false, false},
    };
    for (const Case& c : cases) {
        FieldSurfaceInfo info{c.bundle, c.app, area, none, c.description, c.placeholder, c.dom, none, c.font,
                              c.multiline, c.compact, c.line};
        EXPECT_EQ(isLikelyCodeEditorSurface(info, fonts), c.editor) << c.name;
    }
    EXPECT_FALSE(hasFixedPitchFont(std::nullopt, fonts));
    // A size of 0 is looked up as 1 pt.
    EXPECT_TRUE(hasFixedPitchFont(font("Iosevka Term", "", 0), fonts));
}

TEST(AccessibilityFieldClassifier, HardSuppressionReasons)
{
    const QString field = QStringLiteral("AXTextField");
    const QString area = QStringLiteral("AXTextArea");
    struct Case {
        const char* name;
        FieldSignature signature;
        S reason;
    } cases[] = {
        {"mail to", {s("com.apple.mail"), field, s("Mail.toField"), none, false, false}, s("mail-header")},
        {"mail body", {s("com.apple.mail"), area, s("Mail.body"), none, true, false}, none},
        {"linear title", {s("com.linear"), field, none, none, false, false}, s("linear-title")},
        {"linear description", {s("com.linear"), area, none, none, true, false}, none},
        {"proton header", {s("ch.protonmail.desktop"), field, none, none, false, false}, s("protonmail-header")},
        {"proton composer in any app", {s("com.google.Chrome"), field, none, s("to-composer-17"), false, false}, s("protonmail-header")},
        {"subject composer", {none, field, none, s("subject-composer-x"), false, false}, s("protonmail-header")},
        {"prefix is case-sensitive", {none, field, none, s("TO-COMPOSER-17"), false, false}, none},
        {"composer prefix on multi-line", {none, field, none, s("to-composer-1"), true, false}, none},
        {"slack inline image", {s("com.tinyspeck.slackmacgap"), area, none, none, true, true}, s("inline-emoji")},
        {"image elsewhere", {s("com.example.Chat"), area, none, none, true, true}, none},
        {"raycast", {s("com.raycast.macos"), area, none, none, true, false}, s("raycast-overlay-panel")},
        {"first rule wins", {s("com.apple.mail"), field, s("Mail.ccField"), s("to-composer-1"), false, false}, s("mail-header")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.signature.hardSuppressionReason(), c.reason) << c.name;
    EXPECT_EQ(FieldSignature::rules().size(), 6u);
}

TEST(AccessibilityFieldClassifier, NonEditableWebRoot)
{
    qb::base::ManualMainLoop loop;
    qb::platform::sim::SimulatedDesktop desk(loop);
    auto& app = desk.addApplication(QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"));
    auto& window = desk.addWindow(app, QStringLiteral("Page"), QRectF(0, 0, 800, 600));
    auto& a1 = desk.addElement(window, nullptr, QStringLiteral("AXGroup"));
    auto& a2 = desk.addElement(window, &a1, QStringLiteral("AXGroup"));
    auto& a3 = desk.addElement(window, &a2, QStringLiteral("AXGroup"));
    auto& page = desk.addElement(window, &a3, QStringLiteral("AXWebArea"));
    const QString webArea = QStringLiteral("AXWebArea");
    const auto ref = desk.elementRef(page);
    auto& ax = desk.accessibility();
    const auto safari = s("com.apple.Safari");

    EXPECT_TRUE(isNonEditableWebRoot(ax, ref, webArea, safari));
    const qb::platform::AccessibilityDictionary editable{
        {QStringLiteral("AXEditableAncestor"), qb::platform::AccessibilityValue(desk.elementRef(a2))}};
    window.element->extraAttributes = editable;
    EXPECT_TRUE(isNonEditableWebRoot(ax, ref, webArea, safari)); // above the great-grandparent: out of reach
    a1.extraAttributes = editable;
    EXPECT_FALSE(isNonEditableWebRoot(ax, ref, webArea, safari)); // the great-grandparent is within reach
    EXPECT_FALSE(isNonEditableWebRoot(ax, ref, webArea, s("com.apple.mail"))); // a compose surface
    EXPECT_FALSE(isNonEditableWebRoot(ax, ref, QStringLiteral("AXTextArea"), safari));
}
