// The first-run window driven as a user drives it: no model and the desktop's accessibility bus
// off at first launch; the bus turned on while the first page shows; the recommended model
// downloaded from a loopback server; the learning and ready pages; "Start QuillBolt". Each page
// is rendered into <temp>/quillbolt-onboarding/ for review by eye.
#include "OnboardingFixture.h"

#include "QuillBolt/download/ModelDownloadPage.h"
#include "QuillBolt/download/ModelDownloadPageModel.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/onboarding/AccessibilityStepView.h"
#include "QuillBolt/onboarding/OnboardingPreview.h"
#include "QuillBolt/onboarding/OnboardingView.h"
#include "QuillBolt/onboarding/ReadyStepView.h"
#include "QuillBolt/settings/KeyRecorder.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "support/LoopbackHttpServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace qb::app::testing {
namespace {

using S = OnboardingStep;

// Runs the Qt event loop until `condition` holds; false when `ms` pass first.
bool waitUntil(const std::function<bool()>& condition, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class OnboardingWalkthroughTest : public OnboardingFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        const QByteArray body = QByteArray("GGUF") + QByteArray(64 * 1024, 'q');
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        // The catalogue as shipped, served from the loopback server.
        for (ModelOption option : modelCatalog()) {
            const QString path = QStringLiteral("/models/") + option.fileName;
            option.downloadURL = server.url(path);
            option.sha256 = digest;
            server.route(path).body = body;
            catalog.push_back(option);
        }
    }

    std::unique_ptr<OnboardingView> makeView()
    {
        OnboardingView::Dependencies deps;
        deps.flow = flowDependencies();
        deps.flow.host.requestAccessibilityPermission = nullptr; // the desktop has no prompt
        deps.appVersion = QStringLiteral("0.1.0");
        deps.makeModelPage = [this](std::function<void(bool)> setModelReady, std::function<void()> onAutoAdvance) {
            ModelDownloadManager::Dependencies d;
            d.modelsFolder = models;
            d.settings = &settings;
            d.notifications = &center;
            d.catalog = catalog;
            ModelDownloadPageModel::Dependencies m;
            m.settings = &settings;
            m.notifications = &center;
            m.profile.architecture = llm::HardwareProfile::CPUArchitecture::x86_64;
            m.profile.physicalMemoryBytes = 16ull << 30;
            m.language = {[](const QString& setting) { return setting == "auto" ? QString("en") : setting; },
                          [](const QString& code) { return code; }};
            m.modelsFolder = models;
            m.catalog = catalog;
            m.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
            m.setModelReady = std::move(setModelReady);
            m.onAutoAdvance = std::move(onAutoAdvance);
            return std::make_unique<ModelDownloadPageModel>(std::move(m));
        };
        return std::make_unique<OnboardingView>(std::move(deps));
    }

    void screenshot(QWidget& window, const QString& name)
    {
        QApplication::processEvents();
        const QString folder = QDir::temp().filePath(QStringLiteral("quillbolt-onboarding"));
        QDir().mkpath(folder);
        const QImage image = window.grab().toImage();
        ASSERT_EQ(image.size() / image.devicePixelRatio(), QSize(OnboardingView::kWidth, OnboardingView::kHeight)) << name.toStdString();
        EXPECT_TRUE(image.save(QDir(folder).filePath(name))) << name.toStdString();
    }

    static void press(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&window, &event);
    }

    bool completed() const
    {
        return defaults.hasStoredValue(SettingsManager::key(SettingsManager::Property::hasCompletedOnboarding));
    }

    test::LoopbackHttpServer server;
    std::vector<ModelOption> catalog;
};

TEST_F(OnboardingWalkthroughTest, FirstLaunchToReady)
{
    auto window = makeView();
    OnboardingFlow& flow = window->flow();
    window->show();

    // Accessibility: off at first; the card names the command and copies it when clicked.
    EXPECT_EQ(window->currentPage(), window->accessibilityPage());
    EXPECT_TRUE(window->versionBadge()->isVisible());
    EXPECT_EQ(window->versionBadge()->text(), "v0.1.0");
    EXPECT_FALSE(window->backButton()->isVisible());
    EXPECT_FALSE(window->continueButton()->isEnabled());
    AccessibilityStepView& first = *window->accessibilityPage();
    EXPECT_TRUE(first.preview()->hasArtwork());
    EXPECT_EQ(first.statusTitle()->text(), "Please Enable Desktop Accessibility");
    EXPECT_TRUE(first.commandLine()->isVisible());
    EXPECT_EQ(first.commandLine()->text(), "gsettings set org.gnome.desktop.interface toolkit-accessibility true");
    screenshot(*window, "1-accessibility-off.png");
    first.statusCard()->click();
    EXPECT_TRUE(host.contains("copy gsettings set org.gnome.desktop.interface toolkit-accessibility true"));
    EXPECT_TRUE(first.statusMessage()->text().startsWith("Copied."));
    press(*window, Qt::Key_Return); // nothing to continue to yet
    EXPECT_EQ(flow.step(), S::accessibility);

    // The user runs the command; the next poll sees it.
    trust.enabled = true;
    loop.advance(1.0);
    EXPECT_EQ(first.statusTitle()->text(), "Accessibility Enabled");
    EXPECT_FALSE(first.commandLine()->isVisible());
    EXPECT_FALSE(window->continueButton()->isEnabled()); // the automatic advance is pending
    screenshot(*window, "2-accessibility-on.png");
    first.statusCard()->click(); // inert now
    EXPECT_EQ(host.count(), 1);
    loop.advance(OnboardingFlow::kAccessibilityAdvanceDelay);
    ASSERT_EQ(flow.step(), S::model);
    EXPECT_EQ(window->currentPage(), window->modelPage());
    EXPECT_FALSE(window->versionBadge()->isVisible());
    EXPECT_TRUE(window->backButton()->isVisible());

    // Model: no model on disk, so Continue waits for the download.
    EXPECT_FALSE(flow.modelReady());
    EXPECT_FALSE(window->continueButton()->isEnabled());
    screenshot(*window, "3-model.png");
    ModelDownloadPageModel& model = window->modelPageModel();
    ASSERT_EQ(model.block(), ModelDownloadPageModel::Block::downloadButton);
    QPushButton* downloadButton = nullptr;
    for (QPushButton* b : window->modelPage()->findChildren<QPushButton*>())
        if (b->text() == model.downloadButtonText())
            downloadButton = b;
    ASSERT_NE(downloadButton, nullptr);
    downloadButton->click();
    ASSERT_TRUE(waitUntil([&] {
        loop.runUntilIdle();
        return flow.isAutoAdvancing();
    })) << "the download did not finish";
    EXPECT_TRUE(flow.modelReady());
    EXPECT_TRUE(settings.modelPath().has_value());
    EXPECT_TRUE(QFileInfo::exists(*settings.modelPath()));
    screenshot(*window, "4-model-downloaded.png");
    loop.advance(OnboardingFlow::kModelAdvanceDelay);
    ASSERT_EQ(flow.step(), S::learning);

    // Learning: one switch; Continue moves on.
    EXPECT_EQ(window->currentPage(), window->learningPage());
    EXPECT_TRUE(window->continueButton()->isEnabled());
    screenshot(*window, "5-learning.png");
    window->continueButton()->click();
    ASSERT_EQ(flow.step(), S::ready);

    // Ready: the shortcuts as stored, the login switch, the update switch; no Back.
    ReadyStepView& last = *window->readyPage();
    EXPECT_EQ(window->currentPage(), &last);
    EXPECT_FALSE(window->backButton()->isVisible());
    EXPECT_TRUE(window->startButton()->isVisible());
    ASSERT_EQ(last.recorders().size(), 3u);
    EXPECT_EQ(last.recorders()[0]->model().pillText(), KeyVocabulary::displayString(keycodes::tab, 0));
    EXPECT_EQ(last.recorders()[1]->model().pillText(), KeyVocabulary::displayString(keycodes::right, 0));
    EXPECT_EQ(last.recorders()[2]->model().pillText(), KeyVocabulary::displayString(keycodes::escape, 0));
    ASSERT_NE(last.updatesSwitch(), nullptr);
    EXPECT_TRUE(last.updatesSwitch()->isOn());
    last.updatesSwitch()->click();
    EXPECT_FALSE(flow.automaticallyChecksForUpdates());
    screenshot(*window, "6-ready.png");

    // Nothing is complete until the user finishes.
    EXPECT_FALSE(completed());
    EXPECT_FALSE(settings.learningIntroShown());
    press(*window, Qt::Key_Return); // "Start QuillBolt"
    EXPECT_TRUE(settings.hasCompletedOnboarding());
    EXPECT_TRUE(settings.learningIntroShown());
    EXPECT_TRUE(host.contains("updates 0"));
    loop.runUntilIdle();
    EXPECT_EQ(posted, QStringList{"dismiss"});
}

TEST_F(OnboardingWalkthroughTest, KeysAndTheCloseButtonLeaveOnboardingIncomplete)
{
    struct Case {
        const char* name;
        std::function<void(QWidget&)> act;
        QStringList host;
    };
    const std::vector<Case> cases{
        {"ctrl+w", [](QWidget& w) { press(w, Qt::Key_W, Qt::ControlModifier); }, {}},
        {"close button", [](QWidget& w) { w.close(); }, {}},
        {"ctrl+q", [](QWidget& w) { press(w, Qt::Key_Q, Qt::ControlModifier); }, {"quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        posted.clear();
        trust.enabled = true;
        auto window = makeView();
        window->show();
        window->flow().goNext();
        c.act(*window);
        loop.runUntilIdle();
        EXPECT_EQ(posted, c.host.isEmpty() ? QStringList{"dismiss"} : QStringList{});
        EXPECT_EQ(host.filter("quit"), c.host);
        EXPECT_FALSE(completed());
    }
}

TEST(OnboardingPreviewTest, WithoutItsArtworkThePreviewIsEmptyAndTransparent)
{
    OnboardingPreview preview(nullptr, QStringLiteral("/nonexistent/OnboardingVisualizer.svg"));
    preview.resize(488, 176);
    preview.setAttribute(Qt::WA_TranslucentBackground);
    preview.setAutoFillBackground(false);
    EXPECT_FALSE(preview.hasArtwork());
    QImage image(preview.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    preview.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (const QPoint at : {QPoint(10, 10), QPoint(244, 88), QPoint(480, 170)})
        EXPECT_EQ(image.pixelColor(at).alpha(), 0);

    OnboardingPreview shipped;
    shipped.resize(488, 176);
    ASSERT_TRUE(shipped.hasArtwork()) << "the bundled artwork is missing from the build's share folder";
    QImage drawn(shipped.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    shipped.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(drawn.pixelColor(244, 88).alpha(), 255);
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0); // the rounded corner lets the window show
}

} // namespace
} // namespace qb::app::testing
