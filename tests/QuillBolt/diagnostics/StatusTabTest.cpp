#include "QuillBolt/diagnostics/StatusTab.h"

#include "QuillBolt/diagnostics/StatusTabFactory.h"

#include "Base/runtime/ManualMainLoop.h"
#include "QuillBolt/settings/InlineCallout.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

using namespace qb;
using namespace qb::app;

namespace {

class FakeStatusActions final : public StatusActions {
public:
    void refreshInlinePredictionStatus() override { ++refreshes; }
    void checkAccessibilityPermission() override {}
    void requestAccessibilityPermission() override {}
    void openAccessibilitySettings() override {}
    void copySystemReport(std::function<void()> completion) override
    {
        ++copies;
        pending = std::move(completion);
    }
    void finishCopy() { std::exchange(pending, nullptr)(); }

    int refreshes = 0;
    int copies = 0;
    std::function<void()> pending;
};

// The engine states a user meets, each set up on a running engine with the permission granted.
struct HealthCase {
    const char* name;
    std::function<void(AppState&)> arrange;
    StatusRow engine;
    StatusRow model;
    std::optional<StatusNotice> notice;
};

const std::vector<HealthCase>& healthCases()
{
    using K = StatusIndicatorKind;
    using N = StatusNotice::Kind;
    static const std::vector<HealthCase> cases = {
        {"healthy", [](AppState& s) { s.setIsModelLoaded(true); }, {K::ok, "Running"}, {K::ok, "Loaded"}, {}},
        {"stopped", [](AppState& s) { s.setIsRunning(false); s.setIsModelLoaded(true); },
         {K::notOk, "Stopped"}, {K::ok, "Loaded"}, {}},
        {"model-not-loaded", [](AppState& s) { s.setModelError(""); }, {K::notOk, "Model Not Loaded"},
         {K::notOk, "Not Loaded"}, {}},
        {"model-error", [](AppState& s) { s.setModelError("The file is not a GGUF model."); },
         {K::notOk, "Model Not Loaded"}, {K::notOk, "Not Loaded"},
         StatusNotice{N::errorCallout, "Model not loaded", "The file is not a GGUF model."}},
        {"custom-model-warning",
         [](AppState& s) {
             s.setIsModelLoaded(true);
             s.setModelError("The chosen file could not be read; the previous model stays.");
         },
         {K::ok, "Running"}, {K::ok, "Loaded"},
         StatusNotice{N::warningCallout, "Custom model not loaded", "The chosen file could not be read; the previous model stays."}},
        {"accessibility-revoked",
         [](AppState& s) {
             s.setAxPermissionGranted(false);
             s.setIsModelLoading(true);
         },
         {K::notOk, "No Accessibility Permission"}, {K::progress, "Loading..."}, {}},
        {"model-loading", [](AppState& s) { s.setIsModelLoading(true); }, {K::progress, "Starting…"},
         {K::progress, "Loading..."}, {}},
        {"paused",
         [](AppState& s) {
             s.setIsModelLoaded(true);
             s.setIsEngineSuspendedByUser(true);
             s.setModelError("ignored while paused");
         },
         {K::pause, "Paused"}, {K::plain, "Loaded"}, {}},
        {"paused-unloaded",
         [](AppState& s) {
             s.setIsEngineSuspendedByUser(true);
             s.setSuspendedModelUnloaded(true);
         },
         {K::pause, "Paused — model unloaded to save memory"}, {K::plain, "Unloaded (paused)"}, {}},
        {"low-memory", [](AppState& s) { s.setModelAutoUnloadReason(core::EngineAutoUnloadReason::memoryPressure); },
         {K::pause, "Paused — low memory on this computer"}, {K::plain, "Unloaded to free memory"},
         StatusNotice{N::text, "Suggestions return automatically.", {}}},
        {"sleeping", [](AppState& s) { s.setModelAutoUnloadReason(core::EngineAutoUnloadReason::idle); },
         {K::ok, "Running"}, {K::plain, "Sleeping — wakes when you type"}, {}},
        {"settings-unreadable",
         [](AppState& s) {
             s.setIsModelLoaded(true);
             s.setUnreadableSettingsFile(QStringLiteral("/home/u/.config/QuillBolt/defaults.json"));
         },
         {K::ok, "Running"}, {K::ok, "Loaded"},
         StatusNotice{N::warningCallout, "Settings are not being saved",
                      "/home/u/.config/QuillBolt/defaults.json cannot be read, so it is kept as it is and changes made now "
                      "last until QuillBolt quits. Make the file readable (it may belong to another user) and restart "
                      "QuillBolt."}},
        {"settings-not-saved",
         [](AppState& s) {
             s.setIsModelLoaded(true);
             s.setSettingsSaveProblem(QStringLiteral("/home/u/.config/QuillBolt/defaults.json is kept as it is: it is "
                                                     "read-only (mode 0444)"));
         },
         {K::ok, "Running"}, {K::ok, "Loaded"},
         StatusNotice{N::warningCallout, "Settings are not being saved",
                      "A change could not be saved (/home/u/.config/QuillBolt/defaults.json is kept as it is: it is "
                      "read-only (mode 0444)), so it lasts until QuillBolt quits. Make the file writable for you, then "
                      "change the setting again."}},
        {"accessibility-bus-lost",
         [](AppState& s) {
             s.setIsModelLoaded(true);
             s.setAccessibilityBusLost(true);
         },
         {K::ok, "Running"}, {K::ok, "Loaded"},
         StatusNotice{N::warningCallout, "Reconnecting to the accessibility bus",
                      "The desktop's accessibility bus (AT-SPI2) went away, so no text field can be read. QuillBolt "
                      "connects to it again as soon as it is back; suggestions then return."}},
    };
    return cases;
}

struct Rig {
    Rig()
    {
        state.setAxPermissionGranted(true);
        state.setIsRunning(true);
    }
    base::ManualMainLoop loop;
    AppState state{loop.clock()};
    FakeStatusActions actions;
};

TEST(StatusTabModelTest, EngineModelAndNoticeRowsFollowTheEngineState)
{
    for (const HealthCase& c : healthCases()) {
        SCOPED_TRACE(c.name);
        Rig r;
        StatusTabModel model(r.state, r.actions, r.loop, "1.0");
        c.arrange(r.state);
        EXPECT_EQ(model.engineRow(), c.engine);
        EXPECT_EQ(model.modelRow(), c.model);
        EXPECT_EQ(model.notice(), c.notice);
    }
}

TEST(StatusTabModelTest, CopiedShowsForTwoSecondsAfterTheLastCompletedCopy)
{
    Rig r;
    StatusTabModel model(r.state, r.actions, r.loop, std::nullopt);
    model.copyReport();
    model.copyReport(); // ignored while preparing
    EXPECT_EQ(r.actions.copies, 1);
    EXPECT_TRUE(model.isPreparingReport());
    r.actions.finishCopy();
    EXPECT_FALSE(model.isPreparingReport());
    EXPECT_TRUE(model.showsCopied());

    r.loop.advance(1);
    model.copyReport();
    EXPECT_FALSE(model.showsCopied()); // a new copy hides the earlier confirmation while it prepares
    r.actions.finishCopy();
    r.loop.advance(1.5);
    EXPECT_TRUE(model.showsCopied()); // the earlier reset no longer counts
    r.loop.advance(0.5);
    EXPECT_FALSE(model.showsCopied());
    EXPECT_EQ(model.versionText(), QString(QChar(0x2014)));
}

TEST(StatusTabModelTest, ACopyFinishingAfterTheTabClosedIsDropped)
{
    Rig r;
    auto model = std::make_unique<StatusTabModel>(r.state, r.actions, r.loop, std::nullopt);
    model->copyReport();
    model.reset();
    r.actions.finishCopy();
    EXPECT_EQ(r.loop.pendingTimerCount(), 0);
}

TEST(StatusTabModelTest, TheSwitchNoteShowsOnlyWhereThisProgramTurnedTheSwitchOn)
{
    const struct {
        const char* name;
        std::function<bool()> turnedOnHere;
        bool shown;
    } cases[] = {{"not known", {}, false}, {"already on", [] { return false; }, false}, {"turned on here", [] { return true; }, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        StatusTabModel model(r.state, r.actions, r.loop, std::nullopt, c.turnedOnHere);
        EXPECT_EQ(model.accessibilitySwitchNote().has_value(), c.shown);
    }
}

TEST(StatusTabModelTest, AdviceAndBenchmarkMessageFollowTheirState)
{
    Rig r;
    StatusTabModel model(r.state, r.actions, r.loop, std::nullopt);
    int changes = 0;
    QObject::connect(&model, &StatusTabModel::changed, [&changes] { ++changes; });
    EXPECT_TRUE(model.showsInlinePredictionAdvice()); // unknown: never stored, may be on
    r.state.setInlinePredictionStatus(InlinePredictionStatus::disabled);
    EXPECT_FALSE(model.showsInlinePredictionAdvice());
    r.state.setInlinePredictionStatus(InlinePredictionStatus::enabled);
    EXPECT_TRUE(model.showsInlinePredictionAdvice());

    r.state.setEngineBenchmarkFailure(core::EngineBenchmarkFailure::interrupted);
    EXPECT_EQ(model.benchmarkMessage(), "The benchmark stepped aside for typing — try again while idle.");
    r.state.setIsBenchmarkRunning(true);
    EXPECT_EQ(model.benchmarkMessage(), std::nullopt);
    r.state.setIsBenchmarkRunning(false);
    EXPECT_EQ(model.benchmarkMessage(), "The benchmark stepped aside for typing — try again while idle.");
    EXPECT_GE(changes, 5);
}

TEST(StatusTabTest, RendersEachEngineStateAndRefreshesWhenShown)
{
    // Screenshots go to QB_STATUS_SCREENSHOTS when it names a folder; the checks run either way.
    const QString shots = qEnvironmentVariable("QB_STATUS_SCREENSHOTS");
    if (!shots.isEmpty())
        QDir().mkpath(shots);
    for (const HealthCase& c : healthCases()) {
        SCOPED_TRACE(c.name);
        Rig r;
        StatusTab tab(r.state, r.actions, r.loop, "0.1.0");
        tab.resize(760, 1180);
        c.arrange(r.state);
        tab.show();
        EXPECT_EQ(r.actions.refreshes, 1);
        EXPECT_EQ(tab.engineIndicator()->textLabel()->text(), c.engine.text);
        EXPECT_EQ(tab.modelIndicator()->textLabel()->text(), c.model.text);
        const bool callout = c.notice && c.notice->kind != StatusNotice::Kind::text;
        ASSERT_EQ(tab.noticeCallout() != nullptr, callout);
        if (callout) {
            EXPECT_EQ(tab.noticeCallout()->titleLabel()->text(), c.notice->title);
        }
        EXPECT_EQ(tab.noticeText()->isVisible(), c.notice && c.notice->kind == StatusNotice::Kind::text);
        const bool granted = r.state.axPermissionGranted();
        EXPECT_EQ(tab.section("accessibility")->findChildren<QPushButton*>().size() == 2 &&
                      tab.section("accessibility")->findChildren<QPushButton*>().front()->isVisible(),
                  !granted);
        const QPixmap image = tab.grab();
        ASSERT_FALSE(image.isNull());
        if (!shots.isEmpty()) {
            EXPECT_TRUE(image.save(QDir(shots).filePath(QString::fromUtf8(c.name) + ".png")));
        }
    }
}

TEST(StatusTabTest, CopyButtonIsDisabledWhilePreparingAndShowsCopiedAfterwards)
{
    Rig r;
    StatusTab tab(r.state, r.actions, r.loop, "0.1.0");
    tab.show();
    tab.copyButton()->click();
    EXPECT_FALSE(tab.copyButton()->isEnabled());
    EXPECT_FALSE(tab.copyStatusLabel()->isVisible());
    r.actions.finishCopy();
    EXPECT_TRUE(tab.copyButton()->isEnabled());
    EXPECT_TRUE(tab.copyStatusLabel()->isVisible());
    r.loop.advance(2);
    EXPECT_FALSE(tab.copyStatusLabel()->isVisible());

    // Neither advice about a desktop switch that Linux does not have nor update controls without
    // an updater.
    for (const auto status : {InlinePredictionStatus::unknown, InlinePredictionStatus::enabled}) {
        r.state.setInlinePredictionStatus(status);
        EXPECT_EQ(tab.section("recommended"), nullptr);
    }
    EXPECT_EQ(tab.section("updates"), nullptr);
    for (const QAbstractButton* b : tab.findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->text().contains("Update") || b->text().contains("Keyboard")) << b->text().toStdString();
    r.state.setEngineBenchmarkFailure(core::EngineBenchmarkFailure::notReady);
    EXPECT_TRUE(tab.benchmarkLabel()->isVisible());
    EXPECT_EQ(tab.benchmarkLabel()->text(), "The benchmark needs a loaded, running model.");
}

TEST(StatusTabTest, TheSettingsWindowBuildsTheTabFromItsFactory)
{
    Rig r;
    std::map<SettingsTab, SettingsTabFactory> factories;
    addStatusTabFactory(factories, {r.state, [&r]() -> StatusActions& { return r.actions; }, r.loop, QStringLiteral("0.1.0"), {}});
    SettingsWindow window(std::move(factories));
    window.select(SettingsTab::status);
    auto* tab = qobject_cast<StatusTab*>(window.currentTabView());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->model().versionText(), "0.1.0");
}

} // namespace
