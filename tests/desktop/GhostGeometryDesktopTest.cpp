// The ghost's size against the field's own text on the private desktop: the font size read over
// AT-SPI2, drawn the way the ghost draws it, is as wide as the field's text as the application
// lays it out (its character extents, or for GTK 4 its own cursor), for the project's Qt 6, GTK 3
// and GTK 4 fields and for a Qt 5 editor from Debian, whose points follow the screen's resolution
// (Xvfb's 100 per inch).
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "Platform/AccessibilityTypes.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "EngineProcessHome.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextLayout>

#include <X11/keysym.h>

#include <cmath>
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

// The width of `text` drawn as the ghost draws it: the family at that pixel size, design metrics.
double ghostWidth(const FieldFont& f, const QString& text)
{
    QFont font(f.family);
    font.setPointSizeF(f.pixels * 72 / 96); // the overlay's points are logical pixels at 96 per inch
    QTextLayout layout(text, font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.naturalTextWidth();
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

// FeatherPad (Qt 5) reports every line's characters at the first line's height: on its second line
// the caret cannot be placed, so the suggestion shows in the bubble, and nothing is drawn inline.
class CaretTrustDesktop : public ::testing::Test {
protected:
    static constexpr double kModelWait = 120;

    void SetUp() override
    {
        ranElsewhere = qb::test::ranInOwnProcess(kModelWait * 3);
        if (ranElsewhere)
            return;
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        model = qb::base::findResource(qb::base::kBundledModelResource).value_or(QString());
        ASSERT_TRUE(QFileInfo(model).isFile()) << "the bundled model is missing from the build tree";
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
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
        notifications.reset();
        if (editor)
            editor->stop();
        home.reset();
    }
    static DesktopSession& s() { return DesktopSession::shared(); }
    qb::core::Engine& engine() const { return handle->engine(); }

    void compose()
    {
        notifications = std::make_unique<qb::base::NotificationCenter>(s().loop());
        factory = qb::app::desktopEngineFactory(s().loop(), *notifications);
        qb::app::EngineCreation creation;
        creation.modelPath = model;
        creation.modelFormat = qb::llm::ModelFormat::chatml;
        handle = std::dynamic_pointer_cast<qb::app::CoreEngineHandle>(factory(creation));
        ASSERT_TRUE(handle) << "no engine for this desktop";
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait)) << "the model did not load";
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
    }

    bool ranElsewhere = false;
    QString model;
    std::optional<qb::test::TemporaryHome> home;
    std::unique_ptr<qb::base::NotificationCenter> notifications;
    qb::app::EngineFactory factory;
    std::shared_ptr<qb::app::CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> editor;
};

// Disabled until the engine follows the keyboard into FeatherPad when the program runs slowly: in
// the sanitizer build it keeps watching the session's GTK field application although FeatherPad
// holds the keyboard (the unsanitized build passes).
TEST_F(CaretTrustDesktop, DISABLED_OnFeatherPadsSecondLineTheSuggestionShowsInTheBubble)
{
    if (ranElsewhere)
        return;
    ASSERT_EQ(::access("/usr/bin/featherpad", X_OK), 0) << "featherpad is missing (run scripts/bootstrap)";
    QFile file(home->filePath(QStringLiteral("story.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Once upon a time\n");
    file.close();
    // The session's own field applications are up first, so none of their windows opens over the
    // editor's later.
    ASSERT_TRUE(s().qtApp().text(QStringLiteral("single")));
    ASSERT_TRUE(s().gtkApp().text(QStringLiteral("single")));
    QString error;
    editor = DesktopProcess::start({QStringLiteral("/usr/bin/featherpad"), file.fileName()},
                                   {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("QT_ACCESSIBILITY=1"),
                                    QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"), QStringLiteral("QT_SCALE_FACTOR=1")},
                                   false, -1, &error);
    ASSERT_TRUE(editor) << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(compose());
    const int pid = int(editor->pid());
    // The user clicks into the text once the editor's window is there, until the keys go to it.
    namespace realapps = qb::test::realapps;
    ASSERT_TRUE(s().waitFor([&] { return !realapps::windowOf(pid).isEmpty(); }, 60)) << "FeatherPad shows no window";
    for (int attempt = 0; attempt < 10 && !realapps::inputFocusIn(pid); ++attempt) {
        realapps::clickAt(realapps::windowOf(pid).center());
        s().waitFor([&] { return realapps::inputFocusIn(pid); }, 1);
    }
    ASSERT_TRUE(realapps::inputFocusIn(pid)) << "the keyboard never went to FeatherPad";
    ASSERT_TRUE(s().waitFor([&] {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == pid && service->hasCurrentTextField();
    }, 60)) << "the engine never watched FeatherPad's text";

    // The caret goes to the end of the second line (the file's last line), as a user would put it.
    s().pressChordAsUser({XK_Control_L}, XK_End);
    auto& c = engine().controller();
    const auto bubbleShows = [&] {
        return engine().bubbleOverlay().isPanelVisible() && !c.suggestionController().currentSuggestionText().isEmpty()
            && !c.isDebounceArmed();
    };
    bool inlineSeen = false;
    bool shown = false;
    for (const QString& word : {QStringLiteral("There"), QStringLiteral(" was"), QStringLiteral(" a"), QStringLiteral(" little"),
                                QStringLiteral(" girl")}) {
        s().typeAsUser(word);
        shown = s().waitFor([&] {
            inlineSeen = inlineSeen || engine().inlineOverlay().isVisible();
            return bubbleShows();
        }, 20);
        if (shown)
            break;
    }
    const auto info = engine().accessibilityService()->currentTextFieldInfo();
    ASSERT_TRUE(info && info->textContent);
    ASSERT_TRUE(info->textContent->section(QLatin1Char('\n'), 1).startsWith(QStringLiteral("There")))
        << "the text never reached the second line: " << info->textContent->toStdString();
    EXPECT_TRUE(shown) << "no suggestion in the bubble on the second line";
    EXPECT_FALSE(inlineSeen) << "a ghost was drawn inline at a caret that cannot be placed";
}

} // namespace
