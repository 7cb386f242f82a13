#include "AutoCompleteCore/overlay/BubbleAppearance.h"
#include "AutoCompleteCore/overlay/BubbleOverlayViewController.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPalette>

#include <mutex>
#include <string>

using namespace qb::core;
using Controller = BubbleOverlayViewController;

TEST(BubbleViewController, TrimsTrailingWhitespaceByCharacter)
{
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {QStringLiteral("abc \n\t"), QStringLiteral("abc")},
        {QStringLiteral("  abc"), QStringLiteral("  abc")},
        {QStringLiteral("a b c"), QStringLiteral("a b c")},
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
        {QStringLiteral("a\u2028"), QStringLiteral("a")},
        {QStringLiteral("a\u00A0"), QStringLiteral("a")},     // a no-break space is whitespace
        {QStringLiteral("a\r\n\r\n"), QStringLiteral("a")},
        {QStringLiteral("a \u0301"), QStringLiteral("a")},     // one character that begins with a space
        {QStringLiteral("caf\u00E9"), QStringLiteral("caf\u00E9")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Controller::trimmedTrailingWhitespace(c.in), c.out) << c.in.toStdString();
}

TEST(BubbleViewController, ScrollIndicatorFrames)
{
    using M = BubbleMirrorViewportMetrics;
    const QRectF mirror(30, 30, 340, 102);
    struct Case {
        const char* name;
        std::optional<M> metrics;
        std::optional<QRectF> frame;
    };
    const Case cases[] = {
        // Half the text visible, scrolled half way: 51 tall, its top 25.5 below the text's top.
        {"half way", M{51, 102, 204, 102}, QRectF(374, 55.5, 3, 51)},
        {"at the start", M{0, 102, 204, 102}, QRectF(374, 30, 3, 51)},
        {"at the end", M{102, 102, 204, 102}, QRectF(374, 81, 3, 51)},
        // 2000 pt of text in a 102 pt viewport: 20 pt, not 5.2.
        {"long text", M{0, 1898, 2000, 102}, QRectF(374, 30, 3, 20)},
        {"fits", M{0, 0.5, 102.5, 102}, std::nullopt},
        {"nothing known", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Controller::scrollIndicatorFrame(mirror, c.metrics), c.frame) << c.name;
}

TEST(BubbleAppearance, LookPerSchemeAndReduceTransparency)
{
    const BubbleLook light = bubbleLook(BubbleScheme::light, false);
    EXPECT_TRUE(light.backdropActive);
    EXPECT_EQ(light.backdropBackground.alphaF(), 0);
    EXPECT_EQ(light.backdropBorderWidth, 0);
    EXPECT_FALSE(light.tintHidden);
    EXPECT_EQ(light.tint, QColor::fromRgbF(0.95f, 0.95f, 0.95f, 0.6f));
    EXPECT_EQ(light.tintBorderColor, QColor::fromRgbF(1, 1, 1, 0.5f));
    EXPECT_EQ(light.ringColor, QColor::fromRgbF(0, 0, 0, 0.14f));
    EXPECT_EQ(light.scrollIndicator, QColor::fromRgbF(0, 0, 0, 0.3f));
    EXPECT_EQ(light.shadowViewBackground, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.15f));
    EXPECT_EQ(light.shadowOpacity, 0.2f);
    EXPECT_EQ(light.shadowRadius, 18);

    const BubbleLook dark = bubbleLook(BubbleScheme::dark, true);
    EXPECT_FALSE(dark.backdropActive);
    EXPECT_EQ(dark.backdropBackground, QColor::fromRgbF(0, 0, 0, 1));
    EXPECT_EQ(dark.backdropBorderWidth, 1);
    EXPECT_EQ(dark.backdropBorderColor, QColor::fromRgbF(1, 1, 1, 0.7f));
    EXPECT_TRUE(dark.tintHidden);
    EXPECT_TRUE(dark.ringHidden);
    EXPECT_EQ(dark.scrollIndicator, QColor::fromRgbF(1, 1, 1, 0.35f));
    EXPECT_EQ(dark.shadowViewBackground, QColor::fromRgbF(0, 0, 0, 0.9f));
    EXPECT_EQ(dark.shadowOpacity, 0.28f);
    EXPECT_EQ(dark.shadowRadius, 16);
    // Text is light on dark and dark on light.
    EXPECT_GT(dark.label.lightnessF(), 0.9);
    EXPECT_LT(light.label.lightnessF(), 0.1);

    QPalette day;
    day.setColor(QPalette::Window, Qt::white);
    day.setColor(QPalette::WindowText, Qt::black);
    QPalette night;
    night.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    night.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    EXPECT_EQ(schemeFromPalette(day), BubbleScheme::light);
    EXPECT_EQ(schemeFromPalette(night), BubbleScheme::dark);
}

namespace {

std::mutex g_logMutex;
std::string g_log;

void captureLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_logMutex);
    g_log += utf8.toStdString();
}

struct BubbleControllerFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    Controller controller{loop};
    QPalette savedPalette = QApplication::palette();

    BubbleMirrorTextView& mirror() { return *controller.mirrorTextView(); }
    static QString lines(int count)
    {
        QStringList l;
        for (int i = 1; i <= count; ++i)
            l << QStringLiteral("line %1").arg(i);
        return l.join(u'\n');
    }
    void TearDown() override { QApplication::setPalette(savedPalette); }
};

} // namespace

TEST_F(BubbleControllerFixture, LayoutIsExactlyAsWideAsTheFieldAndCachedUntilSomethingChanges)
{
    const QSizeF size = controller.updateMirror(QStringLiteral("hello"), QStringLiteral(" world"), QString(), 400);
    EXPECT_EQ(size.width(), 400);
    EXPECT_EQ(controller.maxTextWidth(), 340);
    EXPECT_EQ(size.height(), mirror().viewportHeight() + 60);
    EXPECT_EQ(controller.view()->size(), QSize(400, int(size.height())));
    EXPECT_TRUE(mirror().blinkActive());

    const int renders = mirror().renderCount();
    EXPECT_EQ(controller.updateMirror(QStringLiteral("hello"), QStringLiteral(" world"), QString(), 400), size);
    EXPECT_EQ(mirror().renderCount(), renders);
    controller.updateMirror(QStringLiteral("hello"), QStringLiteral(" world"), QString(), 400.5);
    EXPECT_EQ(mirror().renderCount(), renders + 1);

    controller.applyTextAppearance(QColor(Qt::red), true); // renders the cached texts at once
    EXPECT_EQ(mirror().renderCount(), renders + 2);
    controller.updateMirror(QStringLiteral("hello"), QStringLiteral(" world"), QString(), 400.5);
    EXPECT_EQ(mirror().renderCount(), renders + 3);

    controller.resetContent();
    EXPECT_FALSE(mirror().blinkActive());
    EXPECT_FALSE(mirror().caretContentRect());
    controller.updateMirror(QStringLiteral("hello"), QStringLiteral(" world"), QString(), 400.5);
    EXPECT_EQ(mirror().renderCount(), renders + 5); // the reset's empty render, then a full layout

    // Taller than six lines: six line heights, the rest scrolls.
    const QSizeF tall = controller.updateMirror(lines(20), QString(), QString(), 400);
    EXPECT_EQ(tall.height(), 6 * Controller::lineHeight(controller.bubbleFont()) + 60);

    // Nothing to show: the blink stops and the caret hides.
    controller.updateMirror(QString(), QString(), QString(), 400);
    EXPECT_FALSE(mirror().blinkActive());
    EXPECT_TRUE(mirror().caretView()->isHidden());
}

// A monospace field is mirrored in its own monospace face, at the bubble's size; without a
// family the system face is used.
TEST_F(BubbleControllerFixture, TheMirrorDrawsInTheFieldsFace)
{
    const QString narrow = QStringLiteral("iiiiiiii");
    const auto caretX = [&] {
        controller.updateMirror(narrow, QStringLiteral(" ghost"), QString(), 400);
        return mirror().caretContentRect().value_or(QRectF()).x();
    };
    const double system = caretX();
    controller.setFieldFamily(QStringLiteral("DejaVu Sans Mono"));
    EXPECT_TRUE(QFontInfo(controller.bubbleFont()).fixedPitch());
    EXPECT_EQ(QFontInfo(controller.bubbleFont()).pixelSize(), int(Controller::kFontSize));
    const double mono = caretX();
    EXPECT_NEAR(mono, 8 * QFontMetricsF(controller.bubbleFont()).horizontalAdvance(QLatin1Char('M')), 1)
        << "the mirror was not laid out again in the field's face";
    EXPECT_GT(mono, system + 8);
    controller.setFieldFamily(std::nullopt);
    EXPECT_FALSE(QFontInfo(controller.bubbleFont()).fixedPitch());
    EXPECT_NEAR(caretX(), system, 0.01);
}

TEST_F(BubbleControllerFixture, TextBeforeGhostAndAfterAreDrawnInTheirOwnColours)
{
    controller.applyTextAppearance(QColor(0, 255, 0), false);
    controller.updateMirror(QStringLiteral("aaaa"), QStringLiteral("bbbb"), QStringLiteral("cccc"), 400);
    const QFontMetricsF fm(controller.bubbleFont());
    const double ghostStart = Controller::kTextInset + mirror().caretContentRect()->x();
    const double ghostEnd = Controller::kTextInset + fm.horizontalAdvance(QStringLiteral("aaaabbbb"));
    const double afterEnd = Controller::kTextInset + fm.horizontalAdvance(QStringLiteral("aaaabbbbcccc"));
    mirror().setBlinkActive(false);
    mirror().caretView()->hide();

    QImage image(controller.view()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    controller.view()->render(&image);
    int greenInside = 0, greenOutside = 0, darkBefore = 0, darkInGhost = 0, darkAfter = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const bool green = c.green() > c.red() + 60 && c.green() > c.blue() + 60;
            const bool dark = c.red() < 100 && c.green() < 100 && c.blue() < 100;
            const bool inGhost = x >= ghostStart - 1 && x <= ghostEnd + 1;
            if (green)
                ++(inGhost ? greenInside : greenOutside);
            if (dark) {
                if (x < ghostStart - 1)
                    ++darkBefore;
                else if (inGhost)
                    ++darkInGhost;
                else if (x <= afterEnd + 1)
                    ++darkAfter;
            }
        }
    EXPECT_GT(greenInside, 20);
    EXPECT_EQ(greenOutside, 0);
    EXPECT_GT(darkBefore, 20);
    EXPECT_GT(darkAfter, 20);
    EXPECT_LT(darkInGhost, 5); // at most the antialiased seams
}

TEST_F(BubbleControllerFixture, ScrollIndicatorShowsWhileScrollingAndFades)
{
    controller.updateMirror(lines(20), QString(), QString(), 400);
    BubbleScrollIndicator* indicator = controller.scrollIndicatorView();
    // Following the caret to the end is a scroll: the indicator shows, its bottom at the text's.
    EXPECT_FALSE(indicator->isHidden());
    EXPECT_EQ(indicator->alpha(), 1);
    const QRectF text = QRectF(mirror().geometry());
    EXPECT_DOUBLE_EQ(indicator->frame().bottom(), text.bottom());
    EXPECT_DOUBLE_EQ(indicator->frame().left(), text.right() + 4);

    loop.advance(0.89);
    EXPECT_EQ(indicator->alpha(), 1);
    loop.advance(0.02 + 0.35);
    EXPECT_EQ(indicator->alpha(), 0);
    EXPECT_FALSE(indicator->isHidden()); // stays, transparent

    mirror().scrollBy(0.4);
    EXPECT_EQ(indicator->alpha(), 0);
    mirror().scrollBy(0.6); // moved 1 pt since the last report
    EXPECT_EQ(indicator->alpha(), 1);
    loop.advance(0.5);
    mirror().scrollBy(5); // a scroll within 0.9 s restarts the delay
    loop.advance(0.5);
    EXPECT_EQ(indicator->alpha(), 1);
    loop.advance(0.45);
    EXPECT_LT(indicator->alpha(), 1);

    controller.updateMirror(QStringLiteral("short"), QString(), QString(), 400);
    EXPECT_TRUE(indicator->isHidden());
    EXPECT_FALSE(controller.indicatorFadePending());
}

TEST_F(BubbleControllerFixture, BackdropFollowsTheSchemeWhileShownAndLogsOnlyWithDiagnostics)
{
    bool reduce = false;
    controller.reduceTransparency = [&] { return reduce; };
    controller.updateMirror(QStringLiteral("abc"), QStringLiteral("def"), QString(), 400);
    QWidget* root = controller.view();
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->show(); // appears: observes the palette from now on
    EXPECT_EQ(controller.look().scheme, BubbleScheme::light);

    QPalette night;
    night.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    night.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    const int renders = mirror().renderCount();
    QApplication::setPalette(night);
    QCoreApplication::sendPostedEvents(); // the toolkit's change notices
    EXPECT_EQ(controller.look().scheme, BubbleScheme::light); // on the next turn of the loop
    loop.runUntilIdle();
    EXPECT_EQ(controller.look().scheme, BubbleScheme::dark);
    EXPECT_EQ(controller.backdropView()->look(), controller.look());
    EXPECT_GT(mirror().renderCount(), renders); // text re-rendered in the new label colour

    root->hide();
    QApplication::setPalette(savedPalette);
    QCoreApplication::sendPostedEvents();
    loop.runUntilIdle();
    EXPECT_EQ(controller.look().scheme, BubbleScheme::dark); // not followed while hidden

    {
        std::lock_guard lock(g_logMutex);
        g_log.clear();
    }
    qb::base::Logger::setSinkForTesting(&captureLog);
    reduce = true;
    root->show(); // applies the current scheme as it appears; diagnostics off: nothing logged
    EXPECT_EQ(controller.look().scheme, BubbleScheme::light);
    EXPECT_TRUE(controller.look().reduceTransparency);
    qb::base::Logger::debugEnabled = true;
    controller.applyBackdrop();
    qb::base::Logger::debugEnabled = false;
    qb::base::Logger::setSinkForTesting(nullptr);
    std::lock_guard lock(g_logMutex);
    EXPECT_EQ(g_log.find("[BUBBLE]"), g_log.rfind("[BUBBLE]")); // exactly one line
    EXPECT_NE(g_log.find("[BUBBLE] backdrop=visual-effect glassAvailable=false reduceTransparency=true scheme=pinned-light"),
              std::string::npos);
    root->hide();
}
