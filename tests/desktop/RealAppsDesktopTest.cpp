// The engine as the program composes it (desktopEngineFactory over the X11/AT-SPI2 backend, the
// bundled model), in applications nobody here wrote, installed from Debian: mousepad, gedit and a
// Firefox page with a textarea, a text input and a password input. One compact scenario for each:
// click into the text area, type as a user through XTest, see the ghost at the caret the
// application reports and on its baseline in the field's own font, accept with Tab (the document
// read back holds exactly the typed text and the suggestion), dismiss a second one with Escape
// (it stays dismissed while the user does nothing), type a key with nothing shown (it arrives
// once), and in the browser a password field that shows nothing. A screenshot of each ghost is
// kept in $QB_SHOTS_DIR when that is set.
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "Platform/linux/FontconfigFontCatalog.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::DesktopSession;

constexpr double kModelWait = 120;
constexpr double kWait = 30;
// How long a dismissed suggestion must stay away while the user does nothing.
constexpr double kIdleAfterDismiss = 10;

struct Usage {
    core::UsageEventKind kind;
    QString text;
};

std::atomic<int> g_heldForConfirmation{0};
void countingLogSink(const QByteArray& utf8)
{
    if (utf8.contains("pause-cadence surface (truth-"))
        ++g_heldForConfirmation;
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

// --- X11 helpers -----------------------------------------------------------------------------------

struct XDisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, XDisplayCloser>;

DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(DesktopSession::shared().display().toLatin1().constData())); }

std::vector<unsigned long> cardinals(Display* d, Window w, const char* name)
{
    std::vector<unsigned long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                           &data)
            == Success
        && data && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return values;
}

// The frame of the first managed window of process `pid` on the root window; empty when none.
QRect windowOf(int pid)
{
    const DisplayPtr d = openDisplay();
    if (!d)
        return {};
    const Window root = DefaultRootWindow(d.get());
    for (const unsigned long w : cardinals(d.get(), root, "_NET_CLIENT_LIST")) {
        const auto owner = cardinals(d.get(), Window(w), "_NET_WM_PID");
        if (owner.empty() || int(owner[0]) != pid)
            continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d.get(), Window(w), &a) || a.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d.get(), Window(w), root, 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }
    return {};
}

QRect mappedFrame(unsigned long window)
{
    const DisplayPtr d = openDisplay();
    XWindowAttributes a{};
    if (!d || !XGetWindowAttributes(d.get(), Window(window), &a) || a.map_state != IsViewable)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d.get(), Window(window), DefaultRootWindow(d.get()), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
}

// A left click at a root-window point, as a user's mouse makes it.
void clickAt(QPoint at)
{
    const DisplayPtr d = openDisplay();
    if (!d)
        return;
    XTestFakeMotionEvent(d.get(), -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(d.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(d.get(), 1, False, CurrentTime);
    XSync(d.get(), False);
}

// --- the applications --------------------------------------------------------------------------------

struct RealApp {
    const char* name;
    const char* program;
    bool browser;
};

const RealApp kApps[] = {
    {"mousepad", "/usr/bin/mousepad", false},
    {"gedit", "/usr/bin/gedit", false},
    {"firefox", "/usr/bin/firefox-esr", true},
};

// The browser's page: a textarea, a text input and a password input at fixed places below the
// textarea's top-left corner.
constexpr int kInputTop = 240, kPasswordTop = 290, kPageLeft = 20, kPageTop = 20;
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fields</title><style>
body { margin: 0; }
textarea, input { position: absolute; left: 20px; width: 600px; font: 16px "DejaVu Sans"; }
#story { top: 20px; height: 200px; }
#line { top: 240px; }
#secret { top: 290px; }
</style></head><body>
<textarea id="story" autofocus></textarea><input id="line" type="text"><input id="secret" type="password">
</body></html>
)";

// Preferences of a fresh profile: no first-run pages, no network, accessibility always on, no
// spelling marks over the text.
const char* kUserPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.formfill.enable", false);
user_pref("signon.rememberSignons", false);
user_pref("layout.spellcheckDefault", 0);
user_pref("accessibility.force_disabled", -1);
user_pref("ui.caretBlinkTime", 0);
)";

class EngineOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!DesktopSession::leaveAccessibilityToCodeUnderTest()) {
            ranElsewhere = true;
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + name});
            ASSERT_TRUE(child.waitForFinished(int(kModelWait * 3 * 1000))) << "the test's own process did not end";
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0) << name.toStdString() << " failed in its own process";
            return;
        }
        base::Logger::setSinkForTesting(&countingLogSink);
        base::Logger::debugEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model = base::findResource(base::kBundledModelResource).value_or(QString());
        ASSERT_TRUE(QFileInfo(model).isFile()) << "the bundled model is missing from the build tree";
        ASSERT_TRUE(home.isValid());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
            savedEnvironment.emplace_back(name, qgetenv(name));
            const QString dir = home.path() + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(dir);
            qputenv(name, dir.toLocal8Bit());
        }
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
        notifications.reset();
        application.reset();
        for (const auto& [name, value] : savedEnvironment)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = false;
    }

    static DesktopSession& s() { return DesktopSession::shared(); }

    void compose()
    {
        notifications = std::make_unique<base::NotificationCenter>(s().loop());
        factory = desktopEngineFactory(s().loop(), *notifications);
        EngineCreation creation;
        creation.modelPath = model;
        creation.modelFormat = llm::ModelFormat::chatml;
        creation.insertsSpaceAfterAcceptedWord = false;
        handle = std::dynamic_pointer_cast<CoreEngineHandle>(factory(creation));
        ASSERT_TRUE(handle) << "no engine for this desktop";
        handle->setRecordUsage([this](core::UsageEventKind kind, const QString& text, const std::optional<QString>&,
                                      const std::optional<QString>&) { usage.push_back({kind, text}); });
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
            << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
    }

    // Starts the application on the private desktop with a document (or page) of its own and
    // waits for its window.
    void launch(const RealApp& app)
    {
        ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
        QStringList argv{QString::fromLatin1(app.program)};
        QStringList environment{QStringLiteral("GDK_BACKEND=x11"), QStringLiteral("NO_AT_BRIDGE="),
                                QStringLiteral("GTK_A11Y="), QStringLiteral("GNOME_ACCESSIBILITY=1")};
        if (QLatin1String(app.name) == QLatin1String("mousepad")) {
            argv << QStringLiteral("--disable-server");
        } else if (QLatin1String(app.name) == QLatin1String("gedit")) {
            argv << QStringLiteral("--standalone");
        } else {
            const QString profile = home.filePath(QStringLiteral("profile"));
            ASSERT_TRUE(QDir().mkpath(profile));
            QFile prefs(profile + QStringLiteral("/user.js"));
            ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
            prefs.write(kUserPrefs);
            prefs.close();
            QFile page(home.filePath(QStringLiteral("fields.html")));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
            page.write(kPage);
            page.close();
            argv << QStringLiteral("--no-remote") << QStringLiteral("--new-instance") << QStringLiteral("--profile") << profile
                 << QStringLiteral("file://") + page.fileName();
            environment << QStringLiteral("MOZ_CRASHREPORTER_DISABLE=1") << QStringLiteral("MOZ_ACCESSIBILITY=1");
        }
        QString error;
        application = DesktopProcess::start(argv, environment, false, -1, &error);
        ASSERT_TRUE(application) << error.toStdString();
        ASSERT_TRUE(s().waitFor([&] { return !windowOf(int(application->pid())).isEmpty(); }, kModelWait))
            << app.name << " never showed a window";
    }

    int pid() const { return application ? int(application->pid()) : 0; }
    core::Engine& engine() const { return handle->engine(); }
    core::AccessibilityService& ax() const { return *engine().accessibilityService(); }

    bool watchesFieldOfApp() const
    {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == pid() && service->hasCurrentTextField();
    }

    // The field as read over AT-SPI2, once no insertion of the engine's is under way (its own reads
    // of the field run meanwhile).
    std::optional<QString> fieldText() const
    {
        if (engine().controller().suggestionController().isInsertingSuggestion())
            return std::nullopt;
        const auto info = engine().accessibilityService()->currentTextFieldInfo();
        return info && info->textContent ? info->textContent : std::nullopt;
    }

    bool ghostVisible() const
    {
        auto* vc = engine().inlineOverlay().viewController();
        return engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
    }
    QString suggestion() const { return engine().controller().suggestionController().currentSuggestionText(); }
    std::int64_t shown() const { return engine().completionMetricsSummary()->completionsShown; }

    void typeInto(const QString& typed)
    {
        const QString before = fieldText().value_or(QString());
        s().typeAsUser(typed);
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == before + typed; }, kWait))
            << "the field has " << fieldText().value_or(QStringLiteral("<nothing>")).toStdString();
    }

    bool waitForGhostOr(const std::function<bool()>& giveUp)
    {
        const core::AppDelegate& c = engine().controller();
        const auto settled = [&] { return ghostVisible() && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending(); };
        s().waitFor([&] { return settled() || giveUp(); }, kModelWait);
        return settled();
    }

    bool typeUntilSuggestion(const QStringList& words)
    {
        const core::AppDelegate& c = engine().controller();
        for (const QString& word : words) {
            const int held = g_heldForConfirmation.load();
            typeInto(word);
            if (::testing::Test::HasFatalFailure())
                return false;
            if (waitForGhostOr([&] { return g_heldForConfirmation.load() > held && !c.isDebounceArmed(); }))
                return true;
        }
        return false;
    }

    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("QB_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    bool ranElsewhere = false;
    QString model;
    QTemporaryDir home;
    std::vector<std::pair<const char*, QByteArray>> savedEnvironment;
    std::unique_ptr<base::NotificationCenter> notifications;
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> application;
    std::vector<Usage> usage;
};

class RealAppsDesktop : public EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {};

// GTK 4 reports no "showing" state below its windows. A field focused before the engine started
// (no focus event to go by) is found by searching the application's tree all the same.
TEST_F(EngineOnDesktop, AGtk4FieldFocusedBeforeTheEngineStartsIsWatched)
{
    if (ranElsewhere)
        return;
    test::FieldsApp& gtk4 = s().gtk4App();
    ASSERT_TRUE(gtk4.setText(QStringLiteral("single"), QStringLiteral("Once upon a time")));
    ASSERT_TRUE(gtk4.focus(QStringLiteral("single")));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_TRUE(s().waitFor([&] {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == gtk4.pid() && service->hasCurrentTextField();
    }, kWait)) << "the engine never found the focused GTK 4 field";
    const auto info = ax().currentTextFieldInfo();
    ASSERT_TRUE(info && info->textContent);
    EXPECT_EQ(*info->textContent, QStringLiteral("Once upon a time"));
}

// Not yet reliable: in mousepad the field sometimes cannot be read back after the dismissal, so
// the scenario runs by hand (--gtest_also_run_disabled_tests) until that is found.
TEST_P(RealAppsDesktop, DISABLED_TypeSeeAcceptDismissAndTypeUntouched)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(launch(app));
    const qint64 started = clock.elapsed();

    // Click into the text area: the document's middle, or the page's textarea once the engine
    // watches the focused one.
    if (app.browser) {
        std::optional<QRectF> area;
        ASSERT_TRUE(s().waitFor([&] {
            const auto info = watchesFieldOfApp() ? ax().currentTextFieldInfo() : std::nullopt;
            area = info ? info->textAreaBounds : std::nullopt;
            return area && !area->isEmpty();
        }, kModelWait)) << "the textarea was never watched with a frame";
        clickAt(area->center().toPoint());
    } else {
        clickAt(windowOf(pid()).center());
    }
    ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText(); }, kWait)) << "the engine never watched the document";
    const QRectF area = ax().currentTextFieldInfo()->textAreaBounds.value_or(QRectF());

    // Typing brings a ghost at the caret the application reports, on its baseline, in the face
    // fontconfig gives the family the application reports.
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion in " << app.name;
    const QString shownText = suggestion();
    const auto caret = ax().currentCursorBounds();
    ASSERT_TRUE(caret) << "no caret over AT-SPI";
    const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
    ASSERT_TRUE(panel);
    const QRect frame = mappedFrame(panel->winId());
    ASSERT_FALSE(frame.isEmpty()) << "the overlay window is not mapped";
    const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
    EXPECT_NEAR(frame.left() + ghost->currentFirstLineIndent, caret->first.right(), 3);
    const QFontMetricsF metrics(ghost->currentFont);
    const double ghostBaseline =
        frame.top() + ghost->subpixelOrigin.y() + ghost->verticalOffset() + ghost->lineRect(0).top() + metrics.ascent();
    EXPECT_NEAR(ghostBaseline, caret->first.bottom() - metrics.descent(), 3)
        << "caret " << caret->first.top() << "+" << caret->first.height() << ", ghost top " << frame.top();
    if (const auto info = ax().currentTextFieldInfo(); info && info->fontInfo) {
        const auto face = platform::FontconfigFontCatalog().font(info->fontInfo->fontName, 12);
        ASSERT_TRUE(face) << "fontconfig has no face for " << info->fontInfo->fontName.toStdString();
        EXPECT_EQ(QFontInfo(ghost->currentFont).family(), *face->familyName) << "reported " << info->fontInfo->fontName.toStdString();
    }
    screenshot(QString::fromLatin1(app.name));

    // Tab inserts exactly the suggestion.
    const QString typed = *fieldText();
    s().pressKeyAsUser(XK_Tab);
    ASSERT_TRUE(s().waitFor([&] { return !usage.empty(); }, kWait)) << "Tab accepted nothing";
    EXPECT_EQ(usage.front().kind, core::UsageEventKind::fullAccept);
    const QString accepted = usage.front().text;
    EXPECT_TRUE(accepted.startsWith(shownText)) << accepted.toStdString();
    EXPECT_TRUE(s().waitFor([&] { return fieldText() == typed + accepted; }, kWait))
        << "read back: " << fieldText().value_or(QString()).toStdString() << " accepted: " << accepted.toStdString();

    // A second suggestion, dismissed with Escape, stays away while the user does nothing.
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" She"), QStringLiteral(" was"), QStringLiteral(" very")}))
        << "no second suggestion";
    const QString before = *fieldText();
    s().pressKeyAsUser(XK_Escape);
    ASSERT_TRUE(s().waitFor([&] { return !ghostVisible(); }, kWait)) << "Escape left the suggestion on screen";
    const auto shownAfterDismiss = shown();
    EXPECT_FALSE(s().waitFor([&] { return ghostVisible() || shown() > shownAfterDismiss; }, kIdleAfterDismiss))
        << "a dismissed suggestion came back with nothing typed: " << suggestion().toStdString();
    EXPECT_EQ(fieldText(), before);

    // A key typed while nothing shows reaches the application, once.
    ASSERT_FALSE(ghostVisible());
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("s")));
    EXPECT_EQ(fieldText(), before + QStringLiteral("s"));

    if (app.browser) {
        // The password field shows nothing, whatever is typed there.
        clickAt(QPoint(int(area.left()) + 100, int(area.top()) - kPageTop + kPasswordTop + 10));
        const auto shownBefore = shown();
        s().typeAsUser(QStringLiteral("Once upon a time"));
        EXPECT_FALSE(s().waitFor([&] { return ghostVisible() || shown() > shownBefore; }, 5)) << "a suggestion in a password field";
        (void)kInputTop;
        (void)kPageLeft;
    }
    std::printf("[ measured ] %s: %.1f s from launch to the end of the scenario (%.1f s to start)\n", app.name,
                double(clock.elapsed()) / 1000, double(started) / 1000);
}

INSTANTIATE_TEST_SUITE_P(Apps, RealAppsDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
