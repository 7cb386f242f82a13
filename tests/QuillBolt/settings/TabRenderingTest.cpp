// Every tab and the detail pane of a terminal, a code editor and a browser render offscreen at
// the settings window's size. With QB_SCREENSHOT_DIR set, the images are saved there as PNGs to
// be looked at by eye.
#include "SettingsTabsFixture.h"

#include "QuillBolt/settings/AdvancedTab.h"
#include "QuillBolt/settings/AppsTab.h"
#include "QuillBolt/settings/GeneralTab.h"
#include "QuillBolt/settings/InlineCallout.h"
#include "QuillBolt/settings/ShortcutsTab.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>

namespace qb::app::testing {
namespace {

class TabRenderingTest : public SettingsTabsFixture {
protected:
    TabRenderingTest()
        : apps(dir.filePath("xdg/applications")), catalogue({apps}, QStringLiteral("en_US")),
          installCache([this](const QString& id) { return catalogue.isInstalled(id); }, loop.clock())
    {
        QDir().mkpath(apps);
        const std::pair<const char*, const char*> entries[] = {
            {"net.kovidgoyal.kitty", "kitty"}, {"dev.zed.Zed", "Zed"}, {"org.mozilla.firefox", "Firefox"},
            {"com.1password.1password", "1Password"}, {"org.example.Notes", "Notes"}};
        for (const auto& [id, name] : entries) {
            QFile f(apps + "/" + id + ".desktop");
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=x\n").arg(name).toUtf8());
        }
    }

    // Renders `w` at the window's content size; saves it when asked to.
    void render(QWidget& w, const QString& name, QSize size = {976, 880})
    {
        w.resize(size);
        w.show();
        // Let pending layout passes run, as the event loop would before the first paint.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage image = w.grab().toImage();
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_EQ(image.size(), size * image.devicePixelRatio()) << name.toStdString();
        // Something was drawn besides the background.
        const QRgb corner = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7)
                varied = image.pixel(x, y) != corner;
        EXPECT_TRUE(varied) << name.toStdString();
        const QString folder = qEnvironmentVariable("QB_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
        }
    }

    std::unique_ptr<AppDetailPane> pane(const QString& id, const QString& name)
    {
        return std::make_unique<AppDetailPane>(AppDetailPane::Inputs{*store, settings, appState, &notifications, &learning,
                                                                     id, name, QIcon::fromTheme("utilities-terminal"),
                                                                     [] {}, [] {}, {}});
    }

    QString apps;
    DesktopAppCatalogue catalogue;
    AppSeedInstallCache installCache;
};

TEST_F(TabRenderingTest, EveryTabRenders)
{
    GeneralTab general({settings, appState, shell, loop, [] {}, [] { return QStringList{"de", "fr"}; }});
    render(general, "general-tab");
    ShortcutsTab shortcuts(settings, &notifications);
    shortcuts.recorder(2)->model().startRecording();
    render(shortcuts, "shortcuts-tab");
    AdvancedTab advanced({settings, shell, loop, {}});
    render(advanced, "advanced-tab");
    store->setCustomInstructions("org.example.Notes", "Notes", "Friendly and brief.");
    AppsTab tab({*store, settings, appState, catalogue, [this] { return installCache.installedSeeds(); }, &notifications,
                 &learning, {}, {}});
    render(tab, "apps-tab");

    QWidget callouts;
    auto* column = new QVBoxLayout(&callouts);
    column->addWidget(new InlineCallout("Model not loaded", "The file could not be read: it ends before its header.",
                                        InlineCallout::Tone::error));
    column->addWidget(new InlineCallout("Custom model not loaded", "", InlineCallout::Tone::warning));
    column->addStretch(1);
    render(callouts, "inline-callouts", {480, 200});
}

TEST_F(TabRenderingTest, DetailPanesOfATerminalACodeEditorAndABrowser)
{
    auto terminal = pane("net.kovidgoyal.kitty", "kitty");
    render(*terminal, "detail-terminal", {720, 1400});
    auto editor = pane("dev.zed.Zed", "Zed");
    editor->model().setAllowance(AppDetailModel::Allowance::codeEditor, true);
    render(*editor, "detail-code-editor", {720, 1500});
    learning.counts["org.mozilla.firefox"] = 3;
    auto browser = pane("org.mozilla.firefox", "Firefox");
    learning.answerAll();
    browser->model().setCustomInstructions("Keep replies short and friendly.");
    browser->model().setOverrideToggle(WritingConfigStore::ToggleField::disableClipboardContext, true);
    render(*browser, "detail-browser", {720, 1400});
}

} // namespace
} // namespace qb::app::testing
