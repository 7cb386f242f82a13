// Real applications' own ways over AT-SPI2, read through the backend on the private desktop:
// LibreOffice Writer, whose bridge calls itself GTK but counts offsets in UTF-16 units, with emoji
// earlier in the paragraph; and a Chromium page whose contenteditable element is reported as a
// section and whose chat input's placeholder and DOM id are object attributes.
#include "Platform/linux/AccessibilitySwitch.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

using namespace qb::platform;
using qb::test::DesktopProcess;
using qb::test::DesktopSession;

namespace {

constexpr double kStartWait = 90;

QString attr(const char* name) { return QString::fromLatin1(name); }

// Three emoji before the words; the caret is put after the "x".
const QString kParagraph = QStringLiteral("a\U0001F600b\U0001F600c\U0001F600 xyz");
const qint64 kAfterX = kParagraph.indexOf(QLatin1Char('x')) + 1; // in UTF-16 units

class RealAppUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (app)
            app->stop();
    }
    static DesktopSession& s() { return DesktopSession::shared(); }
    Accessibility& ax() { return s().accessibility(); }

    void launch(const QStringList& argv, const QStringList& environment)
    {
        ASSERT_EQ(::access(argv.front().toLocal8Bit().constData(), X_OK), 0) << argv.front().toStdString()
                                                                             << " is missing (run scripts/bootstrap)";
        QString error;
        app = DesktopProcess::start(argv, environment, false, -1, &error);
        ASSERT_TRUE(app) << error.toStdString();
    }

    QString file(const QString& name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }

    // The element with the focus, once it belongs to the application and has the role.
    AccessibilityElement focusedWithRole(const QString& role, double seconds = kStartWait)
    {
        AccessibilityElement found;
        s().waitFor([&] {
            const auto v = ax().attributeValue(ax().systemWideElement(), attr("AXFocusedUIElement"));
            // The program started is a launcher script; the application is in its process group.
            if (!v || !v->toElement() || ::getpgid(v->toElement()->pid().value_or(0)) != app->pid())
                return false;
            const auto r = ax().attributeValue(*v->toElement(), attr("AXRole"));
            if (!r || r->toString() != role)
                return false;
            found = *v->toElement();
            return true;
        }, seconds);
        return found;
    }

    // A click of the first button at `at`, as a user's.
    void click(QPointF at)
    {
        Display* d = XOpenDisplay(s().display().toLatin1().constData());
        ASSERT_TRUE(d);
        XTestFakeMotionEvent(d, -1, int(at.x()), int(at.y()), CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
    }

    // The first element below `root` (depth first, a few levels) whose value is `value`.
    AccessibilityElement findByValue(const AccessibilityElement& root, const QString& value, int depth = 8)
    {
        if (string(root, "AXValue") == value)
            return root;
        if (depth <= 0)
            return {};
        const auto children = ax().attributeValue(root, attr("AXChildren"));
        if (!children || !children->toList())
            return {};
        for (const AccessibilityValue& child : *children->toList())
            if (const auto e = child.toElement())
                if (AccessibilityElement found = findByValue(*e, value, depth - 1); !found.isNull())
                    return found;
        return {};
    }

    std::optional<TextRange> selection(const AccessibilityElement& e)
    {
        const auto v = ax().attributeValue(e, attr("AXSelectedTextRange"));
        return v ? v->toRange() : std::nullopt;
    }
    std::optional<QString> string(const AccessibilityElement& e, const char* name)
    {
        const auto v = ax().attributeValue(e, attr(name));
        return v ? v->toString() : std::nullopt;
    }
    std::optional<QRectF> bounds(const AccessibilityElement& e, TextRange range)
    {
        const auto v = ax().parameterizedAttributeValue(e, attr("AXBoundsForRange"), AccessibilityValue(range));
        return v ? v->toRect() : std::nullopt;
    }

    // Each character's box, read by its UTF-16 range, follows the one before on the line, and the
    // caret after the "x" stands at the x's right edge, where the "y" begins.
    void expectBoxesInReadingOrder(const AccessibilityElement& field, const QString& text)
    {
        std::optional<QRectF> previous;
        for (qint64 i = 0; i < text.size();) {
            const qint64 n = text[i].isHighSurrogate() ? 2 : 1;
            const auto box = bounds(field, TextRange{i, n});
            ASSERT_TRUE(box) << "no box at " << i;
            const auto read = ax().parameterizedAttributeValue(field, attr("AXStringForRange"), AccessibilityValue(TextRange{i, n}));
            EXPECT_EQ(read ? read->toString() : std::nullopt, text.mid(i, n)) << i;
            if (previous) {
                EXPECT_NEAR(box->center().y(), previous->center().y(), 2) << "off the line at " << i;
                EXPECT_GE(box->left(), previous->right() - 2) << "the box at " << i << " overlaps the one before";
            }
            previous = box;
            i += n;
        }
        const auto x = bounds(field, TextRange{kAfterX - 1, 1});
        const auto y = bounds(field, TextRange{kAfterX, 1});
        const auto caret = bounds(field, TextRange{kAfterX, 0});
        ASSERT_TRUE(x && y && caret);
        EXPECT_NEAR(caret->left(), x->right(), 2);
        EXPECT_NEAR(caret->left(), y->left(), 2);
        EXPECT_NEAR(caret->center().y(), y->center().y(), 2);
    }

    // Writer with a document of one paragraph, `text`; the user clicks into it and moves the caret
    // to its end and two characters back.
    AccessibilityElement openInWriter(const QString& text)
    {
        const QString document = file(QStringLiteral("emoji.fodt"), QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>%1</text:p></office:text></office:body></office:document>
)").arg(text).toUtf8());
        launch({QStringLiteral("/usr/bin/soffice"), QStringLiteral("--writer"), QStringLiteral("--norestore"),
                QStringLiteral("--nologo"), QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                document},
               {QStringLiteral("SAL_USE_VCLPLUGIN=gtk3"), QStringLiteral("GDK_BACKEND=x11"), QStringLiteral("NO_AT_BRIDGE="),
                QStringLiteral("GTK_A11Y="), QStringLiteral("GNOME_ACCESSIBILITY=1")});
        AccessibilityElement paragraph;
        s().waitFor([&] {
            const auto window = ax().attributeValue(ax().systemWideElement(), attr("AXFocusedUIElement"));
            if (!window || !window->toElement() || ::getpgid(window->toElement()->pid().value_or(0)) != app->pid())
                return false;
            const auto focusedWindow = ax().attributeValue(*window->toElement(), attr("AXWindow"));
            const AccessibilityElement found = focusedWindow && focusedWindow->toElement()
                                                   ? findByValue(*focusedWindow->toElement(), text, 12)
                                                   : AccessibilityElement();
            const auto box = found.isNull() ? std::nullopt : bounds(found, TextRange{0, 1});
            if (!box)
                return false;
            click(box->center());
            s().pressKeyAsUser(XK_End);
            s().pressKeyAsUser(XK_Left);
            s().pressKeyAsUser(XK_Left);
            paragraph = focusedWithRole(attr("AXTextArea"), 3);
            return !paragraph.isNull();
        }, kStartWait);
        return paragraph;
    }

    QTemporaryDir dir;
    std::unique_ptr<DesktopProcess> app;
};

TEST_F(RealAppUnits, WriterCountsUtf16AfterEmojiForCaretBoxesAndInsertion)
{
    // The caret stands after the "x".
    const AccessibilityElement paragraph = openInWriter(kParagraph);
    ASSERT_FALSE(paragraph.isNull()) << "Writer's paragraph never had the focus";
    EXPECT_EQ(string(paragraph, "AXValue"), kParagraph);
    EXPECT_EQ(ax().attributeValue(paragraph, attr("AXNumberOfCharacters"))->toInteger(), kParagraph.size());
    // Writer, still settling after its start on a loaded machine, can take well over 10 s to report it.
    ASSERT_TRUE(s().waitFor([&] { return selection(paragraph) == TextRange{kAfterX, 0}; }, 30))
        << "the caret after the x read as " << selection(paragraph).value_or(TextRange{-1, -1}).location;
    expectBoxesInReadingOrder(paragraph, kParagraph);

    // Selecting the last emoji through the interface selects exactly it; an insertion with an
    // emoji and accents lands whole at the caret, and the caret ends after it.
    const qint64 lastEmoji = kParagraph.lastIndexOf(QStringLiteral("\U0001F600"));
    ASSERT_TRUE(ax().setAttributeValue(paragraph, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{lastEmoji, 2})));
    ASSERT_TRUE(s().waitFor([&] { return selection(paragraph) == TextRange{lastEmoji, 2}; }, 10));
    EXPECT_EQ(string(paragraph, "AXSelectedText"), QStringLiteral("\U0001F600"));
    ASSERT_TRUE(ax().setAttributeValue(paragraph, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{kAfterX, 0})));
    ASSERT_TRUE(s().waitFor([&] { return selection(paragraph) == TextRange{kAfterX, 0}; }, 10));
    const QString inserted = QStringLiteral(" \U0001F44D caf\u00E9 ");
    ASSERT_TRUE(ax().setAttributeValue(paragraph, attr("AXSelectedText"), AccessibilityValue(inserted)));
    QString expected = kParagraph;
    expected.insert(kAfterX, inserted);
    EXPECT_TRUE(s().waitFor([&] { return string(paragraph, "AXValue") == expected; }, 10))
        << string(paragraph, "AXValue").value_or(QStringLiteral("<unreadable>")).toStdString();
    EXPECT_TRUE(s().waitFor([&] { return selection(paragraph) == TextRange{kAfterX + inserted.size(), 0}; }, 10));
}

// A paragraph with nothing outside the Basic Multilingual Plane does not tell Writer's unit; the
// first emoji it is given does, and the caret after that insertion counts in it.
TEST_F(RealAppUnits, WriterPlacesTheCaretAfterTheFirstEmojiItIsGiven)
{
    const QString plain = QStringLiteral("And so xyz");
    const AccessibilityElement paragraph = openInWriter(plain);
    ASSERT_FALSE(paragraph.isNull()) << "Writer's paragraph never had the focus";
    const qint64 afterX = plain.indexOf(QLatin1Char('x')) + 1;
    ASSERT_TRUE(s().waitFor([&] { return selection(paragraph) == TextRange{afterX, 0}; }, 10));
    EXPECT_EQ(string(paragraph, "AXValue"), plain);
    const QString inserted = QStringLiteral(" \U0001F642 and \U0001F389");
    ASSERT_TRUE(ax().setAttributeValue(paragraph, attr("AXSelectedText"), AccessibilityValue(inserted)));
    QString expected = plain;
    expected.insert(afterX, inserted);
    EXPECT_TRUE(s().waitFor([&] { return string(paragraph, "AXValue") == expected; }, 10))
        << string(paragraph, "AXValue").value_or(QStringLiteral("<unreadable>")).toStdString();
    EXPECT_TRUE(s().waitFor([&] { return selection(paragraph) == TextRange{afterX + inserted.size(), 0}; }, 10))
        << "the caret at " << selection(paragraph).value_or(TextRange{-1, -1}).location;
}

// Writer answers -1 for the caret of a paragraph the caret is not in (as it does while an edit is
// under way): that paragraph has no caret to read, not one at its start, and a write of text at its
// caret puts nothing into it and leaves the caret where the user has it.
TEST_F(RealAppUnits, WriterParagraphWithoutTheCaretHasNoCaretToReadOrToWriteAt)
{
    const AccessibilityElement first = openInWriter(kParagraph);
    ASSERT_FALSE(first.isNull()) << "Writer's paragraph never had the focus";
    ASSERT_TRUE(s().waitFor([&] { return selection(first) == TextRange{kAfterX, 0}; }, 30));
    s().pressKeyAsUser(XK_Return); // splits the paragraph after the "x"
    AccessibilityElement second;
    ASSERT_TRUE(s().waitFor([&] {
        second = focusedWithRole(attr("AXTextArea"), 1);
        return !second.isNull() && second != first;
    }, 30)) << "the new paragraph never had the focus";
    EXPECT_TRUE(s().waitFor([&] { return !selection(first); }, 10))
        << "the caret of the paragraph it left read as " << selection(first).value_or(TextRange{-1, -1}).location;
    EXPECT_FALSE(ax().setAttributeValue(first, attr("AXSelectedText"), AccessibilityValue(QStringLiteral("zz"))));
    s().pressKeyAsUser(XK_q);
    EXPECT_TRUE(s().waitFor([&] { return string(second, "AXValue") == QStringLiteral("qyz"); }, 10))
        << string(second, "AXValue").value_or(QStringLiteral("<unreadable>")).toStdString();
    EXPECT_EQ(string(first, "AXValue"), kParagraph.left(kAfterX));
}

// A page with a textarea, a contenteditable element, a chat input and a password input; the
// fragment names the element the page focuses, with the caret after the "x".
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fields</title><style>
body { margin: 0; }
textarea, input, div { position: absolute; left: 20px; width: 600px; font: 16px "DejaVu Sans"; }
#story { top: 20px; height: 100px; }
#note { top: 140px; height: 100px; border: 1px solid #888; }
#chat-input { top: 260px; }
#secret { top: 300px; }
</style></head><body>
<textarea id="story"></textarea>
<div id="note" contenteditable="true"></div>
<input id="chat-input" type="text" placeholder="Message&hellip;">
<input id="secret" type="password">
<script>
const text = "a\u{1F600}b\u{1F600}c\u{1F600} xyz";
const at = text.indexOf("x") + 1;
document.getElementById("note").textContent = text;
document.getElementById("story").value = text;
const el = document.getElementById(location.hash.slice(1));
el.focus();
if (el.id === "note") {
  const r = document.createRange();
  r.setStart(el.firstChild, at);
  r.collapse(true);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
} else if (el.id !== "secret") {
  el.setSelectionRange(at, at);
}
</script>
</body></html>
)";

TEST_F(RealAppUnits, ChromiumContentEditableIsATextAreaAndTheChatInputShowsItsPlaceholderAndId)
{
    // Chromium builds its accessibility tree only while the session's switch is on.
    ASSERT_TRUE(a11yswitch::enable(2000));
    const QString page = file(QStringLiteral("fields.html"), kPage);
    struct Case {
        const char* element;
        const char* role;
        const char* subrole; // empty: none
        bool caretAfterX;
        const char* placeholder; // empty: none
    };
    const Case cases[] = {
        {"note", "AXTextArea", "", true, ""},
        {"story", "AXTextArea", "", true, ""},
        {"chat-input", "AXTextField", "", false, "Message\u2026"},
        {"secret", "AXTextField", "AXSecureTextField", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        if (app)
            app->stop();
        launch({QStringLiteral("/usr/bin/chromium"), QStringLiteral("--force-renderer-accessibility"),
                QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"), QStringLiteral("--no-sandbox"),
                QStringLiteral("--disable-gpu"), QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("chromium")),
                QStringLiteral("file://") + page + QLatin1Char('#') + QString::fromLatin1(c.element)},
               {});
        const AccessibilityElement field = focusedWithRole(attr(c.role));
        ASSERT_FALSE(field.isNull()) << "no focused " << c.role;
        const auto subrole = string(field, "AXSubrole");
        EXPECT_EQ(subrole.value_or(QString()), attr(c.subrole));
        if (c.caretAfterX) {
            EXPECT_EQ(string(field, "AXValue"), kParagraph);
            ASSERT_TRUE(s().waitFor([&] { return selection(field) == TextRange{kAfterX, 0}; }, 10));
            expectBoxesInReadingOrder(field, kParagraph);
        }
        // The engine's attribute names: the DOM id of every element of the page, the placeholder
        // where there is one.
        EXPECT_EQ(string(field, "AXDOMIdentifier"), attr(c.element));
        const auto placeholder = ax().attributeValue(field, attr("AXPlaceholderValue"));
        if (*c.placeholder)
            EXPECT_EQ(placeholder ? placeholder->toString() : std::nullopt, QString::fromUtf8(c.placeholder));
        else
            EXPECT_FALSE(placeholder);
    }
}

} // namespace
