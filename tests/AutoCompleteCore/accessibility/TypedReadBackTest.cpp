// The typed route's read-back against what a browser busy taking typed keys in shows of its field,
// read after read: the accept is confirmed once the field holds the text, whatever it showed on
// the way, and never when it does not.
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "Platform/sim/SimulatedDesktop.h"
#include "support/ForwardingAccessibility.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using platform::AccessibilityElement;
using platform::AccessibilityError;
using platform::AccessibilityResult;
using platform::AccessibilityValue;
using platform::TextRange;
using platform::sim::SimElement;
using platform::sim::SimFieldSpec;
using platform::sim::SimulatedDesktop;

// What the field shows from `from` seconds after the accept until the next reading's time; no
// value: the application answers no read then.
struct Reading {
    double from = 0;
    std::optional<QString> value;
    std::optional<TextRange> selection;
};

// The simulated desktop, except that the accepted field's text and selection are read from a
// script of readings.
class ScriptedField final : public test::ForwardingAccessibility {
public:
    ScriptedField(platform::Accessibility& inner, base::MainLoop& loop) : ForwardingAccessibility(inner), m_loop(loop) {}

    void play(const AccessibilityElement& field, std::vector<Reading> script)
    {
        m_field = field;
        m_script = std::move(script);
        m_start = m_loop.now();
    }

    AccessibilityResult<AccessibilityValue> attributeValue(const AccessibilityElement& e, const QString& a) override
    {
        if (!m_field || !(e == *m_field) || m_script.empty())
            return m_inner.attributeValue(e, a);
        const double at = m_loop.now() - m_start;
        const Reading* now = &m_script.front();
        for (const Reading& r : m_script)
            if (r.from <= at + 1e-9)
                now = &r;
        const bool text = a == QLatin1String("AXValue") || a == QLatin1String("AXSelectedTextRange")
            || a == QLatin1String("AXSelectedText");
        if (!text)
            return m_inner.attributeValue(e, a);
        if (!now->value)
            return base::unexpected(AccessibilityError::cannotComplete);
        if (a == QLatin1String("AXValue"))
            return AccessibilityValue(*now->value);
        if (a == QLatin1String("AXSelectedTextRange") && now->selection)
            return AccessibilityValue(*now->selection);
        return base::unexpected(AccessibilityError::noValue);
    }

private:
    base::MainLoop& m_loop;
    std::optional<AccessibilityElement> m_field;
    std::vector<Reading> m_script;
    double m_start = 0;
};

class TypedReadBackTest : public ::testing::Test {
protected:
    TypedReadBackTest()
        : desk(loop)
        , ax(desk.accessibility(), loop)
        , typed(desk.keySynthesis(), loop.clock(), {}, [](std::uint32_t) {})
        , inserter(ax, desk.pasteboard(), desk.keySynthesis(), typed, loop)
    {
    }

    // Accepts `text` into a browser's field that shows `script`; the outcome, once it came.
    std::optional<InsertionOutcome> accept(const QString& text, std::vector<Reading> script)
    {
        SimElement& f = desk.openField(QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"), SimFieldSpec{});
        const auto& app = desk.applicationOf(f);
        ax.play(desk.elementRef(f), std::move(script));
        std::vector<InsertionOutcome> outcomes;
        (void)inserter.insertText(text, desk.elementRef(f), f.pid, app.info.bundleIdentifier, app.info.localizedName, f.role,
                                  std::nullopt, {}, [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
        const double start = loop.now();
        while (outcomes.empty() && loop.now() - start < 60) {
            typed.drain();
            loop.runUntilIdle();
            if (outcomes.empty())
                loop.advance(0.01);
        }
        loop.advance(60); // nothing more comes
        EXPECT_LE(outcomes.size(), 1u);
        return outcomes.empty() ? std::nullopt : std::optional(outcomes.front());
    }

    base::ManualMainLoop loop;
    SimulatedDesktop desk;
    ScriptedField ax;
    TypedInsertion typed;
    TextInserter inserter;
};

// Readings as a browser gave them while it took a typed emoji in (its start at once, then no answer
// or the text from before for a while, then all of it), with the wait stretched as a loaded machine
// stretches it; and fields that never come to hold the text.
TEST_F(TypedReadBackTest, TypedTextIsConfirmedOnceTheFieldHoldsItAndOnlyThen)
{
    const QString before = QStringLiteral("Gr\u00fc\u00dfe\nUnd");
    const TextRange caret{before.size(), 0};
    const QString text = QStringLiteral(" \U0001F642 und \U0001F389");
    const QString whole = before + text;
    const auto shows = [&](double from, const QString& value) { return Reading{from, value, TextRange{value.size(), 0}}; };
    const Reading unanswered{};
    const auto at = [](double from, Reading r) {
        r.from = from;
        return r;
    };
    struct Case {
        const char* name;
        std::vector<Reading> script;
        bool confirmed;
    };
    const Case cases[] = {
        {"all of it at once", {shows(0, before), shows(0.05, whole)}, true},
        {"the start, no answer for seconds, then all of it",
         {shows(0, before), shows(0.1, before + QStringLiteral(" ")), at(0.3, unanswered), shows(7.0, whole)}, true},
        {"the text from before for seconds, then all of it", {shows(0, before), shows(8.0, whole)}, true},
        {"a key at a time, the emoji slow",
         {shows(0, before), shows(0.2, before + QStringLiteral(" ")), shows(3.0, before + QStringLiteral(" \U0001F642")),
          shows(6.5, before + QStringLiteral(" \U0001F642 und ")), shows(9.0, whole)},
         true},
        {"its start, something else for a moment, then all of it",
         {shows(0, before), shows(0.1, before + QStringLiteral(" ")), shows(0.3, before + QStringLiteral(" \uFFFD")),
          shows(1.6, whole)},
         true},
        {"never shows", {shows(0, before)}, false},
        {"never answers again", {shows(0, before), at(0.1, unanswered)}, false},
        {"stops at its start", {shows(0, before), shows(0.2, before + QStringLiteral(" \U0001F642"))}, false},
        {"something else", {shows(0, before), shows(0.2, before + QStringLiteral(" \u00fcber"))}, false},
        {"its start, then something else",
         {shows(0, before), shows(0.2, before + QStringLiteral(" ")), shows(2.0, before + QStringLiteral(" \u00fcber"))}, false},
        {"something else for seconds, then all of it",
         {shows(0, before), shows(0.2, before + QStringLiteral(" \uFFFD")), shows(9.0, whole)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Reading> script = c.script;
        script.front().selection = caret;
        const auto outcome = accept(text, script);
        ASSERT_TRUE(outcome) << "no outcome";
        EXPECT_EQ(outcome->success, c.confirmed);
        EXPECT_TRUE(outcome->async);
    }
}

} // namespace
} // namespace qb::core
