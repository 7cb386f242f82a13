// Where the suggestion is drawn in real applications from Debian, with the engine composed as the
// program composes it (engineFactoryOver the Linux desktop the program chooses; only the
// completion source answers with the test's text): a ghost at the caret is drawn on the line where
// the application draws the same text once it is accepted, compared on screen (a capture with the
// ghost, one after Tab, the ink of the same columns in each); a suggestion in the bubble is in a
// bubble whole on the screen whose mirror shows the caret's line with the suggestion on it.
#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "EngineProcessHome.h"
#include "OfferedCompletions.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::OfferingDesktop;
using test::DesktopSession;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

constexpr double kModelWait = 120;
constexpr double kWait = 30;

void logSink(const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

// The rows of ink in `columns` of a screen capture: pixels that differ from the capture's most
// common colour there by at least `contrast` in brightness. Empty when there is none.
struct InkRows {
    int top = -1;
    int bottom = -1; // inclusive
    bool empty() const { return top < 0; }
};
// Runs of inked rows (one row of gap allowed inside a run) in `columns` of a capture: pixels whose
// brightness differs from the most common one there by at least `contrast`.
std::vector<InkRows> inkRuns(const QImage& shot, const QRect& columns, int contrast)
{
    const QRect r = columns.intersected(shot.rect());
    std::vector<int> histogram(256, 0);
    const auto lum = [&](int x, int y) { return qGray(shot.pixel(x, y)); };
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++histogram[std::size_t(lum(x, y))];
    const int background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    std::vector<InkRows> runs;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool inked = false;
        for (int x = r.left(); x <= r.right() && !inked; ++x)
            inked = std::abs(lum(x, y) - background) >= contrast;
        if (!inked)
            continue;
        if (!runs.empty() && y - runs.back().bottom <= 2)
            runs.back().bottom = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

// The run that shares the most rows with `like`, else the nearest to it.
InkRows runLike(const std::vector<InkRows>& runs, const InkRows& like)
{
    InkRows best;
    double bestScore = -1e9;
    for (const InkRows& r : runs) {
        const int shared = std::min(r.bottom, like.bottom) - std::max(r.top, like.top) + 1;
        const double score = shared > 0 ? shared : -std::abs((r.top + r.bottom) / 2.0 - (like.top + like.bottom) / 2.0);
        if (score > bestScore) {
            bestScore = score;
            best = r;
        }
    }
    return best;
}

QRect viewableFrame(unsigned long window)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return {};
    QRect frame;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, Window(window), &a) && a.map_state == IsViewable) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child);
        frame = QRect(x, y, a.width, a.height);
    }
    XCloseDisplay(d);
    return frame;
}

class GhostPlacementDesktop : public ::testing::TestWithParam<RealApp> {
protected:
    void SetUp() override
    {
        ranElsewhere = test::ranInOwnProcess(600);
        if (ranElsewhere)
            return;
        base::Logger::setSinkForTesting(&logSink);
        base::Logger::debugEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model = base::findResource(base::kBundledModelResource).value_or(QString());
        ASSERT_TRUE(QFileInfo(model).isFile()) << "the bundled model is missing from the build tree";
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"});
        ASSERT_TRUE(home->isValid());
    }

    void TearDown() override
    {
        if (ranElsewhere)
            return;
        if (handle) {
            bool drained = false;
            handle->shutdown([&drained] { drained = true; });
            EXPECT_TRUE(s().waitFor([&] { return drained; }, kModelWait)) << "the engine did not drain";
            handle.reset();
        }
        factory = nullptr;
        QCoreApplication::processEvents();
        application.reset();
        home.reset();
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = false;
    }

    static DesktopSession& s() { return DesktopSession::shared(); }
    int pid() const { return application ? int(application->pid()) : 0; }
    core::Engine& engine() const { return handle->engine(); }

    void launch(const RealApp& app)
    {
        ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
        QString error;
        const auto recipe = realapps::launchRecipe(app, home->filePath(QStringLiteral("app")), &error);
        ASSERT_TRUE(recipe) << error.toStdString();
        application = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error);
        ASSERT_TRUE(application) << error.toStdString();
        QRect frame;
        QElapsedTimer unchanged;
        unchanged.start();
        ASSERT_TRUE(s().waitFor([&] {
            const QRect now = realapps::windowOf(pid());
            if (now != frame) {
                frame = now;
                unchanged.restart();
            }
            return !now.isEmpty() && unchanged.elapsed() >= 1000;
        }, app.startSeconds)) << app.name << "'s window never settled";
    }

    void compose()
    {
        factory = engineFactoryOver(s().loop(), [this]() -> DesktopForEnginesChoice {
            auto linux = chooseLinuxDesktop(s().loop());
            if (!linux.desktop)
                return linux;
            return {std::make_shared<OfferingDesktop>(std::move(linux.desktop), offered), QString()};
        });
        EngineCreation creation;
        creation.modelPath = model;
        creation.modelFormat = llm::ModelFormat::chatml;
        creation.insertsSpaceAfterAcceptedWord = false;
        handle = std::dynamic_pointer_cast<CoreEngineHandle>(factory(creation));
        ASSERT_TRUE(handle) << "no engine for this desktop";
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
            << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
    }

    bool watchesFieldOfApp() const
    {
        auto* service = engine().accessibilityService();
        return service && realapps::ofApplication(service->observedPid(), pid()) && service->hasCurrentTextField();
    }
    std::optional<QString> fieldText() const
    {
        if (engine().controller().suggestionController().isInsertingSuggestion())
            return std::nullopt;
        const auto info = engine().accessibilityService()->currentTextFieldInfo();
        return info && info->textContent ? info->textContent : std::nullopt;
    }
    // The focused text of the application as a separate accessibility client in its own process
    // reads it (none when it found no focused text element).
    std::optional<QString> witnessText() const
    {
        QProcess probe;
        probe.start(QStringLiteral(QB_ATSPI_TEXT_PROBE), {QString::number(pid())});
        if (!probe.waitForFinished(int(kWait * 1000)) || probe.exitCode() != 0)
            return std::nullopt;
        const QByteArray line = probe.readAllStandardOutput().trimmed();
        if (!line.startsWith("text "))
            return std::nullopt;
        return QUrl::fromPercentEncoding(line.mid(5));
    }
    // The separate reader finds no focused text element in Writer's document (a paragraph of it
    // holds the focus there); Writer's text is read back by the engine alone.
    static bool witnessed(const RealApp& app) { return !realapps::isWriter(app); }
    // Waits until the witness reads `expected`; what it read last otherwise.
    std::optional<QString> witnessReads(const QString& expected) const
    {
        std::optional<QString> read;
        s().waitFor([&] { return (read = witnessText()) == expected; }, kWait);
        return read;
    }
    QString suggestion() const { return engine().controller().suggestionController().currentSuggestionText(); }
    bool ghostVisible() const
    {
        auto* vc = engine().inlineOverlay().viewController();
        return engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
    }
    bool bubbleVisible() const { return engine().bubbleOverlay().isPanelVisible() && !suggestion().isEmpty(); }

    // Clicks into the document and types `typed` until the offered suggestion is on screen.
    void typeUntilShown(const RealApp& app, const QString& typed)
    {
        realapps::clickAt(realapps::windowOf(pid()).center());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
            << "the engine never watched the document";
        s().typeAsUser(typed);
        ASSERT_TRUE(s().waitFor([&] { return fieldText().value_or(QString()).endsWith(typed); }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
        ASSERT_TRUE(s().waitFor([&] {
            return (ghostVisible() || bubbleVisible()) && suggestion() == *offered
                && !engine().controller().isDebounceArmed();
        }, kWait)) << "the suggestion never showed";
        s().waitFor([] { return false; }, 0.5); // the ghost's fade-in ends
    }

    void placesAndAccepts(bool laterLine);

    // A capture of the screen; with $QB_SHOTS_DIR set it is kept there under `name`.
    static QImage screenShot(const char* name)
    {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (const QByteArray dir = qgetenv("QB_SHOTS_DIR"); !dir.isEmpty())
            shot.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
        return shot;
    }

    bool ranElsewhere = false;
    QString model;
    std::optional<test::TemporaryHome> home;
    std::shared_ptr<QString> offered = std::make_shared<QString>(QStringLiteral(" brown fox"));
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> application;
};

// The suggestion at the end of the document's first line, or (`laterLine`) of its third, below
// a line of text and an empty one.
void GhostPlacementDesktop::placesAndAccepts(bool laterLine)
{
    const RealApp app = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(compose());
    if (laterLine) {
        realapps::clickAt(realapps::windowOf(pid()).center());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
            << "the engine never watched the document";
        s().typeAsUser(QStringLiteral("First line"));
        s().pressKeyAsUser(XK_Return);
        s().pressKeyAsUser(XK_Return);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == QStringLiteral("First line\n\n"); }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
    }
    const QString typed = QStringLiteral("Hello there");
    ASSERT_NO_FATAL_FAILURE(typeUntilShown(app, typed));
    const QString before = *fieldText();

    if (ghostVisible()) {
        const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
        ASSERT_TRUE(panel);
        const QRect ghostFrame = viewableFrame(panel->winId());
        ASSERT_FALSE(ghostFrame.isEmpty()) << "the ghost's window is not on screen";
        const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
        // Past the application's caret (a bar a few pixels wide that blinks) and within the
        // suggestion's leading space.
        const int left = ghostFrame.left() + int(std::ceil(ghost->currentFirstLineIndent)) + 4;
        // The ghost's first word, in the columns it takes: only the ghost is drawn there before
        // the accept, only the application's text after it.
        const QRect columns(left, ghostFrame.top() - 60, 40, ghostFrame.height() + 120);
        const auto ghostRuns = inkRuns(screenShot("ghost"), QRect(left, ghostFrame.top(), 40, ghostFrame.height()), 40);
        ASSERT_FALSE(ghostRuns.empty()) << "no ghost ink next to the caret";
        const InkRows drawnGhost = {ghostRuns.front().top, ghostRuns.back().bottom};
        *offered = QString(); // nothing more to suggest once accepted
        s().pressKeyAsUser(XK_Tab);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == before + QStringLiteral(" brown fox"); }, kWait))
            << "the field has " << fieldText().value_or(QString()).toStdString();
        ASSERT_TRUE(s().waitFor([&] { return !ghostVisible() && !bubbleVisible(); }, kWait));
        // The application's line of text in those columns (an application may draw more there,
        // further off: a tooltip, a ruler), once it has drawn the area the ghost's window left
        // again: no run taller than two lines.
        InkRows landed;
        s().waitFor([&] {
            landed = runLike(inkRuns(screenShot("landed"), columns, 40), drawnGhost);
            return !landed.empty() && landed.bottom - landed.top <= 2 * (ghostFrame.height() + 2);
        }, 5);
        ASSERT_FALSE(landed.empty()) << "the accepted text is not drawn where the ghost was";
        std::printf("[ measured ] %s: ghost ink rows %d..%d, the accepted text's %d..%d\n", app.name, drawnGhost.top,
                    drawnGhost.bottom, landed.top, landed.bottom);
        EXPECT_NEAR(drawnGhost.top, landed.top, 3) << "the ghost is not on the line where its text lands";
        EXPECT_NEAR(drawnGhost.bottom, landed.bottom, 3) << "the ghost is not on the line where its text lands";
        if (witnessed(app)) {
            EXPECT_EQ(witnessReads(before + QStringLiteral(" brown fox")), before + QStringLiteral(" brown fox"))
                << "a separate reader does not find the accepted text";
        }
        return;
    }

    // In the bubble: whole on the screen, as tall as its content, and its mirror shows the
    // caret's line, where the suggestion stands.
    ASSERT_TRUE(bubbleVisible());
    screenShot("bubble");
    const auto* window = engine().bubbleOverlay().window();
    const QRect frame = viewableFrame(window->winId());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(frame)) << "the bubble is cut by the screen's edge";
    const auto* mirror = engine().bubbleOverlay().viewController()->mirrorTextView();
    const auto caret = mirror->caretContentRect();
    ASSERT_TRUE(caret);
    const double top = caret->top() - mirror->scrollOffset();
    EXPECT_GE(top, 0);
    EXPECT_LE(caret->bottom() - mirror->scrollOffset(), mirror->viewportHeight()) << "the caret's line is scrolled away";
    EXPECT_GE(mirror->height(), mirror->viewportHeight() - 1) << "the mirror is cut below its viewport";
    std::printf("[ measured ] %s: bubble %d,%d %dx%d on a %dx%d screen\n", app.name, frame.x(), frame.y(), frame.width(),
                frame.height(), screen.width(), screen.height());
    *offered = QString();
    s().pressKeyAsUser(XK_Tab);
    EXPECT_TRUE(s().waitFor([&] { return fieldText() == before + QStringLiteral(" brown fox"); }, kWait))
        << "the field has " << fieldText().value_or(QString()).toStdString();
    if (witnessed(app)) {
        EXPECT_EQ(witnessReads(before + QStringLiteral(" brown fox")), before + QStringLiteral(" brown fox"))
            << "a separate reader does not find the accepted text";
    }
}

TEST_P(GhostPlacementDesktop, TheSuggestionIsDrawnWhereTheTextLandsOrInAWholeBubble)
{
    if (!ranElsewhere)
        placesAndAccepts(false);
}

class GhostPlacementLaterLineDesktop : public GhostPlacementDesktop {};

TEST_P(GhostPlacementLaterLineDesktop, OnALaterLineTheSuggestionIsDrawnWhereTheTextLandsOrInAWholeBubble)
{
    if (!ranElsewhere)
        placesAndAccepts(true);
}

const RealApp kApps[] = {
    {"writer", "/usr/bin/libreoffice", Target::document, 120},
    {"gnome_text_editor", "/usr/bin/gnome-text-editor", Target::document, 60},
    {"featherpad", "/usr/bin/featherpad", Target::document, 60},
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(Apps, GhostPlacementDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

// An application whose line height is known only from a line beside the caret's.
const RealApp kLaterLineApps[] = {
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
};

INSTANTIATE_TEST_SUITE_P(AppsLaterLine, GhostPlacementLaterLineDesktop, ::testing::ValuesIn(kLaterLineApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
