#include "AutoCompleteCore/configuration/AppOverride.h"
#include "AutoCompleteCore/configuration/EffectiveConfig.h"
#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using OB = OverrideValue<bool>;

WritingStyle styleWith(const char* uuid, bool isDefault)
{
    WritingStyle s = WritingStyle::makeDefault({}, {});
    WritingStyle copy(QUuid::fromString(QString::fromLatin1(uuid)), s.name, s.emoji, s.colorID,
                      s.prompt, s.language, s.frequency, s.maxWords, s.cadence,
                      s.continueAfterSentenceEnd, s.spaceAfterAcceptedWords, isDefault, s.sortIndex,
                      s.origin, s.version);
    return copy;
}

TEST(OverrideValue, BooleanHasThreeDistinctValuesAndHashesThem)
{
    const OB t = OB::value(true), f = OB::value(false), i = OB::inherit();
    EXPECT_NE(f, i);
    EXPECT_NE(t, f);
    EXPECT_EQ(i, OB());
    EXPECT_TRUE(f.isValue(false));
    EXPECT_FALSE(i.isValue(false));
    EXPECT_EQ(i.valueOr(true), true);
    EXPECT_EQ(f.valueOr(true), false);
    // Distinct discriminators: inherit does not hash like a value, and equal values hash alike.
    EXPECT_NE(qHash(i, 7), qHash(f, 7));
    EXPECT_EQ(qHash(OB::value(false), 7), qHash(f, 7));
}

TEST(ConfigEnums, StoredFormIsTheExactCaseName)
{
    EXPECT_EQ(fromString<SuggestionFrequency>("standard"), SuggestionFrequency::standard);
    EXPECT_EQ(fromString<OverlayMode>("inline"), OverlayMode::inline_);
    EXPECT_EQ(toString(OverlayMode::auto_), "auto");
    EXPECT_EQ(fromString<InputFieldPolicy>("everywhere"), InputFieldPolicy::everywhere);
    for (const char* bad : {"Standard", "normal", " standard", ""})
        EXPECT_FALSE(fromString<SuggestionFrequency>(QString::fromLatin1(bad))) << bad;
    for (const char* bad : {"Balanced", " balanced", ""})
        EXPECT_FALSE(fromString<InputFieldPolicy>(QString::fromLatin1(bad))) << bad;
    // Every case round-trips through its stored form.
    for (auto c : allCases<SuggestionCadence>())
        EXPECT_EQ(fromString<SuggestionCadence>(toString(c)), c);
    for (auto c : allCases<StyleOrigin>())
        EXPECT_EQ(fromString<StyleOrigin>(toString(c)), c);
    EXPECT_EQ(allCases<SuggestionFrequency>(),
              (std::array{SuggestionFrequency::fewer, SuggestionFrequency::standard,
                          SuggestionFrequency::more}));
}

TEST(WritingStyle, DefaultStyleConstants)
{
    const WritingStyle d = WritingStyle::makeDefault(QStringLiteral("Be brief."),
                                                     OverrideValue<QString>::value("de"));
    EXPECT_EQ(d.id().toString(QUuid::WithoutBraces).toUpper(), "00000000-0000-4000-A000-0000000000DE");
    EXPECT_EQ(d.name, "General");
    EXPECT_EQ(d.emoji, QString::fromUtf16(u"\u270D\uFE0F"));
    EXPECT_EQ(d.colorID, "slate");
    EXPECT_EQ(d.prompt, "Be brief.");
    EXPECT_EQ(d.language, OverrideValue<QString>::value("de"));
    EXPECT_TRUE(d.maxWords.isInherit() && d.frequency.isInherit() && d.cadence.isInherit());
    EXPECT_TRUE(d.isDefault);
    EXPECT_EQ(d.sortIndex, 0);
    EXPECT_EQ(d.origin, StyleOrigin::local);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(WritingStyle::legacyDefaultNames(), (QSet<QString>{"Default", "Primary"}));
}

TEST(WritingStyle, Lookup)
{
    const WritingStyle a = styleWith("11111111-1111-4111-8111-111111111111", false);
    const WritingStyle b = styleWith("22222222-2222-4222-8222-222222222222", true);
    const WritingStyle c = styleWith("33333333-3333-4333-8333-333333333333", false);
    const QUuid unknown = QUuid::fromString(u"44444444-4444-4444-8444-444444444444");

    struct Case {
        const char* label;
        QList<WritingStyle> styles;
        std::optional<QUuid> id;
        std::optional<QUuid> expected;
    } cases[] = {
        {"id found", {a, b, c}, c.id(), c.id()},
        {"unknown id gives the default", {a, b, c}, unknown, b.id()},
        {"no id gives the default, not the first", {a, b, c}, std::nullopt, b.id()},
        {"no default gives the first", {a, c}, unknown, a.id()},
        {"empty list gives nothing", {}, a.id(), std::nullopt},
    };
    for (const Case& k : cases) {
        const auto found = WritingStyle::lookup(k.styles, k.id);
        EXPECT_EQ(found ? std::optional(found->id()) : std::nullopt, k.expected) << k.label;
    }
}

TEST(AppOverride, DisplayNameFallsBackOnlyWhenEmpty)
{
    EXPECT_EQ(AppOverride("com.a", "").displayName, "com.a");
    EXPECT_EQ(AppOverride("com.a", " ").displayName, " ");
    EXPECT_EQ(AppOverride("com.a", "Mail").displayName, "Mail");
}

TEST(AppOverride, IsEmpty)
{
    struct Case {
        const char* label;
        std::function<void(AppOverride&)> change;
        bool empty;
    } cases[] = {
        {"neutral", [](AppOverride&) {}, true},
        {"built-in row with a name", [](AppOverride& o) { o.isBuiltIn = true; o.displayName = "X"; }, true},
        {"blank instructions", [](AppOverride& o) { o.customInstructions = " \n\t\r\n "; }, true},
        {"instructions", [](AppOverride& o) { o.customInstructions = " be formal "; }, false},
        {"suggestions value true", [](AppOverride& o) { o.enableSuggestions = OB::value(true); }, false},
        {"assigned style", [](AppOverride& o) { o.assignedStyleID = QUuid::createUuid(); }, false},
        {"allow terminal", [](AppOverride& o) { o.allowTerminal = true; }, false},
        {"allow editor", [](AppOverride& o) { o.allowCodeEditor = true; }, false},
        {"overlay", [](AppOverride& o) { o.overlayModeOverride = OverrideValue<OverlayMode>::value(OverlayMode::bubble); }, false},
        {"field policy", [](AppOverride& o) { o.fieldPolicyOverride = OverrideValue<InputFieldPolicy>::value(InputFieldPolicy::balanced); }, false},
        {"dismiss key off", [](AppOverride& o) { o.dismissKeys = AcceptKeyOverride{-1, 0}; }, false},
        {"window context", [](AppOverride& o) { o.disableWindowContext = OB::value(false); }, false},
        {"learning", [](AppOverride& o) { o.disableLearning = OB::value(true); }, false},
        {"hidden", [](AppOverride& o) { o.hidden = true; }, false},
        {"user added", [](AppOverride& o) { o.userAdded = true; }, false},
    };
    for (const Case& k : cases) {
        AppOverride o("com.example.app");
        k.change(o);
        EXPECT_EQ(o.isEmpty(), k.empty) << k.label;
    }
}

TEST(EffectiveConfig, EqualityIgnoresPromptSourceOnly)
{
    EffectiveConfig a = EffectiveConfig::default_();
    EffectiveConfig b = a;
    b.promptSource = StyleProvenance::style("Friendly");
    EXPECT_EQ(a, b);
    b.acceptKeys = AcceptKeyOverride{48, 0};
    EXPECT_NE(a, b);
    EXPECT_NE(StyleProvenance::style("A"), StyleProvenance::style("B"));
    EXPECT_NE(StyleProvenance::style(""), StyleProvenance::auto_());
}

TEST(EffectiveConfig, DefaultKeepsClipboardOffAndWindowContextOn)
{
    const EffectiveConfig& d = EffectiveConfig::default_();
    EXPECT_EQ(d.activeStyleID, WritingStyle::defaultStyleID());
    EXPECT_TRUE(d.enableSuggestions);
    EXPECT_FALSE(d.effectivePrompt || d.customInstructions || d.language || d.acceptKeys);
    EXPECT_EQ(d.frequency, SuggestionFrequency::standard);
    EXPECT_EQ(d.maxWords, 4);
    EXPECT_EQ(d.cadence, SuggestionCadence::balanced);
    EXPECT_TRUE(d.continueAfterSentenceEnd);
    EXPECT_EQ(d.fieldPolicy, InputFieldPolicy::balanced);
    EXPECT_EQ(d.overlayMode, OverlayMode::auto_);
    EXPECT_TRUE(d.spaceAfterAcceptedWords);
    EXPECT_FALSE(d.disableWindowContext);
    EXPECT_TRUE(d.disableClipboardContext);
    EXPECT_FALSE(d.promptSource.isStyle());
}

} // namespace
} // namespace qb::core
