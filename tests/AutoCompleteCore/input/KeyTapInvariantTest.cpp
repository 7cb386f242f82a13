// Every key press is taken or passed exactly once. While a suggestion shows, each chord the tap
// acts on is one the desktop holds back; a press the desktop could not hold back, or stopped
// waiting for, is never acted on. Checked over every key and modifier combination for several key
// settings, through the key tap and the simulated desktop's consumable keys.
#include "AutoCompleteCore/input/KeyTap.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qb::core {
namespace {

using platform::InputEvent;
using platform::KeyChord;
using platform::KeyPressFate;
using platform::TapDisposition;
namespace mod = platform::modifier;

class CountingReceiver : public KeyTapReceiver {
public:
    int acts = 0; // accepts and dismisses
    void handleZoomShortcut(std::int64_t) override {}
    void handleAcceptAll(std::int64_t, std::uint64_t, std::uint64_t) override { ++acts; }
    void handleAcceptWord(std::int64_t, std::uint64_t, std::uint64_t) override { ++acts; }
    void handleDismiss() override { ++acts; }
    void handleReturnWithOverlay(bool) override {}
    void handleTypedKeystroke(const TypedKeystroke&) override {}
    void handleMouseDown() override {}
};

struct KeySetting {
    const char* name;
    ShortcutKeys keys;
};

std::vector<KeySetting> keySettings()
{
    const QString app = QStringLiteral("com.example.Notes");
    std::vector<KeySetting> settings;
    settings.push_back({"defaults", {}});
    ShortcutKeys optionReturn;
    optionReturn.acceptAllKeyCode = 36;
    optionReturn.acceptAllModifiers = mod::option;
    settings.push_back({"accept all on Option-Return", optionReturn});
    ShortcutKeys perApp;
    perApp.perAppAcceptKeys.insert(app, {-1, 0});
    perApp.perAppAcceptWordKeys.insert(app, {36, mod::option});
    perApp.perAppDismissKeys.insert(app, {76, mod::option});
    settings.push_back({"application's own keys, accept all off", perApp});
    ShortcutKeys chords;
    chords.acceptAllKeyCode = 49;
    chords.acceptAllModifiers = mod::control;
    chords.acceptWordKeyCode = 124;
    chords.acceptWordModifiers = mod::shift | mod::command;
    chords.dismissKeyCode = 53;
    chords.dismissModifiers = mod::shift;
    settings.push_back({"modifier chords", chords});
    return settings;
}

class KeyTapInvariant : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyTapEnvironment env;
        env.taps = &desk.eventTaps();
        env.loop = &loop;
        env.ghostVisible = [] { return true; };
        tap = KeyTap::create(gate, env, receiver, true);
        tap->installEventTap();
        loop.runUntilIdle();
    }
    void TearDown() override { tap->stop(); }

    void show(const ShortcutKeys& keys)
    {
        gate->update([&](TapGate::State& s) {
            s.keys = keys;
            s.visibleSuggestionBundleID = QStringLiteral("com.example.Notes");
            s.lastBundleID = s.visibleSuggestionBundleID;
            s.accept = {};
        });
        tap->refreshConsumableKeys();
    }

    // Offers one press with the given fate; the number of accepts and dismisses it led to.
    int actsOn(int keyCode, std::uint64_t flags, std::shared_ptr<KeyPressFate> fate, TapDisposition* answer = nullptr)
    {
        InputEvent e;
        e.keyCode = keyCode;
        e.flags = flags;
        e.fate = std::move(fate);
        const int before = receiver->acts;
        const TapDisposition d = tap->handleTapEvent(e);
        if (answer)
            *answer = d;
        loop.runUntilIdle();
        return receiver->acts - before;
    }

    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk{loop};
    std::shared_ptr<TapGate> gate = std::make_shared<TapGate>();
    std::shared_ptr<CountingReceiver> receiver = std::make_shared<CountingReceiver>();
    std::shared_ptr<KeyTap> tap;
};

TEST_F(KeyTapInvariant, EveryChordTheTapActsOnIsHeldBackAndActedOnOnce)
{
    const std::uint64_t modifierSets[] = {0, mod::shift, mod::control, mod::option, mod::command};
    for (const KeySetting& setting : keySettings()) {
        show(setting.keys);
        const std::vector<KeyChord> held = desk.consumableKeys();
        int actedChords = 0;
        for (int keyCode = 0; keyCode < 128; ++keyCode) {
            for (std::uint64_t a : modifierSets) {
                for (std::uint64_t b : modifierSets) {
                    const std::uint64_t flags = a | b;
                    const bool isHeld = std::find(held.begin(), held.end(), KeyChord{keyCode, flags}) != held.end();
                    auto fate = std::make_shared<KeyPressFate>(isHeld ? KeyPressFate::State::open : KeyPressFate::State::passed);
                    TapDisposition answer = TapDisposition::pass;
                    const int acts = actsOn(keyCode, flags, fate, &answer);
                    const bool taken = fate->state() == KeyPressFate::State::taken;
                    ASSERT_EQ(acts, taken ? 1 : 0) << setting.name << ": key " << keyCode << " flags " << flags;
                    ASSERT_EQ(answer == TapDisposition::consume, taken) << setting.name << ": key " << keyCode;
                    ASSERT_FALSE(!isHeld && acts > 0) << setting.name << ": acted on key " << keyCode << " flags " << flags
                                                      << " which the desktop delivers anyway";
                    // The same chord offered as if the desktop could hold everything back: whatever
                    // the tap takes then must be among the held chords.
                    if (!isHeld) {
                        auto open = std::make_shared<KeyPressFate>();
                        actsOn(keyCode, flags, open);
                        EXPECT_NE(open->state(), KeyPressFate::State::taken)
                            << setting.name << ": the tap acts on key " << keyCode << " flags " << flags
                            << " but the desktop does not hold it back";
                    }
                    actedChords += acts;
                }
            }
        }
        EXPECT_GE(actedChords, 3) << setting.name << ": the accept and dismiss keys act";
    }
}

TEST_F(KeyTapInvariant, APressTheDesktopPassedIsNeverActedOnAndIsReportedSo)
{
    show({});
    // Tab not held back, and Tab whose answer came after the desktop had replayed it.
    for (auto fate : {std::make_shared<KeyPressFate>(KeyPressFate::State::passed), std::make_shared<KeyPressFate>()}) {
        if (fate->state() == KeyPressFate::State::open) {
            ASSERT_TRUE(fate->pass()); // the budget ran out first
        }
        const auto seq = gate->keystrokeSeq();
        EXPECT_EQ(actsOn(platform::keycode::tab, 0, fate), 0);
        EXPECT_EQ(fate->state(), KeyPressFate::State::passed);
        EXPECT_EQ(gate->keystrokeSeq(), seq + 1) << "the application got the key: it is a keystroke";
    }
    const KeyTapHealth health = tap->health();
    EXPECT_EQ(health.acceptPressesSwallowed, 0u);
    EXPECT_EQ(health.acceptKeysPassedThrough, 2u);
    EXPECT_EQ(health.lastAcceptKeyPassThroughReason, QStringLiteral("the desktop delivered it before the tap could hold it back"));
}

TEST_F(KeyTapInvariant, NothingIsHeldBackWithoutAVisibleSuggestionOrATap)
{
    show({});
    EXPECT_FALSE(desk.consumableKeys().empty());
    gate->update([](TapGate::State& s) { s.visibleSuggestionBundleID.reset(); });
    tap->refreshConsumableKeys();
    EXPECT_TRUE(desk.consumableKeys().empty());
    show({});
    tap->stop();
    EXPECT_TRUE(desk.consumableKeys().empty());
}

TEST(ConsumableChords, FollowTheApplicationsOwnKeys)
{
    ShortcutKeys keys; // Tab, right arrow, Escape
    keys.perAppAcceptKeys.insert(QStringLiteral("com.example.Mail"), {36, mod::shift});
    keys.perAppAcceptWordKeys.insert(QStringLiteral("com.example.Mail"), {-1, 0}); // switched off there
    keys.perAppDismissKeys.insert(QStringLiteral("com.example.Term"), {48, 0});    // same as accept there
    keys.perAppAcceptWordKeys.insert(QStringLiteral("com.example.Shell"), {36, mod::option});
    const KeyChord optionReturn{36, mod::option}, optionEnter{76, mod::option};
    const struct {
        const char* bundle;
        std::vector<KeyChord> expected;
    } cases[] = {
        {"com.example.Notes", {{48, 0}, {124, 0}, {53, 0}, optionReturn, optionEnter}},
        {"com.example.Mail", {{36, mod::shift}, {53, 0}, optionReturn, optionEnter}},
        {"com.example.Term", {{48, 0}, {124, 0}, optionReturn, optionEnter}},
        {"com.example.Shell", {{48, 0}, optionReturn, {53, 0}, optionEnter}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyrules::consumableChords(keys, QString::fromLatin1(c.bundle)), c.expected) << c.bundle;
}

} // namespace
} // namespace qb::core
