#include "AutoCompleteCore/configuration/ConfigResolver.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using OB = OverrideValue<bool>;
using OM = OverrideValue<OverlayMode>;
const QString kApp = "com.example.app";

WritingStyle plainStyle()
{
    return WritingStyle::makeDefault({}, {});
}

AppOverrideMap one(const AppOverride& o)
{
    return {{o.bundleID(), o}};
}

EffectiveConfig resolveFor(const std::optional<AppOverride>& app, const std::optional<AppOverride>& base,
                           const GlobalDefaults& g = {}, const WritingStyle& s = plainStyle())
{
    return ConfigResolver::resolve(kApp, g, base ? one(*base) : AppOverrideMap{},
                                   app ? one(*app) : AppOverrideMap{}, s);
}

TEST(ConfigResolver, StyleDecidesBehaviourOverGlobals)
{
    GlobalDefaults g;
    g.frequency = SuggestionFrequency::fewer;
    g.maxWords = 4;
    g.cadence = SuggestionCadence::instant;
    g.continueAfterSentenceEnd = false;
    g.spaceAfterAcceptedWords = false;

    const EffectiveConfig inherited = resolveFor(std::nullopt, std::nullopt, g);
    EXPECT_EQ(inherited.frequency, SuggestionFrequency::fewer);
    EXPECT_EQ(inherited.maxWords, 4);
    EXPECT_EQ(inherited.cadence, SuggestionCadence::instant);
    EXPECT_FALSE(inherited.continueAfterSentenceEnd);
    EXPECT_FALSE(inherited.spaceAfterAcceptedWords);

    WritingStyle s = plainStyle();
    s.frequency = OverrideValue<SuggestionFrequency>::value(SuggestionFrequency::more);
    s.maxWords = OverrideValue<std::int64_t>::value(12);
    s.cadence = OverrideValue<SuggestionCadence>::value(SuggestionCadence::relaxed);
    s.continueAfterSentenceEnd = OB::value(true);
    s.spaceAfterAcceptedWords = OB::value(true);
    const EffectiveConfig styled = resolveFor(std::nullopt, std::nullopt, g, s);
    EXPECT_EQ(styled.frequency, SuggestionFrequency::more);
    EXPECT_EQ(styled.maxWords, 12);
    EXPECT_EQ(styled.cadence, SuggestionCadence::relaxed);
    EXPECT_TRUE(styled.continueAfterSentenceEnd);
    EXPECT_TRUE(styled.spaceAfterAcceptedWords);
}

TEST(ConfigResolver, AppLayerBeforeBaseLayerBeforeGlobals)
{
    struct Case {
        const char* label;
        std::optional<OM> app, base; // nullopt: no override at all
        OverlayMode expected;
    } cases[] = {
        {"no overrides", std::nullopt, std::nullopt, OverlayMode::auto_},
        {"app inherit, base bubble", OM::inherit(), OM::value(OverlayMode::bubble), OverlayMode::bubble},
        {"app inline over base bubble", OM::value(OverlayMode::inline_), OM::value(OverlayMode::bubble), OverlayMode::inline_},
        {"app inline, no base", OM::value(OverlayMode::inline_), std::nullopt, OverlayMode::inline_},
        {"both inherit", OM::inherit(), OM::inherit(), OverlayMode::auto_},
    };
    for (const Case& k : cases) {
        std::optional<AppOverride> app, base;
        if (k.app) {
            app = AppOverride(kApp);
            app->overlayModeOverride = *k.app;
        }
        if (k.base) {
            base = AppOverride(kApp);
            base->overlayModeOverride = *k.base;
        }
        EXPECT_EQ(resolveFor(app, base).overlayMode, k.expected) << k.label;
    }
}

TEST(ConfigResolver, EachPresentationAndPrivacyFieldComesFromTheAppLayer)
{
    GlobalDefaults g; // balanced, window context on, clipboard off
    AppOverride app(kApp);
    app.fieldPolicyOverride = OverrideValue<InputFieldPolicy>::value(InputFieldPolicy::everywhere);
    app.disableWindowContext = OB::value(true);
    app.disableClipboardContext = OB::value(false); // lets clipboard in against the global switch
    const EffectiveConfig c = resolveFor(app, std::nullopt, g);
    EXPECT_EQ(c.fieldPolicy, InputFieldPolicy::everywhere);
    EXPECT_TRUE(c.disableWindowContext);
    EXPECT_FALSE(c.disableClipboardContext);

    // The same fields from the base layer when the app layer inherits.
    AppOverride base(kApp);
    base.fieldPolicyOverride = app.fieldPolicyOverride;
    base.disableWindowContext = app.disableWindowContext;
    base.disableClipboardContext = app.disableClipboardContext;
    EXPECT_EQ(resolveFor(AppOverride(kApp), base, g), c);
}

TEST(ConfigResolver, OverridesCanOnlyVetoSuggestions)
{
    struct Case {
        bool global;
        OB base, app;
        bool expected;
    } cases[] = {
        {true, OB::inherit(), OB::inherit(), true},
        {false, OB::inherit(), OB::value(true), false}, // value true never overrules the global switch
        {true, OB::value(false), OB::inherit(), false},
        {true, OB::value(false), OB::value(true), false},
        {true, OB::inherit(), OB::value(false), false},
        {true, OB::value(true), OB::value(true), true},
    };
    for (const Case& k : cases) {
        GlobalDefaults g;
        g.enableSuggestions = k.global;
        AppOverride app(kApp), base(kApp);
        app.enableSuggestions = k.app;
        base.enableSuggestions = k.base;
        EXPECT_EQ(resolveFor(app, base, g).enableSuggestions, k.expected)
            << k.global << " base " << k.base.isValue() << " app " << k.app.isValue();
    }
}

TEST(ConfigResolver, AcceptKeys)
{
    const AcceptKeyOverride tab{48, 0}, right{124, 0};
    AppOverride withKey(kApp), without(kApp), baseWithKey(kApp);
    withKey.acceptKeys = tab;
    baseWithKey.acceptKeys = right;
    EXPECT_EQ(resolveFor(withKey, baseWithKey).acceptKeys, tab);
    EXPECT_EQ(resolveFor(without, baseWithKey).acceptKeys, right);
    EXPECT_EQ(resolveFor(std::nullopt, baseWithKey).acceptKeys, right);
    EXPECT_EQ(resolveFor(without, std::nullopt).acceptKeys, std::nullopt);
}

TEST(ConfigResolver, PromptLanguageAndInstructions)
{
    struct Case {
        const char* label;
        QString prompt;
        OverrideValue<QString> language;
        std::optional<QString> expectedPrompt;
        std::optional<QString> expectedLanguage;
    } cases[] = {
        {"empty prompt", "", OverrideValue<QString>::inherit(), std::nullopt, std::nullopt},
        {"prompt of one space counts", " ", OverrideValue<QString>::value(" AUTO "), " ", std::nullopt},
        {"language trimmed", "Be brief.", OverrideValue<QString>::value(" de\n"), "Be brief.", "de"},
        {"language name keeps its case", "x", OverrideValue<QString>::value("English"), "x", "English"},
        {"blank language", "x", OverrideValue<QString>::value("  "), "x", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        WritingStyle s = plainStyle();
        s.name = "Mine";
        s.prompt = k.prompt;
        s.language = k.language;
        const EffectiveConfig c = resolveFor(std::nullopt, std::nullopt, {}, s);
        EXPECT_EQ(c.effectivePrompt, k.expectedPrompt);
        EXPECT_EQ(c.language, k.expectedLanguage);
        EXPECT_EQ(c.promptSource, k.expectedPrompt ? StyleProvenance::style("Mine") : StyleProvenance::auto_());
        EXPECT_EQ(c.activeStyleID, s.id());
    }

    AppOverride app(kApp), base(kApp);
    app.customInstructions = "\n\n";
    base.customInstructions = "from the base layer";
    EXPECT_EQ(resolveFor(app, base).customInstructions, std::nullopt);
    app.customInstructions = "  Formal please.\n";
    EXPECT_EQ(resolveFor(app, base).customInstructions, "Formal please.");
}

TEST(ConfigResolver, NoTargetIgnoresEveryOverride)
{
    AppOverride o(kApp);
    o.enableSuggestions = OB::value(false);
    o.acceptKeys = AcceptKeyOverride{48, 0};
    o.customInstructions = "x";
    o.overlayModeOverride = OM::value(OverlayMode::bubble);
    const EffectiveConfig c = ConfigResolver::resolve(std::nullopt, {}, one(o), one(o), plainStyle());
    EXPECT_EQ(c, EffectiveConfig::default_());
    // A target without entries behaves the same.
    EXPECT_EQ(ConfigResolver::resolve(QString("com.other"), {}, one(o), one(o), plainStyle()),
              EffectiveConfig::default_());
}

TEST(ConfigResolver, AssignedStyle)
{
    const WritingStyle def = plainStyle();
    WritingStyle other(QUuid::fromString(u"5EED0000-0000-4000-A000-000000000002"), "F", "", "", "", {},
                       {}, {}, {}, {}, {}, false, 1, StyleOrigin::local, 1);
    const QUuid active = QUuid::fromString(u"5EED0000-0000-4000-A000-000000000003");
    AppOverride assigned(kApp), deleted(kApp);
    assigned.assignedStyleID = other.id();
    deleted.assignedStyleID = QUuid::fromString(u"99999999-9999-4999-8999-999999999999");
    const QList<WritingStyle> styles{def, other};

    EXPECT_EQ(ConfigResolver::assignedStyle(kApp, one(assigned), active, styles), other.id());
    EXPECT_EQ(ConfigResolver::assignedStyle(kApp, one(deleted), active, styles), active);
    EXPECT_EQ(ConfigResolver::assignedStyle(std::nullopt, one(assigned), active, styles), active);
    EXPECT_EQ(ConfigResolver::assignedStyle(kApp, one(AppOverride(kApp)), active, styles), active);
}

TEST(AcceptKeyResolver, PerApplicationEntryOrGlobalPair)
{
    const QHash<QString, AcceptKeyOverride> keys{{kApp, {-1, 0}}};
    EXPECT_EQ(AcceptKeyResolver::resolve(kApp, keys, 48, 0x20000), (std::pair<std::int64_t, std::uint64_t>{-1, 0}));
    EXPECT_EQ(AcceptKeyResolver::resolve(QString("com.other"), keys, 48, 0x20000),
              (std::pair<std::int64_t, std::uint64_t>{48, 0x20000}));
    EXPECT_EQ(AcceptKeyResolver::resolve(std::nullopt, keys, 48, 0), (std::pair<std::int64_t, std::uint64_t>{48, 0}));
}

} // namespace
} // namespace qb::core
