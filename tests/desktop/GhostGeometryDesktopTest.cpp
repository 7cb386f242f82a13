// The ghost's size against the field's own text on the private desktop: the font size read over
// AT-SPI2, turned into the overlay's font and laid out by the ghost's own view (the program's
// code, not a copy of it), is as wide as the field's text as the application lays it out (its
// character extents, or for GTK 4 its own cursor), for the project's Qt 6, GTK 3 and GTK 4 fields
// and for a Qt 5 editor from Debian, whose points follow the screen's resolution (Xvfb's 100 per
// inch). And the ghost the program itself draws, with the engine composed as the program composes
// it (only the completion source answers with the test's text), in Qt and GTK 3 fields and editors:
// after "Hello world" its layout is as wide as the field's own cursor says the accepted text is,
// and on the X server its ink covers the columns the accepted text's ink covers once Tab put it in
// the field.
#include "AutoCompleteCore/fonts/FontService.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Platform/AccessibilityTypes.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "EngineOnDesktop.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextLayout>

#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <unistd.h>

using namespace qb::platform;
using qb::test::DesktopProcess;
using qb::test::DesktopSession;

namespace {

const QString kText = QStringLiteral("Hello world, quick brown fox");

QString attr(const char* name) { return QString::fromLatin1(name); }

struct FieldFont {
    QString family;
    double pixels = 0;
};

// The font of the field's first character as the engine reads it: family and size in logical
// pixels from the "AXFont" dictionary.
std::optional<FieldFont> fieldFont(Accessibility& ax, const AccessibilityElement& field)
{
    auto v = ax.parameterizedAttributeValue(field, attr("AXAttributedStringForRange"), AccessibilityValue(TextRange{0, 1}));
    const auto* s = v ? v->toAttributedString() : nullptr;
    const auto* a = s ? s->attributesAt(0) : nullptr;
    const auto* font = a ? findIn(*a, attr("AXFont")) : nullptr;
    const auto* family = font ? font->find(attr("AXFontFamily")) : nullptr;
    const auto* size = font ? font->find(attr("AXFontSize")) : nullptr;
    if (!family || !family->toString() || !size || !size->toNumber())
        return std::nullopt;
    return FieldFont{*family->toString(), *size->toNumber()};
}

// The width of `text` as the ghost's view lays it out on one line, in the font the program makes
// of the family at that size.
double ghostWidth(const FieldFont& f, const QString& text)
{
    qb::core::GhostTextView view;
    view.currentFont = qb::core::fontAtGeometrySize(f.family, f.pixels);
    view.currentText = text;
    view.updateTextStorage();
    return view.unwrappedWidth();
}

// The focused text element of the application with this pid, once it reports one holding kText.
std::optional<AccessibilityElement> focusedTextOf(DesktopSession& s, int pid)
{
    Accessibility& ax = s.accessibility();
    std::optional<AccessibilityElement> found;
    s.waitFor([&] {
        auto v = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
        if (!v || !v->toElement() || v->toElement()->pid() != pid)
            return false;
        auto value = ax.attributeValue(*v->toElement(), attr("AXValue"));
        if (!value || !value->toString() || !value->toString()->startsWith(kText))
            return false;
        found = *v->toElement();
        return true;
    }, 30);
    return found;
}

// Reads the fields over the session's own AT-SPI2 connection; where an engine test of this process
// took the connection, the test runs in a process of its own.
class GhostGeometryDesktop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        if (!DesktopSession::leaveAccessibilityToCodeUnderTest())
            return;
        ranElsewhere = true;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + QString::fromLatin1(info->test_suite_name())
                                                           + QLatin1Char('.') + QString::fromLatin1(info->name())});
        EXPECT_TRUE(child.waitForFinished(120000)) << "the test's own process did not end";
        EXPECT_EQ(child.exitCode(), 0) << info->name() << " failed in its own process";
    }
    static DesktopSession& s() { return DesktopSession::shared(); }
    bool ranElsewhere = false;
};

TEST_P(GhostGeometryDesktop, TheGhostIsAsWideAsTheFieldsOwnText)
{
    if (ranElsewhere)
        return;
    const QString which = QString::fromLatin1(GetParam());
    std::unique_ptr<DesktopProcess> editor;
    QTemporaryDir dir;
    int pid = 0;
    if (which == QLatin1String("featherpad")) {
        ASSERT_EQ(::access("/usr/bin/featherpad", X_OK), 0) << "featherpad is missing (run scripts/bootstrap)";
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("note.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((kText + QLatin1Char('\n')).toUtf8());
        file.close();
        QString error;
        editor = DesktopProcess::start({QStringLiteral("/usr/bin/featherpad"), file.fileName()},
                                       {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("QT_ACCESSIBILITY=1"),
                                        QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"), QStringLiteral("QT_SCALE_FACTOR=1")},
                                       false, -1, &error);
        ASSERT_TRUE(editor) << error.toStdString();
        pid = int(editor->pid());
    } else {
        auto& app = which == QLatin1String("qt") ? s().qtApp() : which == QLatin1String("gtk4") ? s().gtk4App() : s().gtkApp();
        ASSERT_TRUE(app.setText(QStringLiteral("multi"), kText));
        ASSERT_TRUE(app.focus(QStringLiteral("multi")));
        pid = app.pid();
    }
    const auto field = focusedTextOf(s(), pid);
    ASSERT_TRUE(field) << "no focused field holding the text in " << GetParam();
    Accessibility& ax = s().accessibility();
    const auto font = fieldFont(ax, *field);
    ASSERT_TRUE(font) << "no font read";
    std::optional<QRectF> drawn;
    if (which == QLatin1String("gtk4")) {
        // GTK 4 gives no character extents; its own cursor at both ends of the text measures it.
        auto& app = s().gtk4App();
        const auto cursorX = [&](int offset) {
            EXPECT_TRUE(app.setCursor(QStringLiteral("multi"), offset));
            const QStringList c = app.command(QStringLiteral("caret multi")).value_or(QString()).split(u' ');
            return c.size() == 5 ? c[1].toDouble() : qQNaN();
        };
        const double from = cursorX(0);
        const double to = cursorX(int(kText.size()));
        if (std::isfinite(from) && std::isfinite(to))
            drawn = QRectF(from, 0, to - from, 1);
    } else {
        auto bounds = ax.parameterizedAttributeValue(*field, attr("AXBoundsForRange"),
                                                     AccessibilityValue(TextRange{0, qint64(kText.size())}));
        drawn = bounds ? bounds->toRect() : std::nullopt;
    }
    ASSERT_TRUE(drawn && drawn->width() > 0) << "no extents for the text";
    const double ghost = ghostWidth(*font, kText);
    std::printf("[ measured ] %s: %s %.2f px, field text %.1f px wide, ghost %.1f px (x%.3f)\n", GetParam(),
                qPrintable(font->family), font->pixels, drawn->width(), ghost, ghost / drawn->width());
    // Hinting moves the toolkit's glyphs by fractions of a pixel; points drawn at 96 per inch
    // where the toolkit draws them at 100 are 4 % narrow, pixels taken for points 33 % wide.
    EXPECT_NEAR(ghost / drawn->width(), 1.0, 0.025) << "the ghost is drawn at another size than the field's text";
    if (editor)
        editor->stop();
}

INSTANTIATE_TEST_SUITE_P(Fields, GhostGeometryDesktop, ::testing::Values("qt", "gtk", "gtk4", "featherpad"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::FieldsApp;
using test::kWait;

const QString kMulti = QStringLiteral("multi");
const QString kTyped = QStringLiteral("Hello world");
const QString kOffered = QStringLiteral(", quick brown fox");

class GhostGeometryEngineDesktop : public test::EngineOnDesktop, public ::testing::WithParamInterface<const char*> {
protected:
    GhostGeometryEngineDesktop()
    {
        ownProcessSeconds = test::kModelWait * 3;
        homeIncludesHOME = false;
        offer->offered = kOffered;
    }
    void TearDown() override
    {
        test::EngineOnDesktop::TearDown();
        if (editor)
            editor->stop();
    }

    const core::GhostTextView* ghost() const { return engine().inlineOverlay().viewController()->ghostTextView(); }
    bool ghostShown() const
    {
        return engine().inlineOverlay().isVisible() && ghost()->currentText == kOffered && suggestion() == kOffered;
    }

    std::unique_ptr<DesktopProcess> editor;
    QTemporaryDir dir;
};

TEST_P(GhostGeometryEngineDesktop, TheProgramsGhostIsAsWideAsTheTextItLandsAs)
{
    if (ranElsewhere)
        return;
    const QString which = QString::fromLatin1(GetParam());
    FieldsApp* app = nullptr;
    int pid = 0;
    if (which == QLatin1String("featherpad")) {
        ASSERT_EQ(::access("/usr/bin/featherpad", X_OK), 0) << "featherpad is missing (run scripts/bootstrap)";
        ASSERT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("note.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        QString error;
        editor = DesktopProcess::start({QStringLiteral("/usr/bin/featherpad"), file.fileName()},
                                       {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("QT_ACCESSIBILITY=1"),
                                        QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"), QStringLiteral("QT_SCALE_FACTOR=1")},
                                       false, -1, &error);
        ASSERT_TRUE(editor) << error.toStdString();
        pid = int(editor->pid());
        ASSERT_TRUE(s().waitFor([&] { return !test::realapps::windowOf(pid).isEmpty(); }, 60)) << "no featherpad window";
    } else if (which == QLatin1String("mousepad")) {
        // GTK 3's editor from Debian, started as the real-applications table starts it.
        ASSERT_EQ(::access("/usr/bin/mousepad", X_OK), 0) << "mousepad is missing (run scripts/bootstrap)";
        ASSERT_TRUE(dir.isValid());
        const test::realapps::RealApp mousepad{"mousepad", "/usr/bin/mousepad", test::realapps::Target::document, 60};
        QString error;
        const auto recipe = test::realapps::launchRecipe(mousepad, dir.path(), &error);
        ASSERT_TRUE(recipe) << error.toStdString();
        editor = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error);
        ASSERT_TRUE(editor) << error.toStdString();
        pid = int(editor->pid());
        ASSERT_TRUE(s().waitFor([&] { return !test::realapps::windowOf(pid).isEmpty(); }, 60)) << "no mousepad window";
    } else {
        app = which == QLatin1String("qt") ? &s().qtApp() : which == QLatin1String("gtk4") ? &s().gtk4App() : &s().gtkApp();
        ASSERT_TRUE(app->setText(kMulti, QString()));
        pid = app->pid();
    }
    ASSERT_NO_FATAL_FAILURE(compose());
    const auto watched = [&] {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == pid && service->hasCurrentTextField() && fieldText();
    };
    if (app) {
        ASSERT_TRUE(app->focus(kMulti));
    }
    // An editor may still move or resize its window after mapping it, so a click may miss its
    // text: the click is made again, at the window's centre as it is then, until the engine
    // watches the field (at most once a second, so no two clicks make a double click).
    QElapsedTimer sinceClick;
    ASSERT_TRUE(s().waitFor([&] {
        if (watched())
            return true;
        if (!app && (!sinceClick.isValid() || sinceClick.elapsed() > 1000)) {
            test::realapps::clickAt(test::realapps::windowOf(pid).center());
            sinceClick.start();
        }
        return false;
    }, 60)) << "the engine never watched the field in " << GetParam();
    s().typeAsUser(kTyped);
    ASSERT_TRUE(s().waitFor([&] { return fieldText() == kTyped; }, kWait)) << fieldText().value_or(QString()).toStdString();
    ASSERT_TRUE(s().waitFor([&] { return ghostShown(); }, kWait)) << "no ghost in " << GetParam();

    // The ghost as the program lays it out, and as the X server shows its window.
    const double laidOut = ghost()->unwrappedWidth();
    const auto* window = engine().inlineOverlay().overlayWindow();
    const QRect panel = window->geometry();
    const double caretX = panel.left() + ghost()->currentFirstLineIndent;
    // The ghost's own rows, from just after the caret to a little past the ghost's end.
    const QRect columns(int(caretX) + 2, panel.top(), int(laidOut * 1.2), panel.height());
    // Once its fade-in has ended and the screen shows the same ink twice in a row.
    QRect ghostInk, previousInk;
    s().waitFor([&] {
        if (window->alpha() < 1.0 || !ghostShown())
            return false;
        previousInk = std::exchange(ghostInk, test::inkIn(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), columns));
        return !ghostInk.isNull() && ghostInk == previousInk;
    }, kWait);
    ASSERT_FALSE(ghostInk.isNull()) << "no ghost drawn on the screen";

    // Accepted: the same text as the application draws it, in the same columns.
    offer->offered = QString();
    s().pressKeyAsUser(XK_Tab);
    ASSERT_TRUE(s().waitFor([&] { return fieldText() == kTyped + kOffered; }, kWait)) << fieldText().value_or(QString()).toStdString();
    ASSERT_TRUE(s().waitFor([&] { return !engine().inlineOverlay().isVisible(); }, kWait));
    // Once the application has drawn again the area the ghost's window left.
    QRect landedInk;
    s().waitFor([&] {
        landedInk = test::inkIn(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), columns);
        return !landedInk.isNull() && std::abs(landedInk.left() - ghostInk.left()) <= 2;
    }, kWait);
    ASSERT_FALSE(landedInk.isNull()) << "the accepted text is not drawn after the caret";
    std::printf("[ measured ] %s: ghost laid out %.1f px, its ink x %d..%d, the landed text's x %d..%d\n", GetParam(), laidOut,
                ghostInk.left(), ghostInk.right(), landedInk.left(), landedInk.right());
    // The application's caret after the text may add a column or two at the right.
    EXPECT_NEAR(ghostInk.left(), landedInk.left(), 2) << "the ghost does not start where the text lands";
    EXPECT_NEAR(double(ghostInk.width()) / landedInk.width(), 1.0, 0.03) << "the ghost is drawn at another size than the field's text";
    if (app) {
        // The toolkit's own cursor before and after the accepted text measures it.
        const auto cursorX = [&](int offset) {
            EXPECT_TRUE(app->setCursor(kMulti, offset));
            const QStringList c = app->command(QStringLiteral("caret ") + kMulti).value_or(QString()).split(u' ');
            return c.size() == 5 ? c[1].toDouble() : qQNaN();
        };
        const double drawn = cursorX(int((kTyped + kOffered).size())) - cursorX(int(kTyped.size()));
        ASSERT_TRUE(std::isfinite(drawn) && drawn > 0);
        // Hinting moves the toolkit's glyphs by fractions of a pixel; points drawn at 96 per inch
        // where the toolkit draws them at 100 are 4 % narrow, pixels taken for points 33 % wide.
        EXPECT_NEAR(laidOut / drawn, 1.0, 0.025) << "the ghost is laid out at another size than the field's text";
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, GhostGeometryEngineDesktop, ::testing::Values("qt", "featherpad", "mousepad"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace qb::app
