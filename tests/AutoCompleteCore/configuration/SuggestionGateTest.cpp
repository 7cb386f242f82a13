#include "AutoCompleteCore/configuration/SuggestionGate.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using OB = OverrideValue<bool>;
using Set = QSet<QString>;

TEST(SuggestionGate, GatedSetIsExplicitPlusBuiltInMinusExempt)
{
    struct Case {
        const char* label;
        Set explicitSet, builtIn, exempt, expected;
    } cases[] = {
        {"explicit wins over exempt", {"a"}, {"a"}, {"a"}, {"a"}},
        {"built-in minus exempt", {}, {"t1", "t2"}, {"t2"}, {"t1"}},
        {"everything exempt", {}, {"t1", "t2"}, {"t1", "t2"}, {}},
        {"exempt adds nothing", {"a"}, {"t1"}, {"z"}, {"a", "t1"}},
        {"letter case aside", {"com.A"}, {"t"}, {"T"}, {"com.A"}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SuggestionGate::gatedSet(k.explicitSet, k.builtIn, k.exempt), k.expected) << k.label;
        // isGated agrees with set membership for every identifier involved.
        for (const Set& s : {k.explicitSet, k.builtIn, k.exempt})
            for (const QString& id : s)
                EXPECT_EQ(SuggestionGate::isGated(id, k.explicitSet, k.builtIn, k.exempt), k.expected.contains(id))
                    << k.label << " " << id.toStdString();
    }
    // The desktop reports an application as its window names it; the tables list its entry.
    EXPECT_TRUE(SuggestionGate::isGated("Thunar", {"thunar"}, {}, {}));
    EXPECT_TRUE(SuggestionGate::isGated("Thunar", {}, {"thunar"}, {}));
    EXPECT_FALSE(SuggestionGate::isGated("Thunar", {}, {"thunar"}, {"THUNAR"}));
    EXPECT_FALSE(SuggestionGate::isGated("thunarx", {"thunar"}, {}, {}));
}

TEST(SuggestionGate, SuggestionsAllowed)
{
    struct Case {
        OB override_;
        std::optional<SeededAppKind> kind;
        bool allowTerminal;
        bool expected;
    } cases[] = {
        {OB::value(false), std::nullopt, false, false},
        {OB::value(false), SeededAppKind::codeEditor, false, false},
        {OB::value(false), SeededAppKind::terminal, true, false},
        {OB::inherit(), std::nullopt, false, true},
        {OB::inherit(), SeededAppKind::codeEditor, false, true},
        {OB::inherit(), SeededAppKind::terminal, false, false},
        {OB::inherit(), SeededAppKind::terminal, true, true},
        {OB::inherit(), SeededAppKind::secureOff, true, false},
        {OB::value(true), SeededAppKind::secureOff, false, true},
    };
    int row = 0;
    for (const Case& k : cases)
        EXPECT_EQ(SuggestionGate::suggestionsAllowed(k.override_, k.kind, k.allowTerminal), k.expected)
            << "row " << row++;
}

} // namespace
} // namespace qb::core
