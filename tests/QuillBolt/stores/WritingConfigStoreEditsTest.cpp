#include "WritingConfigStoreFixture.h"

#include "AutoCompleteCore/configuration/SuggestionGate.h"
#include "Base/io/Uuid.h"

#include <functional>

using namespace qb::core;
using qb::app::WritingConfigStore;
using KeyField = WritingConfigStore::KeyField;
using ToggleField = WritingConfigStore::ToggleField;

namespace {

const QString kTerminal = "com.apple.Terminal";
const QString kPasswords = "com.bitwarden.desktop";
const QString kEditor = "com.microsoft.VSCode";
const QString kMail = "com.apple.mail";
const QString kUnknown = "org.example.notes";

constexpr AcceptKeyOverride kOptReturn{36, 0x80000};
constexpr AcceptKeyOverride kOptRight{124, 0x80000};

class WritingConfigStoreEditsTest : public qb::app::testing::WritingConfigStoreFixture {
protected:
    void SetUp() override
    {
        writeDocument(WritingConfigFile{{WritingStyle::makeDefault("", {})}, {}});
        make();
    }
    std::optional<AppOverride> overrideOf(const QString& bundleID) const
    {
        auto it = store->appOverrides().find(bundleID);
        if (it == store->appOverrides().end())
            return std::nullopt;
        return it->second;
    }
};

TEST_F(WritingConfigStoreEditsTest, SuggestionsSwitchByApplicationKind)
{
    using Setup = std::function<void(AppOverride&)>;
    struct Case {
        const char* name;
        QString bundleID;
        Setup before; // applied through updateOverride first; null: no override
        bool on;
        Setup expected; // applied to a fresh override; null: the override is gone
        bool enabledAfter;
    };
    const std::vector<Case> cases = {
        {"terminal on", kTerminal, nullptr, true,
         [](AppOverride& o) { o.allowTerminal = true; o.acceptKeys = kOptReturn; o.acceptWordKeys = kOptRight; }, true},
        {"terminal on clears an explicit off", kTerminal,
         [](AppOverride& o) { o.enableSuggestions = OverrideValue<bool>::value(false); o.acceptKeys = AcceptKeyOverride{48, 0}; }, true,
         [](AppOverride& o) { o.allowTerminal = true; o.acceptKeys = AcceptKeyOverride{48, 0}; o.acceptWordKeys = kOptRight; }, true},
        {"terminal off removes only the switch's keys", kTerminal,
         [](AppOverride& o) { o.allowTerminal = true; o.acceptKeys = AcceptKeyOverride{36, 0}; o.acceptWordKeys = kOptRight; }, false,
         [](AppOverride& o) { o.acceptKeys = AcceptKeyOverride{36, 0}; }, false},
        {"terminal off keeps keys for a code-editor allowance", kTerminal,
         [](AppOverride& o) { o.allowTerminal = true; o.allowCodeEditor = true; o.acceptKeys = kOptReturn; o.acceptWordKeys = kOptRight; }, false,
         [](AppOverride& o) { o.allowCodeEditor = true; o.acceptKeys = kOptReturn; o.acceptWordKeys = kOptRight; }, false},
        {"password manager on", kPasswords, nullptr, true,
         [](AppOverride& o) { o.enableSuggestions = OverrideValue<bool>::value(true); }, true},
        {"password manager off", kPasswords,
         [](AppOverride& o) { o.enableSuggestions = OverrideValue<bool>::value(true); }, false, nullptr, false},
        {"ordinary off", kMail, nullptr, false,
         [](AppOverride& o) { o.enableSuggestions = OverrideValue<bool>::value(false); }, false},
        {"ordinary on", kMail,
         [](AppOverride& o) { o.enableSuggestions = OverrideValue<bool>::value(false); }, true, nullptr, true},
        {"unknown off", kUnknown, nullptr, false,
         [](AppOverride& o) { o.enableSuggestions = OverrideValue<bool>::value(false); }, false},
        {"code editor off keeps its allowance", kEditor, [](AppOverride& o) { o.allowCodeEditor = true; }, false,
         [](AppOverride& o) { o.allowCodeEditor = true; o.enableSuggestions = OverrideValue<bool>::value(false); }, false},
        {"hidden is cleared", kMail, [](AppOverride& o) { o.hidden = true; o.customInstructions = "x"; }, true,
         [](AppOverride& o) { o.customInstructions = "x"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->removeOverride(c.bundleID);
        if (c.before)
            store->updateOverride(c.bundleID, "App", c.before);
        store->setSuggestionsEnabled(c.bundleID, "App", c.on);
        if (c.expected) {
            AppOverride expected(c.bundleID, "App");
            c.expected(expected);
            EXPECT_EQ(overrideOf(c.bundleID), expected);
        } else {
            EXPECT_EQ(overrideOf(c.bundleID), std::nullopt);
        }
        EXPECT_EQ(store->isSuggestionsEnabled(c.bundleID), c.enabledAfter);
    }
}

TEST_F(WritingConfigStoreEditsTest, IsSuggestionsEnabledTable)
{
    using Setup = std::function<void(AppOverride&)>;
    const auto value = [](bool b) { return OverrideValue<bool>::value(b); };
    struct Case {
        QString bundleID;
        Setup setup; // null: no override
        bool expected;
    };
    const std::vector<Case> cases = {
        {kPasswords, nullptr, false},
        {kTerminal, nullptr, false},
        {kEditor, nullptr, true},
        {kMail, nullptr, true},
        {kUnknown, nullptr, true},
        {kMail, [&](AppOverride& o) { o.enableSuggestions = value(false); o.hidden = true; }, false},
        {kPasswords, [&](AppOverride& o) { o.enableSuggestions = value(false); o.hidden = true; }, false},
        {kMail, [&](AppOverride& o) { o.enableSuggestions = value(true); }, true},
        {kEditor, [&](AppOverride& o) { o.customInstructions = "x"; }, true},
        {kTerminal, [&](AppOverride& o) { o.enableSuggestions = value(true); }, false},
        {kTerminal, [&](AppOverride& o) { o.allowTerminal = true; }, true},
        {kPasswords, [&](AppOverride& o) { o.customInstructions = "x"; }, false},
        {kPasswords, [&](AppOverride& o) { o.enableSuggestions = value(true); }, true},
        {kPasswords, [&](AppOverride& o) { o.hidden = true; }, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        store->removeOverride(c.bundleID);
        if (c.setup)
            store->updateOverride(c.bundleID, "", c.setup);
        EXPECT_EQ(store->isSuggestionsEnabled(c.bundleID), c.expected) << "case " << i;
    }
    // A code editor without an override is on but not in the allowance set.
    store->removeOverride(kEditor);
    EXPECT_FALSE(store->codeEditorAllowedBundleIDs().contains(kEditor));
}

TEST_F(WritingConfigStoreEditsTest, EveryEditMarksDirtyAndPostsAndEmptiedOverridesDisappear)
{
    store->setCustomInstructions(kMail, "Mail", "Be warm.");
    store->setCustomInstructions(kMail, "Other name", "Be warm.");
    EXPECT_EQ(deliveredPosts(), 2);
    EXPECT_EQ(overrideOf(kMail)->displayName, "Mail"); // an existing override keeps its name
    loop.advance(5);
    EXPECT_EQ(onDisk()->appOverrides.size(), 1);
    EXPECT_EQ(loop.pendingTimerCount(), 0);

    // Back to the defaults: the override goes, from the map and the document.
    store->setCustomInstructions(kMail, "Mail", " \n");
    EXPECT_EQ(overrideOf(kMail), std::nullopt);
    loop.advance(5);
    EXPECT_TRUE(onDisk()->appOverrides.isEmpty());

    // A toggle equal to the global setting is inherit.
    store->setOverrideToggle(kMail, "Mail", ToggleField::disableWindowContext, false, true);
    EXPECT_EQ(overrideOf(kMail)->disableWindowContext, OverrideValue<bool>::value(true));
    EXPECT_EQ(store->windowContextOffBundleIDs(), QSet<QString>{kMail});
    store->setOverrideToggle(kMail, "Mail", ToggleField::disableWindowContext, true, true);
    EXPECT_EQ(overrideOf(kMail), std::nullopt);

    // Keys: custom, off, and none again.
    store->setCustomKeyOverride(kMail, "Mail", KeyField::dismissKeys, 12, 0x100000);
    store->turnOffKeyOverride(kUnknown, "", KeyField::acceptKeys);
    EXPECT_EQ(overrideOf(kUnknown)->displayName, kUnknown);
    EXPECT_EQ(store->keyOverridesByBundleID(KeyField::acceptKeys),
              (QHash<QString, AcceptKeyOverride>{{kUnknown, AcceptKeyOverride{-1, 0}}}));
    EXPECT_EQ(store->keyOverridesByBundleID(KeyField::dismissKeys),
              (QHash<QString, AcceptKeyOverride>{{kMail, AcceptKeyOverride{12, 0x100000}}}));
    store->setKeyOverride(kMail, "Mail", KeyField::dismissKeys, std::nullopt);
    EXPECT_EQ(overrideOf(kMail), std::nullopt);

    const int before = deliveredPosts();
    store->setOverlayModeOverride(kMail, "Mail", OverrideValue<OverlayMode>::value(OverlayMode::bubble));
    EXPECT_EQ(deliveredPosts(), before + 1);
}

TEST_F(WritingConfigStoreEditsTest, IsSuggestionsEnabledFollowsTheSuggestionGate)
{
    // The engine and the settings ask one rule; only a hidden secure-input application that
    // inherits is on in the store alone (hiding it is the user's way of leaving it alone).
    struct App {
        QString bundleID;
        std::optional<SeededAppKind> kind;
    };
    const App apps[] = {{kPasswords, SeededAppKind::secureOff}, {kTerminal, SeededAppKind::terminal},
                        {kEditor, SeededAppKind::codeEditor}, {kMail, std::nullopt}, {kUnknown, std::nullopt}};
    const OverrideValue<bool> values[] = {OverrideValue<bool>::inherit(), OverrideValue<bool>::value(true),
                                          OverrideValue<bool>::value(false)};
    for (const App& app : apps) {
        store->removeOverride(app.bundleID);
        EXPECT_EQ(store->isSuggestionsEnabled(app.bundleID),
                  SuggestionGate::suggestionsAllowed(OverrideValue<bool>::inherit(), app.kind, false))
            << app.bundleID.toStdString() << " without an override";
        for (const auto& value : values) {
            for (const bool allowTerminal : {false, true}) {
                for (const bool hidden : {false, true}) {
                    store->removeOverride(app.bundleID);
                    store->updateOverride(app.bundleID, "", [&](AppOverride& o) {
                        o.enableSuggestions = value;
                        o.allowTerminal = allowTerminal;
                        o.hidden = hidden;
                        o.customInstructions = "x";
                    });
                    const bool hiddenSecureInherit = hidden && app.kind == SeededAppKind::secureOff && value.isInherit();
                    EXPECT_EQ(store->isSuggestionsEnabled(app.bundleID),
                              hiddenSecureInherit || SuggestionGate::suggestionsAllowed(value, app.kind, allowTerminal))
                        << app.bundleID.toStdString() << " allowTerminal=" << allowTerminal << " hidden=" << hidden;
                }
            }
        }
    }
}

TEST_F(WritingConfigStoreEditsTest, HideAddAndRemove)
{
    const QUuid styleID = QUuid::createUuid();
    store->saveStyle(style(styleID, "Tone"));
    store->updateOverride(kPasswords, "Bitwarden", [&](AppOverride& o) {
        o.customInstructions = "x";
        o.assignedStyleID = styleID;
    });
    store->hideApp(kPasswords, "");
    AppOverride hidden(kPasswords);
    hidden.hidden = true;
    EXPECT_EQ(overrideOf(kPasswords), hidden);
    EXPECT_TRUE(store->isSuggestionsEnabled(kPasswords));
    EXPECT_EQ(store->hiddenBundleIDs(), QSet<QString>{kPasswords});

    store->addApp(kPasswords, "Bitwarden");
    EXPECT_FALSE(overrideOf(kPasswords)->hidden);
    EXPECT_TRUE(overrideOf(kPasswords)->userAdded);
    EXPECT_TRUE(overrideOf(kPasswords)->customInstructions.isEmpty());
    EXPECT_FALSE(store->isSuggestionsEnabled(kPasswords));

    // Removing an application without an override changes nothing.
    store->flushNow();
    const int posts = deliveredPosts();
    store->removeOverride(kUnknown);
    EXPECT_EQ(deliveredPosts(), posts);
    EXPECT_FALSE(store->isDirty());
    EXPECT_EQ(loop.pendingTimerCount(), 0);
    store->removeOverride(kPasswords);
    EXPECT_EQ(deliveredPosts(), posts + 1);
    EXPECT_TRUE(store->isDirty());
}

TEST_F(WritingConfigStoreEditsTest, StylesSaveDeleteAndTheActiveStyle)
{
    const QUuid a = QUuid::createUuid();
    const QUuid imported = QUuid::createUuid();
    store->saveStyle(style(a, "A"));
    store->saveStyle(style(imported, "Imported", StyleOrigin::imported));
    ASSERT_EQ(store->styles().size(), 3);
    EXPECT_EQ(store->styles().last().id(), imported);
    // Saving a style flagged default under another id drops the flag (normalisation).
    store->saveStyle(style(a, "A2", StyleOrigin::local, true));
    EXPECT_EQ(store->styles().at(1).name, "A2");
    EXPECT_FALSE(store->styles().at(1).isDefault);
    EXPECT_EQ(deliveredPosts(), 0);

    store->setActiveStyleID(a);
    EXPECT_EQ(defaults.stringValue(WritingConfigStore::activeStyleIDKey), qb::base::io::uuidText(a));
    EXPECT_EQ(store->activeStyle().name, "A2");
    store->updateOverride(kMail, "Mail", [&](AppOverride& o) { o.assignedStyleID = a; });
    store->updateOverride(kUnknown, "", [&](AppOverride& o) {
        o.assignedStyleID = a;
        o.customInstructions = "keep";
    });
    store->flushNow();

    // Refusals change nothing.
    for (const QUuid& id : {WritingStyle::defaultStyleID(), imported, QUuid::createUuid()})
        EXPECT_FALSE(store->deleteStyle(id));
    EXPECT_FALSE(store->isDirty());
    EXPECT_EQ(store->styles().size(), 3);

    const int posts = deliveredPosts();
    EXPECT_TRUE(store->deleteStyle(a));
    EXPECT_EQ(store->activeStyleID(), WritingStyle::defaultStyleID());
    EXPECT_EQ(defaults.stringValue(WritingConfigStore::activeStyleIDKey),
              qb::base::io::uuidText(WritingStyle::defaultStyleID()));
    EXPECT_EQ(overrideOf(kMail), std::nullopt);
    EXPECT_EQ(overrideOf(kUnknown)->assignedStyleID, std::nullopt);
    EXPECT_EQ(overrideOf(kUnknown)->customInstructions, "keep");
    EXPECT_TRUE(store->isDirty());
    EXPECT_EQ(deliveredPosts(), posts);

    // An active id that names no style gives a fresh default outside the list.
    store->setActiveStyleID(QUuid::createUuid());
    const WritingStyle fallback = store->activeStyle();
    EXPECT_EQ(fallback.name, "General");
    EXPECT_TRUE(fallback.prompt.isEmpty());
    EXPECT_EQ(fallback.id(), WritingStyle::defaultStyleID());
}

TEST_F(WritingConfigStoreEditsTest, ContextSetsAndObservers)
{
    int overrideChanges = 0, dirtyChanges = 0;
    auto a = store->observe(WritingConfigStore::Property::appOverrides, [&] { ++overrideChanges; });
    auto b = store->observe(WritingConfigStore::Property::isDirty, [&] { ++dirtyChanges; });

    store->setOverrideToggle(kMail, "Mail", ToggleField::disableWindowContext, true, false);
    store->setOverrideToggle(kMail, "Mail", ToggleField::disableClipboardContext, true, false);
    store->setSuggestionsEnabled(kMail, "Mail", false);
    store->setOverrideToggle(kEditor, "Code", ToggleField::disableWindowContext, true, false);
    store->setOverrideToggle(kEditor, "Code", ToggleField::disableLearning, false, true);
    EXPECT_EQ(overrideChanges, 5);
    EXPECT_EQ(dirtyChanges, 1); // only the first edit changed the flag

    // Explicitly on, but suggestions are off in Mail: left out of the "on" sets.
    EXPECT_EQ(store->windowContextOnBundleIDs(), QSet<QString>{kEditor});
    EXPECT_TRUE(store->clipboardContextOnBundleIDs().isEmpty());
    EXPECT_TRUE(store->windowContextOffBundleIDs().isEmpty());
    EXPECT_EQ(store->learningDisabledBundleIDs(), QSet<QString>{kEditor});
    EXPECT_EQ(store->suggestionsOffBundleIDs(), QSet<QString>{kMail});
}

} // namespace
