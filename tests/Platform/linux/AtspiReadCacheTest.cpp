#include "Platform/linux/AtspiReadCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qb::platform::atspi {
namespace {

using namespace std::chrono_literals;
using Clock = ReadCache::Clock;

const QString kField = QStringLiteral(":1.42|/org/a11y/atspi/accessible/7");
const QString kParagraph = QStringLiteral(":1.42|/org/a11y/atspi/accessible/8");
const QString kOther = QStringLiteral(":1.50|/org/a11y/atspi/accessible/7");
const QString kApp = QStringLiteral(":1.42");

struct Kept {
    bool states = false, extents = false, text = false, selection = false;
    bool operator==(const Kept&) const = default;
};

// Keeps every kind of answer for `key` at `t0`.
void keepAll(ReadCache& cache, const QString& key, Clock::time_point t0, bool windowed = false)
{
    cache.keepStates(key, 0b1010, t0);
    cache.keepExtents(key, QRectF(10, 20, 300, 200), t0);
    cache.keepText(key, ReadCache::Text{QStringLiteral("Dear Anna"), 0, windowed}, t0);
    cache.keepSelection(key, {9, 9}, t0);
}

Kept kept(const ReadCache& cache, const QString& key, Clock::time_point now)
{
    return {cache.states(key, now).has_value(), cache.extents(key, now).has_value(), cache.text(key, now).has_value(),
            cache.selection(key, now).has_value()};
}

// How long each kind of answer is shared, with and without the application announcing changes.
TEST(AtspiReadCache, AnswersAreSharedBrieflyAndKeptLongerOnlyWhereChangesAreAnnounced)
{
    const Clock::time_point t0{10s};
    struct Case {
        const char* name;
        std::function<void(ReadCache&)> announcements; // events seen before the answers were kept
        Clock::duration after;
        Kept expected;
    };
    const Case cases[] = {
        {"the same look", [](ReadCache&) {}, 50ms, {true, true, true, true}},
        {"the next look, nothing announced", [](ReadCache&) {}, 250ms, {false, false, false, false}},
        {"the next look, text announced", [](ReadCache& c) { c.textChanged(kApp); }, 250ms, {false, false, true, false}},
        {"the next look, caret announced", [](ReadCache& c) { c.caretMoved(kApp); }, 250ms, {false, false, false, true}},
        // Few state changes are announced: a set is never kept past the moment.
        {"the next look, a state change announced", [](ReadCache& c) { c.statesChanged(kParagraph); }, 250ms, {false, false, false, false}},
        {"both announced", [](ReadCache& c) { c.textChanged(kApp); c.caretMoved(kApp); }, 2s, {false, false, true, true}},
        {"both announced, past the backstop", [](ReadCache& c) { c.textChanged(kApp); c.caretMoved(kApp); },
         ReadCache::kAnnouncedMaxAge, {false, false, false, false}},
        {"another application announced", [](ReadCache& c) { c.textChanged(QStringLiteral(":1.50")); }, 250ms, {false, false, false, false}},
        {"a clock that went back", [](ReadCache&) {}, -1ms, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCache cache;
        c.announcements(cache);
        keepAll(cache, kField, t0);
        EXPECT_EQ(kept(cache, kField, t0 + c.after), c.expected);
    }
}

// An answer read just after an announcement may still be what the application showed before the
// change (a browser's tree follows its page a little later, or the read was on its way): it is
// shared only briefly, so the next look reads again instead of keeping the stale answer until the
// backstop. An answer read once the application has settled is kept as long as before.
TEST(AtspiReadCache, AnAnswerReadJustAfterAnAnnouncementIsSharedOnlyBriefly)
{
    const Clock::time_point t0{10s};
    struct Case {
        const char* name;
        std::function<void(ReadCache&)> announcements; // at t0, with both kinds announced before
        Clock::duration keptAfter;                      // when the answers were read
        Kept expected;                                  // 250 ms after that
    };
    const Case cases[] = {
        {"the text announced, read at once", [&](ReadCache& c) { c.textChanged(kApp, t0); }, 20ms, {false, false, false, false}},
        {"the text announced, read a moment later", [&](ReadCache& c) { c.textChanged(kApp, t0); }, 600ms, {false, false, false, false}},
        {"the text announced, read once settled", [&](ReadCache& c) { c.textChanged(kApp, t0); }, ReadCache::kAnnouncementSettle,
         {false, false, true, true}},
        {"the caret announced, read at once", [&](ReadCache& c) { c.caretMoved(kApp, t0); }, 20ms, {false, false, true, false}},
        {"another application announced", [&](ReadCache& c) { c.textChanged(QStringLiteral(":1.50"), t0); }, 20ms,
         {false, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCache cache;
        cache.textChanged(kApp, t0 - 5s);
        cache.caretMoved(kApp, t0 - 5s);
        c.announcements(cache);
        keepAll(cache, kField, t0 + c.keptAfter);
        EXPECT_EQ(kept(cache, kField, t0 + c.keptAfter + 250ms), c.expected);
    }
}

// What each event drops, in an application known to announce its text and caret.
TEST(AtspiReadCache, EventsDropWhatTheyMakeStale)
{
    const Clock::time_point t0{10s};
    const auto now = t0 + 50ms;
    struct Case {
        const char* name;
        std::function<void(ReadCache&)> event;
        bool windowed;
        Kept field, paragraph, otherApp;
    };
    const Kept all{true, true, true, true};
    const Case cases[] = {
        // Announced on the paragraph, read on the field: the whole application's texts go.
        {"text changed in a paragraph", [](ReadCache& c) { c.textChanged(kApp); }, false,
         {true, true, false, false}, {true, true, false, false}, all},
        {"caret moved", [](ReadCache& c) { c.caretMoved(kApp); }, false, {true, true, true, false}, {true, true, true, false}, all},
        {"caret moved, text seen through a window", [](ReadCache& c) { c.caretMoved(kApp); }, true,
         {true, true, false, false}, {true, true, false, false}, all},
        {"the field's focus changed", [](ReadCache& c) { c.statesChanged(kField); }, false, {false, true, true, true}, all, all},
        {"the field went", [](ReadCache& c) { c.gone(kField); }, false, {false, false, false, false}, all, all},
        {"its application exited", [](ReadCache& c) { c.applicationGone(kApp); }, false, {}, {}, all},
        {"the bus was replaced", [](ReadCache& c) { c.clear(); }, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCache cache;
        cache.textChanged(kApp);
        cache.caretMoved(kApp);
        cache.textChanged(QStringLiteral(":1.50"));
        cache.caretMoved(QStringLiteral(":1.50"));
        for (const QString& key : {kField, kParagraph, kOther})
            keepAll(cache, key, t0, c.windowed);
        c.event(cache);
        EXPECT_EQ(kept(cache, kField, now), c.field);
        EXPECT_EQ(kept(cache, kParagraph, now), c.paragraph);
        EXPECT_EQ(kept(cache, kOther, now), c.otherApp);
    }
}

// A day of short-lived applications: each one that exits is forgotten, its announcements with it.
TEST(AtspiReadCache, ApplicationsThatExitedAreForgotten)
{
    const Clock::time_point t0{10s};
    ReadCache cache;
    keepAll(cache, kOther, t0);
    for (int i = 0; i < 500; ++i) {
        const QString bus = QStringLiteral(":1.%1").arg(1000 + i);
        cache.textChanged(bus);
        cache.caretMoved(bus);
        keepAll(cache, bus + QStringLiteral("|/org/a11y/atspi/accessible/7"), t0);
        cache.keepAnswer(bus + QStringLiteral("|/org/a11y/atspi/accessible/7"), QStringLiteral("AXRole"),
                         AccessibilityValue(QStringLiteral("AXTextArea")), ReadCache::Basis::states, t0);
        cache.applicationGone(bus);
    }
    EXPECT_EQ(cache.applicationCount(), 1u);
    EXPECT_EQ(kept(cache, kOther, t0 + 50ms), (Kept{true, true, true, true})) << "an application still running";
}

// The interface's answers follow the raw answers they were made from.
TEST(AtspiReadCache, InterfaceAnswersLastAsLongAsWhatTheyFollowFrom)
{
    using B = ReadCache::Basis;
    const Clock::time_point t0{10s};
    const auto later = t0 + 1s; // past the shared moment, within the backstop
    struct Case {
        const char* name;
        std::function<void(ReadCache&)> event;
        bool role, frame, count, range; // the role within the moment, the others later
    };
    const Case cases[] = {
        {"nothing happened", [](ReadCache&) {}, true, false, true, true},
        {"text changed", [](ReadCache& c) { c.textChanged(kApp); }, true, false, false, false},
        {"caret moved", [](ReadCache& c) { c.caretMoved(kApp); }, true, false, true, false},
        {"a state of the field changed", [](ReadCache& c) { c.statesChanged(kField); }, false, false, true, true},
        {"a state of another element changed", [](ReadCache& c) { c.statesChanged(kParagraph); }, true, false, true, true},
        {"the field went", [](ReadCache& c) { c.gone(kField); }, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCache cache;
        cache.textChanged(kApp);
        cache.caretMoved(kApp);
        cache.statesChanged(kParagraph);
        cache.keepAnswer(kField, QStringLiteral("AXRole"), AccessibilityValue(QStringLiteral("AXTextArea")), B::states, t0);
        cache.keepAnswer(kField, QStringLiteral("AXFrame"), AccessibilityValue(QRectF(0, 0, 9, 9)), B::extents, t0);
        cache.keepAnswer(kField, QStringLiteral("AXNumberOfCharacters"), AccessibilityValue::integer(9), B::text, t0);
        cache.keepAnswer(kField, QStringLiteral("AXSelectedTextRange"), AccessibilityValue(TextRange{9, 0}), B::textAndSelection, t0);
        c.event(cache);
        EXPECT_EQ(cache.answer(kField, QStringLiteral("AXRole"), t0 + 50ms).has_value(), c.role);
        EXPECT_FALSE(cache.answer(kField, QStringLiteral("AXRole"), later).has_value());
        EXPECT_EQ(cache.answer(kField, QStringLiteral("AXFrame"), later).has_value(), c.frame);
        EXPECT_EQ(cache.answer(kField, QStringLiteral("AXNumberOfCharacters"), later).has_value(), c.count);
        EXPECT_EQ(cache.answer(kField, QStringLiteral("AXSelectedTextRange"), later).has_value(), c.range);
        EXPECT_FALSE(cache.answer(kField, QStringLiteral("AXNumberOfCharacters"), t0 + ReadCache::kAnnouncedMaxAge).has_value());
    }
    ReadCache silent; // an application that announces nothing: only the moment's readers share
    silent.keepAnswer(kField, QStringLiteral("AXNumberOfCharacters"), AccessibilityValue::integer(9), B::text, t0);
    EXPECT_TRUE(silent.answer(kField, QStringLiteral("AXNumberOfCharacters"), t0 + 50ms).has_value());
    EXPECT_FALSE(silent.answer(kField, QStringLiteral("AXNumberOfCharacters"), t0 + 250ms).has_value());
}

// An answer made from the states lasts while every look finds the same states, and goes the
// moment it finds others; a box read gives the position, size and frame answers of the moment.
TEST(AtspiReadCache, StateAnswersLastWhileTheStatesAreConfirmed)
{
    using B = ReadCache::Basis;
    const Clock::time_point t0{10s};
    const QString role = QStringLiteral("AXRole");
    ReadCache cache;
    cache.keepStates(kField, 0b1010, t0);
    cache.keepAnswer(kField, role, AccessibilityValue(QStringLiteral("AXTextArea")), B::states, t0);
    for (int look = 1; look <= 8; ++look) {
        const auto at = t0 + look * 250ms;
        cache.keepStates(kField, 0b1010, at);
        EXPECT_TRUE(cache.answer(kField, role, at + 50ms).has_value()) << look;
    }
    const auto changed = t0 + 3s;
    cache.keepStates(kField, 0b1110, changed);
    EXPECT_FALSE(cache.answer(kField, role, changed).has_value());
    // Back to the old states: the answer made from them is gone for good.
    cache.keepStates(kField, 0b1010, changed + 250ms);
    EXPECT_FALSE(cache.answer(kField, role, changed + 250ms).has_value());
    // Not confirmed at all: the moment's sharing only.
    cache.keepAnswer(kField, role, AccessibilityValue(QStringLiteral("AXTextArea")), B::states, changed + 250ms);
    EXPECT_FALSE(cache.answer(kField, role, changed + 500ms).has_value());

    cache.keepExtents(kField, QRectF(10, 20, 300, 200), t0);
    const auto position = cache.answer(kField, QStringLiteral("AXPosition"), t0 + 50ms);
    const auto size = cache.answer(kField, QStringLiteral("AXSize"), t0 + 50ms);
    const auto frame = cache.answer(kField, QStringLiteral("AXFrame"), t0 + 50ms);
    ASSERT_TRUE(position && size && frame);
    EXPECT_EQ(position->toPoint(), QPointF(10, 20));
    EXPECT_EQ(size->toSize(), QSizeF(300, 200));
    EXPECT_EQ(frame->toRect(), QRectF(10, 20, 300, 200));
    EXPECT_FALSE(cache.answer(kField, QStringLiteral("AXSize"), t0 + 250ms).has_value());
}

// An element without the attribute (a text view has no subrole) answers so at every look; that
// answer is kept like a value: it lasts while the states are confirmed, and goes when they change.
TEST(AtspiReadCache, NoValueIsAnAnswerKeptLikeAValue)
{
    using B = ReadCache::Basis;
    const Clock::time_point t0{10s};
    const QString subrole = QStringLiteral("AXSubrole");
    ReadCache cache;
    EXPECT_FALSE(cache.knowsNoValue(kField, subrole, t0)) << "nothing read yet";
    cache.keepStates(kField, 0b1010, t0);
    cache.keepNoValue(kField, subrole, B::states, t0);
    for (int look = 1; look <= 8; ++look) {
        const auto at = t0 + look * 250ms;
        cache.keepStates(kField, 0b1010, at);
        EXPECT_TRUE(cache.knowsNoValue(kField, subrole, at + 50ms)) << look;
        EXPECT_FALSE(cache.answer(kField, subrole, at + 50ms).has_value()) << "no value taken for a value";
    }
    cache.keepStates(kField, 0b1110, t0 + 3s);
    EXPECT_FALSE(cache.knowsNoValue(kField, subrole, t0 + 3s));

    // A value read later replaces it, and the other way round.
    cache.keepNoValue(kField, subrole, B::states, t0 + 4s);
    cache.keepAnswer(kField, subrole, AccessibilityValue(QStringLiteral("AXSearchField")), B::states, t0 + 4s);
    EXPECT_FALSE(cache.knowsNoValue(kField, subrole, t0 + 4s));
    EXPECT_TRUE(cache.answer(kField, subrole, t0 + 4s).has_value());
    cache.keepNoValue(kField, subrole, B::states, t0 + 5s);
    EXPECT_FALSE(cache.answer(kField, subrole, t0 + 5s).has_value());
    EXPECT_TRUE(cache.knowsNoValue(kField, subrole, t0 + 5s));

    // Text-based: dropped with the text an application announces changed.
    cache.textChanged(kApp);
    cache.keepNoValue(kField, QStringLiteral("AXNumberOfCharacters"), B::text, t0 + 6s);
    EXPECT_TRUE(cache.knowsNoValue(kField, QStringLiteral("AXNumberOfCharacters"), t0 + 7s));
    cache.textChanged(kApp);
    EXPECT_FALSE(cache.knowsNoValue(kField, QStringLiteral("AXNumberOfCharacters"), t0 + 7s));
}

TEST(AtspiReadCache, KeptAnswersAreTheOnesRead)
{
    ReadCache cache;
    const Clock::time_point t0{1s};
    cache.textChanged(kApp);
    cache.keepText(kField, ReadCache::Text{QStringLiteral("window text"), 4096, true}, t0);
    cache.keepSelection(kField, {4100, 4105}, t0);
    cache.keepStates(kField, quint64(1) << 12, t0);
    cache.keepExtents(kField, QRectF(1, 2, 3, 4), t0);
    const auto text = cache.text(kField, t0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->shown, QStringLiteral("window text"));
    EXPECT_EQ(text->windowStart, 4096);
    EXPECT_TRUE(text->windowed);
    EXPECT_EQ(cache.selection(kField, t0), ReadCache::Selection(4100, 4105));
    EXPECT_EQ(cache.states(kField, t0), quint64(1) << 12);
    EXPECT_EQ(cache.extents(kField, t0), QRectF(1, 2, 3, 4));
    // A later read replaces the answer.
    cache.keepSelection(kField, {4101, 4101}, t0 + 1s);
    EXPECT_EQ(cache.selection(kField, t0 + 1s), ReadCache::Selection(4101, 4101));
}

const QStringList kWalkedAttributes{QStringLiteral("AXRole"), QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                                    QStringLiteral("AXValue"), QStringLiteral("AXChildren")};

// What a walk read of `key`, as a walk after it finds it kept at `now` (the attributes, by name).
std::string walkedKept(const ReadCache& cache, const QString& key, Clock::time_point now)
{
    QStringList out;
    for (const QString& attribute : kWalkedAttributes)
        if (cache.walked(key, attribute, now))
            out << attribute;
    return out.join(QLatin1Char(' ')).toStdString();
}

// What one walk read is found by the next (20 s later, and once kAnnouncedMaxAge has passed):
// everything of an application that announces its changes, but what an element announced a change
// of, and nothing of one that does not announce them.
TEST(AtspiReadCache, AWalksAnswersLastUntilTheirElementAnnouncesAChangeOfThem)
{
    using Change = ReadCache::Change;
    const Clock::time_point t0{100s};
    const QStringList all = kWalkedAttributes;
    const auto without = [&](const char* attribute) {
        QStringList out = all;
        out.removeAll(QString::fromLatin1(attribute));
        return out;
    };
    struct Case {
        const char* name;
        QString key;                                    // whose answers the walk read at t0
        std::function<void(ReadCache&)> before, after;  // announcements before and after the walk
        QStringList expected;                           // found 20 s after the walk
    };
    const auto nothing = [](ReadCache&) {};
    const Case cases[] = {
        {"nothing announced", kField, nothing, nothing, all},
        {"its children added or removed", kField, nothing, [&](ReadCache& c) { c.announced(kField, Change::children, t0 + 1s); },
         without("AXChildren")},
        {"its name", kField, nothing, [&](ReadCache& c) { c.announced(kField, Change::name, t0 + 1s); }, without("AXTitle")},
        {"its description", kField, nothing, [&](ReadCache& c) { c.announced(kField, Change::description, t0 + 1s); },
         without("AXDescription")},
        {"its text", kField, nothing,
         [&](ReadCache& c) {
             c.textChanged(kApp, t0 + 1s);
             c.announced(kField, Change::text, t0 + 1s);
         },
         without("AXValue")},
        {"a state of it", kField, nothing, [&](ReadCache& c) { c.announced(kField, Change::states, t0 + 1s); }, without("AXRole")},
        {"its role", kField, nothing, [&](ReadCache& c) { c.gone(kField); }, {}},
        {"another element's children and text", kField, nothing,
         [&](ReadCache& c) {
             c.announced(kParagraph, Change::children, t0 + 1s);
             c.textChanged(kApp, t0 + 1s);
             c.announced(kParagraph, Change::text, t0 + 1s);
         },
         all},
        {"read just after it announced its name", kField, [&](ReadCache& c) { c.announced(kField, Change::name, t0 - 200ms); },
         nothing, without("AXTitle")},
        {"an application that announced no text change", kOther, nothing, nothing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadCache cache;
        cache.textChanged(kApp, t0 - 5s);
        c.before(cache);
        cache.keepWalked(c.key, QStringLiteral("AXRole"), {AccessibilityValue(QStringLiteral("AXGroup"))}, t0);
        cache.keepWalked(c.key, QStringLiteral("AXTitle"), {AccessibilityValue(QStringLiteral("Letter"))}, t0);
        cache.keepWalked(c.key, QStringLiteral("AXDescription"), {std::nullopt, AccessibilityError::noValue}, t0);
        cache.keepWalked(c.key, QStringLiteral("AXValue"), {std::nullopt, AccessibilityError::attributeUnsupported}, t0);
        cache.keepWalked(c.key, QStringLiteral("AXChildren"), {AccessibilityValue(AccessibilityList{})}, t0);
        c.after(cache);
        EXPECT_EQ(walkedKept(cache, c.key, t0 + 20s), c.expected.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(walkedKept(cache, c.key, t0 + ReadCache::kAnnouncedMaxAge), "");
    }
    // The lack of a value is kept as read.
    ReadCache cache;
    cache.textChanged(kApp, t0 - 5s);
    cache.keepWalked(kField, QStringLiteral("AXValue"), {std::nullopt, AccessibilityError::attributeUnsupported}, t0);
    const auto value = cache.walked(kField, QStringLiteral("AXValue"), t0 + 1s);
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->value);
    EXPECT_EQ(value->error, AccessibilityError::attributeUnsupported);
}

// An element whose last reference, dropped, tells the cache it went: as libatspi tells a disposed
// element's end at once to the thread's event handling.
class ReportingToken final : public ElementToken {
public:
    ReportingToken(ReadCache& cache, QString key) : m_cache(cache), m_key(std::move(key)) {}
    ~ReportingToken() override { m_cache.gone(m_key); }
    bool sameElement(const ElementToken& other) const override { return &other == this; }
    std::optional<int> pid() const override { return std::nullopt; }

private:
    ReadCache& m_cache;
    QString m_key;
};

// The children a walk kept are let go, by every way the cache drops them, without the cache being
// held: the element's end, told at once, reaches it again.
TEST(AtspiReadCache, ChildrenAWalkKeptAreLetGoOutsideTheCache)
{
    const Clock::time_point t0{100s};
    struct Drop {
        const char* name;
        std::function<void(ReadCache&)> drop;
        bool replaced; // by another answer
    };
    const Drop drops[] = {
        {"its children changed", [&](ReadCache& c) { c.announced(kField, ReadCache::Change::children, t0 + 1s); }, false},
        {"read again",
         [&](ReadCache& c) { c.keepWalked(kField, QStringLiteral("AXChildren"), {AccessibilityValue(AccessibilityList{})}, t0 + 2s); },
         true},
        {"the element went", [](ReadCache& c) { c.gone(kField); }, false},
        {"its application exited", [](ReadCache& c) { c.applicationGone(kApp); }, false},
        {"the bus was replaced", [](ReadCache& c) { c.clear(); }, false},
    };
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.name);
        ReadCache cache;
        cache.textChanged(kApp, t0 - 5s);
        {
            AccessibilityList children{AccessibilityValue(AccessibilityElement(std::make_shared<ReportingToken>(cache, kParagraph)))};
            cache.keepWalked(kField, QStringLiteral("AXChildren"), {AccessibilityValue(std::move(children))}, t0);
        }
        d.drop(cache); // without the cache let go first, the token's report waits for it for ever
        const auto kept = cache.walked(kField, QStringLiteral("AXChildren"), t0 + 3s);
        EXPECT_EQ(kept.has_value(), d.replaced);
    }
}

} // namespace
} // namespace qb::platform::atspi
