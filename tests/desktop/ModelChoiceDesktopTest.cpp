// A model file of the user's own chosen in the desktop program as composed for the user, on the
// private X11 desktop at 1024 × 600: in the setup's model step and in Settings → Model, a damaged
// "*-instruct.gguf" (it passes by its name and its first bytes) is refused once the model check
// has run it in a child process, with the whole reason on the screen beside the file button, and
// the working model stays chosen and loaded, also after the program is started again. The setting
// is read back from the settings file on disk, not from the program.
#include "Base/io/Resources.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/download/ModelDownloadPage.h"
#include "QuillBolt/onboarding/OnboardingFlow.h"
#include "QuillBolt/onboarding/OnboardingView.h"
#include "QuillBolt/settings/ModelTab.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "support/DamagedModels.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::test {
namespace {

constexpr double kCheckSeconds = 120; // the helper loads and runs the file; a busy machine is slow

// Runs the calling test again in a process of its own whose private desktop has a 1024 × 600
// screen; true when this process is that one.
bool inOwnSmallDesktop()
{
    if (qEnvironmentVariable("QB_DESKTOP_SCREEN") == QLatin1String("1024x600")
        && DesktopSession::leaveAccessibilityToCodeUnderTest())
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QB_DESKTOP_SCREEN"), QStringLiteral("1024x600"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    EXPECT_TRUE(child.waitForFinished(600000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return false;
}

// The model path in the settings file as it is on disk.
QString storedModelPath(const QString& configHome)
{
    QFile file(configHome + QStringLiteral("/QuillBolt/defaults.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("quillbolt.modelPath")).toString();
}

// Picks `path` in the file dialog that `button` opens under `owner`.
void chooseThrough(QPushButton* button, QWidget* owner, const QString& path)
{
    button->click();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(DesktopSession::shared().waitFor([&] { return (dialog = owner->findChild<QFileDialog*>()) != nullptr; }))
        << "no file dialog opened";
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");
}

// Whether the label lies inside the view of every scroll area it is in.
bool inScrolledView(QLabel* label)
{
    for (QWidget* w = label->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w))
            if (!area->viewport()->rect().contains(QRect(label->mapTo(area->viewport(), QPoint(0, 0)), label->size())))
                return false;
    return true;
}

// Whether any pixel of `rect` on the screen differs from its first: something was drawn there.
bool drawnOnScreen(const QRect& rect)
{
    const QImage shown =
        QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
    if (shown.isNull())
        return false;
    const QRgb first = shown.pixel(0, 0);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != first)
                return true;
    return false;
}

// The label is whole and in sight: not cut (its height holds its wrapped lines), inside the
// scroll area's view when it scrolls, inside its window, and its window on the screen; and the
// screen shows something there (it was drawn). A busy machine lays out and paints late, so this
// waits until all of it holds before it checks each part.
void expectWholeOnScreen(QLabel* label, const char* where)
{
    SCOPED_TRACE(where);
    const auto inView = [label](QScrollArea* area) {
        return QRect(label->mapTo(area->viewport(), QPoint(0, 0)), label->size());
    };
    const auto inWindow = [label] { return QRect(label->mapTo(label->window(), QPoint(0, 0)), label->size()); };
    const auto onScreen = [label] { return QRect(label->mapToGlobal(QPoint(0, 0)), label->size()); };
    const auto whole = [&] {
        if (!label->isVisible() || label->height() < label->heightForWidth(label->width()))
            return false;
        for (QWidget* w = label->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w); area && !area->viewport()->rect().contains(inView(area)))
                return false;
        return label->window()->rect().contains(inWindow())
               && QGuiApplication::primaryScreen()->availableGeometry().contains(onScreen())
               && drawnOnScreen(onScreen());
    };
    DesktopSession::shared().waitFor(whole, 30);

    ASSERT_TRUE(label->isVisible());
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the reason is cut";
    for (QWidget* w = label->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            EXPECT_TRUE(area->viewport()->rect().contains(inView(area)))
                << "the reason lies at " << inView(area).y() << ".." << inView(area).bottom() << " of a "
                << area->viewport()->height() << " high view";
        }
    }
    EXPECT_TRUE(label->window()->rect().contains(inWindow())) << "the reason lies outside its window";
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(onScreen()))
        << "the reason lies off the screen at " << onScreen().y() << ".." << onScreen().bottom();
    EXPECT_TRUE(drawnOnScreen(onScreen())) << "nothing is drawn where the reason is";
}

TEST(ModelChoiceDesktop, ADamagedModelFileIsRefusedWithItsReasonAndTheWorkingModelStaysLoaded)
{
    if (!inOwnSmallDesktop())
        return;
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 600));
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    const QString configHome = home.path() + QStringLiteral("/XDG_CONFIG_HOME");

    const QString bundled = base::findResource(base::kBundledModelResource).value_or(QString());
    ASSERT_FALSE(bundled.isEmpty()) << "the bundled model is missing from the build tree";
    const QString own = home.filePath(QStringLiteral("own"));
    ASSERT_TRUE(QDir().mkpath(own));
    const QString working = own + QStringLiteral("/working-instruct.gguf");
    ASSERT_TRUE(QFile::copy(bundled, working));
    // Scrambled: a byte of the vocabulary changed, on which llama.cpp's loader aborts.
    const QString scrambled = writeDamagedCopy(bundled, QDir(own), QStringLiteral("scrambled-instruct.gguf"),
                                               kAbortsInVocabularyLoader);
    ASSERT_FALSE(scrambled.isEmpty());
    // Truncated: the second half of the file is gone.
    const QString truncated = own + QStringLiteral("/truncated-instruct.gguf");
    {
        QFile in(bundled), out(truncated);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }

    auto program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    const auto workingLoaded = [&] {
        const app::AppState& state = program->state();
        return state.isModelLoaded() && state.loadedModelPath() == working;
    };

    // --- The setup's model step ------------------------------------------------------------------
    app::OnboardingView* setup = nullptr;
    ASSERT_TRUE(s.waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* view = w->findChild<app::OnboardingView*>(); view && w->isVisible())
                setup = view;
        return setup != nullptr;
    })) << "the setup assistant did not open";
    setup->flow().goNext(); // past the accessibility step: the bus is the test's own
    ASSERT_TRUE(s.waitFor([&] { return setup->flow().step() == app::OnboardingStep::model; }));
    app::ModelDownloadPage& page = *setup->modelPage();
    ASSERT_NO_FATAL_FAILURE(chooseThrough(page.chooseFileButton(), &page, working));
    ASSERT_TRUE(s.waitFor([&] { return storedModelPath(configHome) == working; }, kCheckSeconds))
        << "the working model was not taken";

    ASSERT_NO_FATAL_FAILURE(chooseThrough(page.chooseFileButton(), &page, scrambled));
    ASSERT_TRUE(s.waitFor([&] { return page.ownFileStatus()->text().contains(QStringLiteral("keeps using")); },
                          kCheckSeconds))
        << "no refusal: " << page.ownFileStatus()->text().toStdString();
    QLabel* reason = page.ownFileStatus();
    s.waitFor([&] { return inScrolledView(reason); }, 10); // the page scrolls to it in a later turn
    for (const char* said : {"\u201Cscrambled-instruct.gguf\u201D is damaged or not supported", "signal 6",
                             "QuillBolt keeps using \u201Cworking-instruct.gguf\u201D."})
        EXPECT_TRUE(reason->text().contains(QString::fromUtf8(said))) << said << " not in: " << reason->text().toStdString();
    expectWholeOnScreen(reason, "setup");
    EXPECT_EQ(storedModelPath(configHome), working);
    EXPECT_TRUE(setup->continueButton()->isEnabled());

    setup->continueButton()->click();
    ASSERT_TRUE(s.waitFor([&] { return setup->flow().step() == app::OnboardingStep::learning; }));
    setup->continueButton()->click();
    ASSERT_TRUE(s.waitFor([&] { return setup->flow().step() == app::OnboardingStep::ready; }));
    setup->startButton()->click();
    ASSERT_TRUE(s.waitFor([&] { return program->settings().hasCompletedOnboarding(); }));
    ASSERT_TRUE(s.waitFor(workingLoaded, kCheckSeconds)) << "the working model did not load";

    // --- Settings → Model -----------------------------------------------------------------------
    program->shell().openSettingsWindow(false, app::SettingsTab::model);
    app::ModelTab* tab = nullptr;
    ASSERT_TRUE(s.waitFor([&] {
        app::SettingsWindow* window = program->shell().settingsWindow();
        tab = window && window->isVisible() ? window->findChild<app::ModelTab*>() : nullptr;
        return tab && tab->isVisible();
    })) << "Settings → Model did not open";
    QPushButton* browse = nullptr;
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Browse\u2026"))
            browse = b;
    ASSERT_NE(browse, nullptr);
    ASSERT_NO_FATAL_FAILURE(chooseThrough(browse, tab, truncated));
    QLabel* refusal = nullptr;
    ASSERT_TRUE(s.waitFor([&] {
        for (QLabel* label : tab->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QStringLiteral("keeps using")))
                refusal = label;
        return refusal != nullptr;
    }, kCheckSeconds)) << "no refusal on the tab";
    s.waitFor([&] { return inScrolledView(refusal); }, 10);
    for (const char* said : {"\u201Ctruncated-instruct.gguf\u201D could not be opened as a model. llama.cpp said: ",
                             "QuillBolt keeps using \u201Cworking-instruct.gguf\u201D."})
        EXPECT_TRUE(refusal->text().contains(QString::fromUtf8(said))) << said << " not in: " << refusal->text().toStdString();
    expectWholeOnScreen(refusal, "Settings → Model");
    EXPECT_EQ(storedModelPath(configHome), working);
    EXPECT_TRUE(workingLoaded());

    // --- Started again ---------------------------------------------------------------------------
    bool drained = false;
    program->terminate([&drained] { drained = true; });
    EXPECT_TRUE(s.waitFor([&] { return drained; }));
    program.reset();
    QCoreApplication::processEvents();
    program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    EXPECT_TRUE(s.waitFor(workingLoaded, kCheckSeconds)) << "the working model is not loaded after the restart";
    EXPECT_EQ(storedModelPath(configHome), working);

    drained = false;
    program->terminate([&drained] { drained = true; });
    EXPECT_TRUE(s.waitFor([&] { return drained; }));
    program.reset();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace qb::test
