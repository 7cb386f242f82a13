#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "Platform/sim/SimulatedDesktop.h"
#include "support/ForwardingAccessibility.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using platform::PasteboardItem;
using platform::TextRange;
using platform::sim::SimElement;
using platform::sim::SimFieldSpec;
using platform::sim::SimulatedDesktop;
using Snapshot = TextInserter::AXTextSnapshot;
using V = TextInserter::Verification;

TEST(TextInserterVerificationTest, ExpectedValueSplicesThePayloadAtTheSelection)
{
    const auto e = expectedValueAfterInsert(QStringLiteral("de"), QStringLiteral("abc"), TextRange{3, 0});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, QStringLiteral("abcde"));
    EXPECT_EQ(e->second, 5);
    EXPECT_FALSE(expectedValueAfterInsert(QStringLiteral("x"), QStringLiteral("abc"), TextRange{2, 2}));
    EXPECT_FALSE(expectedValueAfterInsert(QStringLiteral("x"), std::nullopt, TextRange{0, 0}));
}

TEST(TextInserterVerificationTest, ReadBackDecidesVerifiedUnchangedOrUnexpected)
{
    struct Case {
        const char* name;
        Snapshot before;
        std::optional<QString> afterValue;
        std::optional<TextRange> afterRange;
        V expected;
    };
    const QString abc = QStringLiteral("abc");
    const Case cases[] = {
        {"only selected text is readable", {std::nullopt, std::nullopt, QStringLiteral("x")}, std::nullopt, std::nullopt, V::verified},
        {"setter changed nothing", {abc, TextRange{3, 0}, {}}, abc, TextRange{3, 0}, V::unchanged},
        {"payload landed", {abc, TextRange{3, 0}, {}}, QStringLiteral("abcde"), TextRange{5, 0}, V::verified},
        {"something else landed", {abc, TextRange{3, 0}, {}}, QStringLiteral("abcdx"), TextRange{5, 0}, V::unexpected},
        {"selection differs from the payload", {QStringLiteral("de!"), TextRange{0, 3}, {}}, QStringLiteral("de!"), TextRange{3, 0}, V::unexpected},
        {"curly quote normalised", {QStringLiteral("it"), TextRange{2, 0}, {}}, QStringLiteral("it\u2019s"), TextRange{4, 0}, V::verified},
        {"caret moved without text", {abc, TextRange{3, 0}, {}}, abc, TextRange{1, 0}, V::unexpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString payload = QString::fromUtf8(c.name) == QLatin1String("curly quote normalised") ? QStringLiteral("'s") : QStringLiteral("de");
        EXPECT_EQ(verifyInsertion(payload, c.before, c.afterValue, c.afterRange), c.expected);
    }
    // The selection of the whole value already equals the payload and the caret moved behind it.
    EXPECT_EQ(verifyInsertion(abc, {abc, TextRange{0, 3}, {}}, abc, TextRange{3, 0}), V::verified);
}

class TextInserterTest : public ::testing::Test {
protected:
    TextInserterTest()
        : desk(loop)
        , typed(desk.keySynthesis(), loop.clock(), {}, [](std::uint32_t) {})
        , inserter(desk.accessibility(), desk.pasteboard(), desk.keySynthesis(), typed, loop)
    {
    }

    // Starts an insertion with `start` (given the completion) and runs the loop, typing included,
    // until its outcome comes; the outcome must come exactly once.
    InsertionOutcome outcomeOf(const std::function<InsertionProgress(TextInserter::Completion)>& start)
    {
        auto outcomes = std::make_shared<std::vector<InsertionOutcome>>();
        start([outcomes](const InsertionOutcome& o) { outcomes->push_back(o); });
        for (int i = 0; i < 3000 && outcomes->empty(); ++i) {
            typed.drain();
            loop.runUntilIdle();
            if (outcomes->empty())
                loop.advance(0.01);
        }
        EXPECT_EQ(outcomes->size(), 1u);
        return outcomes->empty() ? InsertionOutcome{true, true, -1.0} : outcomes->front();
    }
    InsertionProgress start(SimElement& field, const QString& text, TextInserter::Completion done,
                            const TextInserter::KeystrokeProbe& probe = {})
    {
        const auto& app = desk.applicationOf(field);
        const std::optional<QString> dom = field.domIdentifier.isEmpty() ? std::nullopt : std::optional<QString>(field.domIdentifier);
        return inserter.insertText(text, desk.elementRef(field), field.pid, app.info.bundleIdentifier, app.info.localizedName,
                                   field.role, dom, probe, std::move(done));
    }
    InsertionOutcome insert(SimElement& field, const QString& text, const TextInserter::KeystrokeProbe& probe = {})
    {
        return outcomeOf([&](TextInserter::Completion done) { return start(field, text, std::move(done), probe); });
    }
    SimElement& field(const char* bundle, const char* name, SimFieldSpec spec = {})
    {
        return desk.openField(QString::fromUtf8(bundle), QString::fromUtf8(name), spec);
    }
    QString clipboardText() { return desk.pasteboard().string().value_or(QStringLiteral("<none>")); }

    base::ManualMainLoop loop;
    SimulatedDesktop desk;
    TypedInsertion typed;
    TextInserter inserter;
};

TEST_F(TextInserterTest, NativeFieldTakesTheSetterAndVerifies)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Hello");
    SimElement& f = field("com.example.Notes", "Notes", spec);
    EXPECT_EQ(insert(f, QStringLiteral(" world")), (InsertionOutcome{true, false, std::nullopt}));
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Hello world"));
    EXPECT_EQ(desk.fieldState(f).selection, (TextRange{11, 0}));
}

TEST_F(TextInserterTest, LyingSetterInASingleLineFieldFallsBackToFullValueReplacement)
{
    SimFieldSpec spec;
    spec.role = QStringLiteral("AXTextField");
    spec.text = QStringLiteral("Hello");
    spec.quirks.ignoredWrites = {QStringLiteral("AXSelectedText")};
    SimElement& f = field("com.example.Notes", "Notes", spec);
    desk.setSelection(f, TextRange{2, 0});
    EXPECT_EQ(insert(f, QStringLiteral("XY")), (InsertionOutcome{true, false, std::nullopt}));
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("HeXYllo"));
    EXPECT_EQ(desk.fieldState(f).selection, (TextRange{4, 0}));
}

TEST_F(TextInserterTest, LyingSetterInATextAreaSettlesThenPastes)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Hi");
    spec.quirks.ignoredWrites = {QStringLiteral("AXSelectedText")};
    SimElement& f = field("com.example.Notes", "Notes", spec);
    desk.copyToPasteboard(QStringLiteral("user clip"));
    const double before = loop.now();
    const auto outcome = insert(f, QStringLiteral(" there"));
    EXPECT_EQ(outcome, (InsertionOutcome{true, true, std::nullopt}));
    EXPECT_NEAR(loop.now() - before, TextInserter::verificationSettle, 1e-9);
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Hi there"));
    loop.advance(0.3);
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

TEST_F(TextInserterTest, FailingSetterFallsBackToReplacement)
{
    SimFieldSpec spec;
    spec.role = QStringLiteral("AXTextField");
    spec.text = QStringLiteral("ab");
    spec.quirks.failingWrites = {QStringLiteral("AXSelectedText")};
    SimElement& f = field("com.example.Notes", "Notes", spec);
    EXPECT_TRUE(insert(f, QStringLiteral("cd")).success);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("abcd"));
}

// A setter call that runs out of time may still have written: the application (LibreOffice with
// its first emoji) answers after the engine stopped waiting. The field decides: the text there is
// a success and nothing else is written; a field without it takes the paste. Either way the text
// lands once.
TEST_F(TextInserterTest, TimedOutSetterIsJudgedByWhatTheFieldShows)
{
    struct Case {
        const char* name;
        bool writeLands;
        InsertionOutcome outcome;
        double unansweredFor = 0; // seconds after the call in which no read of the field answers
    };
    const Case cases[] = {
        {"the write landed late", true, {true, false, std::nullopt}},
        {"nothing was written", false, {true, true, std::nullopt}},
        // Still busy taking the text in, the application answers no read for longer than a paste
        // takes to land: a paste now would land the text twice.
        {"the write landed, the field reads only much later", true, {true, false, std::nullopt},
         TextInserter::landingTimeout + 1.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFieldSpec spec;
        spec.text = QStringLiteral("And");
        const QSet<QString> setter{QStringLiteral("AXSelectedText")};
        (c.writeLands ? spec.quirks.lateWrites : spec.quirks.failingWrites) = setter;
        SimElement& f = desk.openField(QStringLiteral("org.libreoffice.Writer%1").arg(++n), QStringLiteral("Writer"), spec);
        desk.copyToPasteboard(QStringLiteral("mine"));
        const auto outcome = outcomeOf([&](TextInserter::Completion done) {
            const auto progress = start(f, QStringLiteral(" \U0001F642 and \U0001F389"), std::move(done));
            if (c.unansweredFor > 0) {
                f.quirks.failingAttributes = {QStringLiteral("AXValue")};
                loop.postAfter(c.unansweredFor, [&f] { f.quirks.failingAttributes.clear(); });
            }
            return progress;
        });
        EXPECT_EQ(outcome, c.outcome);
        loop.advance(1.0);
        EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("And \U0001F642 and \U0001F389"));
        EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
    }
}

// The same holds for the full-value write a failed setter falls back to: a late landing is a
// success, a field showing its old text gets the paste, and a field that does not answer gets
// nothing more. The text lands once in every case.
TEST_F(TextInserterTest, TimedOutValueReplacementIsJudgedByWhatTheFieldShows)
{
    struct Case {
        const char* name;
        bool setterLies; // reports success and writes nothing; else it times out writing nothing
        bool valueLands;
        bool fieldSilent; // no read of the field answers after the value write
        InsertionOutcome outcome;
        const char* text;
    };
    const Case cases[] = {
        {"the value write landed late", false, true, false, {true, false, std::nullopt}, "Dear Sam"},
        {"the value write did not land", false, false, false, {true, true, std::nullopt}, "Dear Sam"},
        {"the value write landed, the field does not answer", true, true, true, {}, "Dear Sam"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFieldSpec spec;
        spec.role = QStringLiteral("AXTextField");
        spec.text = QStringLiteral("Dear");
        const QSet<QString> setter{QStringLiteral("AXSelectedText")};
        const QSet<QString> value{QStringLiteral("AXValue")};
        if (c.setterLies)
            spec.quirks.ignoredWrites = setter;
        else
            spec.quirks.failingWrites = setter;
        if (c.valueLands)
            spec.quirks.lateWrites = value;
        else
            spec.quirks.failingWrites += value;
        SimElement& f = desk.openField(QStringLiteral("com.example.Notes%1").arg(++n), QStringLiteral("Notes"), spec);
        desk.copyToPasteboard(QStringLiteral("mine"));
        const auto outcome = outcomeOf([&](TextInserter::Completion done) {
            const auto progress = start(f, QStringLiteral(" Sam"), std::move(done));
            if (c.fieldSilent)
                f.quirks.failingAttributes = {QStringLiteral("AXValue")};
            return progress;
        });
        EXPECT_EQ(outcome, c.outcome);
        f.quirks.failingAttributes.clear();
        loop.advance(1.0);
        EXPECT_EQ(desk.fieldState(f).text, QString::fromUtf8(c.text));
        EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
    }
}

TEST_F(TextInserterTest, KeystrokeBeforeTheSetterAbortsUntouched)
{
    SimElement& f = field("com.example.Notes", "Notes");
    EXPECT_EQ(insert(f, QStringLiteral("x"), [] { return true; }), InsertionOutcome::refusal());
    EXPECT_EQ(desk.fieldState(f).text, QString());
}

TEST_F(TextInserterTest, InlinePredictionAfterTheCaretDivertsToTyping)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("I will see you tomorrow");
    SimElement& f = field("com.example.Notes", "Notes", spec);
    desk.setSelection(f, TextRange{15, 0}); // the system shows "tomorrow" after the caret
    const auto outcome = insert(f, QStringLiteral("tomorrow then"));
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.async);
    EXPECT_TRUE(outcome.settleDelay);
    typed.drain();
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("I will see you tomorrow thentomorrow"));
}

TEST_F(TextInserterTest, ElectronPasteRestoresTheUserClipboardWithAllItsItems)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    PasteboardItem rich = PasteboardItem::fromString(QStringLiteral("styled"));
    rich.set(QStringLiteral("public.rtf"), "{\\rtf1 styled}");
    PasteboardItem image;
    image.set(QStringLiteral("public.png"), "PNG");
    desk.setPasteboardItems({rich, image});

    EXPECT_EQ(insert(f, QStringLiteral("pasted")), (InsertionOutcome{true, true, std::nullopt}));
    ASSERT_EQ(desk.pasteboard().items().size(), 1u);
    const QStringList ownTypes = desk.pasteboard().items().front().types();
    EXPECT_TRUE(ownTypes.contains(QLatin1String(platform::pasteboardType::ownPaste)));
    EXPECT_TRUE(ownTypes.contains(QLatin1String(platform::pasteboardType::transient)));
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("pasted"));
    EXPECT_TRUE(inserter.hasPendingRestore());
    loop.advance(0.25);
    EXPECT_FALSE(inserter.hasPendingRestore());
    const auto items = desk.pasteboard().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].entries, rich.entries);
    EXPECT_EQ(items[1].entries, image.entries);
}

// A busy application gets to the paste chord a while after it was posted and pastes what the
// clipboard holds then: the clipboard stays the payload until the field shows it, so what lands
// is the suggestion, never the user's own clipboard, which comes back after.
TEST_F(TextInserterTest, AnApplicationThatPastesLateGetsTheSuggestionNotTheUsersClipboard)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.applicationOf(f).pasteLatency = 0.6;
    desk.copyToPasteboard(QStringLiteral("user clip"));
    EXPECT_EQ(insert(f, QStringLiteral("pasted")), (InsertionOutcome{true, true, std::nullopt}));
    loop.advance(1.0);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("pasted"));
    EXPECT_FALSE(inserter.hasPendingRestore());
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

TEST_F(TextInserterTest, UserCopyInsideTheRestoreWindowIsKept)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.copyToPasteboard(QStringLiteral("before"));
    ASSERT_TRUE(insert(f, QStringLiteral("pasted")).success);
    loop.runUntilIdle();
    loop.advance(0.1);
    desk.copyToPasteboard(QStringLiteral("copied by the user"));
    loop.advance(0.5);
    EXPECT_EQ(clipboardText(), QStringLiteral("copied by the user"));
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("pasted"));
}

TEST_F(TextInserterTest, OverlappingPastesInheritTheFirstCapture)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.copyToPasteboard(QStringLiteral("original"));
    ASSERT_TRUE(insert(f, QStringLiteral("one ")).success);
    loop.runUntilIdle();
    loop.advance(0.1);
    ASSERT_TRUE(insert(f, QStringLiteral("two")).success);
    loop.runUntilIdle();
    loop.advance(0.2); // the first restore would have run here
    EXPECT_EQ(clipboardText(), QStringLiteral("two"));
    loop.advance(0.1);
    EXPECT_EQ(clipboardText(), QStringLiteral("original"));
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("one two"));
}

// The accept key's grab may still hold the keyboard when the paste is ready: the chord waits for
// it on the loop, which runs on meanwhile, and goes once the grab ends; a grab that outlasts the
// wait is a failed paste, and the user's clipboard comes back either way.
TEST_F(TextInserterTest, PasteChordWaitsOnTheLoopForTheKeyboardGrabToEnd)
{
    struct Case {
        const char* name;
        double grabEndsAfter;
        bool lands;
    };
    const Case cases[] = {
        {"grab ends within the wait", 0.3, true},
        {"grab outlasts the wait", TextInserter::keyboardGrabWait + 1.0, false},
    };
    SimElement& f = field("com.github.electron.demo", "Demo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setText(f, QString());
        desk.copyToPasteboard(QStringLiteral("mine"));
        desk.setKeyboardGrabbed(true);
        loop.postAfter(c.grabEndsAfter, [this] { desk.setKeyboardGrabbed(false); });
        EXPECT_EQ(insert(f, QStringLiteral("pasted")).success, c.lands);
        EXPECT_EQ(desk.fieldState(f).text, c.lands ? QStringLiteral("pasted") : QString());
        loop.advance(c.grabEndsAfter + 1.0);
        EXPECT_FALSE(inserter.hasPendingRestore());
        EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
    }
}

// A clipboard slow to hand its items over (a large image): the paste route reads it while the loop
// runs on, and a copy the user makes during that read is staged again and is what comes back.
TEST_F(TextInserterTest, CopyDuringASlowClipboardReadIsTheOneGivenBack)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.copyToPasteboard(QStringLiteral("first"));
    desk.setPasteboardLatency(0.2);
    const auto outcome = outcomeOf([&](TextInserter::Completion done) {
        const auto progress = start(f, QStringLiteral("pasted"), std::move(done));
        loop.postAfter(0.1, [this] {
            EXPECT_TRUE(inserter.isInserting());
            desk.copyToPasteboard(QStringLiteral("second"));
        });
        return progress;
    });
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("pasted"));
    EXPECT_TRUE(inserter.hasPendingRestore());
    loop.advance(2.0);
    EXPECT_FALSE(inserter.hasPendingRestore());
    EXPECT_EQ(clipboardText(), QStringLiteral("second"));
}

// A paste that comes while the previous one's restore is still putting a slow clipboard back: the
// clipboard is never caught half restored and given back so; the user's comes back in the end.
TEST_F(TextInserterTest, PasteDuringASlowRestoreLeavesTheUsersClipboard)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.copyToPasteboard(QStringLiteral("mine"));
    desk.setPasteboardLatency(0.2);
    ASSERT_TRUE(insert(f, QStringLiteral("one ")).success);
    loop.advance(TextInserter::plainPasteRestoreDelay + 0.05); // the restore is clearing the clipboard
    ASSERT_TRUE(inserter.hasPendingRestore());
    EXPECT_TRUE(insert(f, QStringLiteral("two")).success);
    loop.advance(3.0);
    EXPECT_FALSE(inserter.hasPendingRestore());
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("one two"));
    EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
}

TEST_F(TextInserterTest, EmptyClipboardComesBackEmpty)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    ASSERT_TRUE(insert(f, QStringLiteral("x")).success);
    loop.runUntilIdle();
    loop.advance(0.3);
    EXPECT_TRUE(desk.pasteboard().items().empty());
}

TEST_F(TextInserterTest, WebAreaPastesMatchingStyleAndRestoresLater)
{
    SimFieldSpec spec;
    spec.role = QStringLiteral("AXWebArea");
    SimElement& f = field("com.apple.mail", "Mail", spec);
    desk.applicationOf(f).pasteChordFlags = platform::modifier::control | platform::modifier::shift;
    desk.copyToPasteboard(QStringLiteral("mine"));
    // The paste lands, but this web area shows no value to read it back from: no success is
    // claimed for what could not be checked.
    EXPECT_EQ(insert(f, QStringLiteral("Dear all")), (InsertionOutcome{false, true, std::nullopt}));
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Dear all"));
    loop.advance(0.3);
    EXPECT_EQ(clipboardText(), QStringLiteral("Dear all")); // not yet: 0.5 s for this chord
    loop.advance(0.25);
    EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
}

TEST_F(TextInserterTest, PeeledLeadingSpacesAreTyped)
{
    SimElement& f = field("com.linear", "Linear");
    desk.copyToPasteboard(QStringLiteral("mine"));
    ASSERT_TRUE(insert(f, QStringLiteral("  next")).success);
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("  next"));
    // Only spaces: typed, the clipboard never touched.
    loop.advance(0.3);
    const qint64 count = desk.pasteboard().changeCount();
    ASSERT_TRUE(insert(f, QStringLiteral("   ")).success);
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("  next   "));
    EXPECT_EQ(desk.pasteboard().changeCount(), count);
    EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
}

TEST_F(TextInserterTest, StaleAcceptBeforeTheClipboardWriteLeavesItUntouched)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.copyToPasteboard(QStringLiteral("mine"));
    const qint64 count = desk.pasteboard().changeCount();
    EXPECT_EQ(insert(f, QStringLiteral("x"), [] { return true; }), InsertionOutcome::refusal());
    EXPECT_EQ(desk.pasteboard().changeCount(), count);
    EXPECT_EQ(desk.fieldState(f).text, QString());
}

// A pasteboard that refuses the payload's write: nothing was pasted, and the text is typed instead.
TEST_F(TextInserterTest, FailedPasteboardWriteTypesTheText)
{
    SimElement& f = field("com.github.electron.demo", "Demo");
    desk.copyToPasteboard(QStringLiteral("mine"));
    desk.setPasteboardWritesFail(true);
    const auto outcome = insert(f, QStringLiteral("x"));
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.settleDelay) << "not typed";
    desk.setPasteboardWritesFail(false);
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("x"));
}

// A clipboard that cannot be captured whole (a type its owner does not hand over) is never
// replaced, and the paste route sends nothing: the text is typed instead. With the accept gone
// stale as well no route is left: the accept is refused, and nothing reaches the field.
TEST_F(TextInserterTest, AClipboardThatCannotBeCapturedWholeIsLeftAndTheTextTypedOrRefused)
{
    struct Case {
        const char* name;
        bool stale;
        InsertionOutcome outcome;
        const char* landed;
    };
    const Case cases[] = {
        {"typed instead", false, {true, true, std::nullopt}, "Hi there"},
        {"stale: refused", true, InsertionOutcome::refusal(), "Hi"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFieldSpec spec;
        spec.text = QStringLiteral("Hi");
        SimElement& f = desk.openField(QStringLiteral("com.github.electron.demo%1").arg(++n), QStringLiteral("Demo"), spec);
        PasteboardItem mine = PasteboardItem::fromString(QStringLiteral("mine"));
        mine.unreadTypes = {QStringLiteral("image/png")};
        desk.setPasteboardItems({mine});
        const qint64 count = desk.pasteboard().changeCount();
        auto outcome = insert(f, QStringLiteral(" there"), c.stale ? TextInserter::KeystrokeProbe([] { return true; }) : TextInserter::KeystrokeProbe{});
        if (outcome.settleDelay)
            outcome.settleDelay.reset(); // how long typing takes is the typed route's own
        EXPECT_EQ(outcome, c.outcome);
        typed.drain();
        loop.runUntilIdle();
        EXPECT_EQ(desk.fieldState(f).text, QString::fromUtf8(c.landed));
        EXPECT_EQ(desk.pasteboard().changeCount(), count) << "the clipboard was replaced";
    }
}

// The paste chord is the application's; an outcome is a success only when the field holds the
// text afterwards, and the user's clipboard comes back either way.
TEST_F(TextInserterTest, PasteSucceedsOnlyWhenTheApplicationsChordLandsTheText)
{
    using platform::modifier::control;
    using platform::modifier::shift;
    struct Case {
        const char* bundle;
        std::uint64_t appChord;
        bool lands;
    };
    const Case cases[] = {
        {"com.github.electron.demo", control, true},
        // A terminal pastes with Control+Shift+V, and its profile says so.
        {"org.gnome.Terminal", control | shift, true},
        // An application that ignores Control+V (as with a chord another platform's): nothing lands.
        {"com.github.electron.other", control | shift, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        SimFieldSpec spec;
        spec.text = QStringLiteral("Hi ");
        SimElement& f = field(c.bundle, c.bundle, spec);
        desk.applicationOf(f).pasteChordFlags = c.appChord;
        desk.copyToPasteboard(QStringLiteral("mine"));
        // Without an element the inserter reads back the application's focused field.
        const auto& app = desk.applicationOf(f);
        const auto outcome = outcomeOf([&](TextInserter::Completion done) {
            return inserter.insertText(QStringLiteral("caf\u00e9 \u2014 ok"), std::nullopt, f.pid, app.info.bundleIdentifier,
                                       app.info.localizedName, f.role, std::nullopt, {}, std::move(done));
        });
        EXPECT_EQ(outcome, (InsertionOutcome{c.lands, true, std::nullopt}));
        EXPECT_EQ(desk.fieldState(f).text, c.lands ? QStringLiteral("Hi caf\u00e9 \u2014 ok") : QStringLiteral("Hi "));
        loop.advance(0.3);
        EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
    }
}

// The setter route cannot write (the element handed in is gone, or none was found) and falls back
// to the paste, which lands: the outcome is what the field shows. What the field held is read
// before anything is written, from wherever the field can be read, so the landing is seen; only a
// field that cannot be read at all leaves nothing to check.
TEST_F(TextInserterTest, APasteTheSetterRouteFallsBackToIsJudgedByWhatTheFieldShows)
{
    struct Case {
        const char* name;
        bool handInGoneElement; // else no element is handed in
        bool appReportsFocus;
        bool watchedFieldKnown;
        bool confirmed;
        bool focusReportedAgainSoon = false; // the application reports its focus again a moment later
        bool lastReadingKnown = false;       // the watched field's last reading is handed in
        double busyAfterThePaste = 0;        // seconds the field then reads nothing (its application busy)
    };
    const Case cases[] = {
        {"the element handed in was replaced", true, true, false, true},
        {"no focused element, the watched field reads", false, false, true, true},
        {"no field readable anywhere", false, false, false, false},
        // LibreOffice parks its focus on the window while the accept key's grab ends.
        {"the application's focus comes back a moment later", false, false, false, true, true},
        // Nothing reads until the paste is under way (LibreOffice's focus comes back with the
        // keys): the watched field's last reading, with no keystroke since, is what it held.
        {"the focus comes back only with the paste, the last reading known", false, false, false, true, false, true},
        // A busy application (GTK 4 under load) answers no read for longer than a paste takes to
        // land: the text it took in meanwhile is what it shows once it answers.
        {"the application answers only well after the paste", false, false, false, true, false, true,
         TextInserter::landingTimeout + 1.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFieldSpec spec;
        spec.text = QStringLiteral("Dear Sam");
        SimElement& f = desk.openField(QStringLiteral("com.example.Notes%1").arg(++n), QStringLiteral("Notes"), spec);
        auto& app = desk.applicationOf(f);
        const auto watched = desk.elementRef(f);
        std::optional<platform::AccessibilityElement> element;
        if (c.handInGoneElement) {
            element = desk.elementRef(f);
            desk.churnIdentity(f); // the application made a new accessible object for its field
        }
        app.reportsFocusedElement = c.appReportsFocus;
        if (c.focusReportedAgainSoon)
            loop.post([&app] { app.reportsFocusedElement = true; });
        std::optional<TextInserter::AXTextSnapshot> lastReading;
        if (c.lastReadingKnown) {
            lastReading = TextInserter::AXTextSnapshot{QStringLiteral("Dear Sam"), platform::TextRange{8, 0}, std::nullopt};
            // The focus comes back once the read-back before the paste has given up waiting.
            loop.postAfter(TextInserter::focusReturnWait + 0.005 + c.busyAfterThePaste, [&app] { app.reportsFocusedElement = true; });
        }
        const auto outcome = outcomeOf([&](TextInserter::Completion done) {
            return inserter.insertText(QStringLiteral(", thanks"), element, f.pid, app.info.bundleIdentifier,
                                       app.info.localizedName, f.role, std::nullopt, {}, std::move(done),
                                       c.watchedFieldKnown ? std::optional(watched) : std::nullopt, lastReading);
        });
        EXPECT_EQ(outcome, (InsertionOutcome{c.confirmed, true, std::nullopt}));
        loop.advance(0.3);
        EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Dear Sam, thanks")); // the paste lands every time
    }
}

// An application busy taking typed keys in (a browser under load) answers reads with the text it
// held before for longer than typing usually takes to show: the keys are still on their way, so
// the typing lands as a success once the field shows it.
TEST_F(TextInserterTest, TypingAFieldShowsOnlyWellAfterTheKeysIsASuccess)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Hi");
    spec.quirks.valueLag = TextInserter::landingTimeout + 1.0;
    SimElement& f = field("com.tinyspeck.slackmacgap", "Slack", spec);
    desk.setSelection(f, TextRange{2, 0});
    const auto outcome = insert(f, QStringLiteral(" there"));
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.async);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Hi there"));
}

// An application that takes typed keys in slowly (a browser under load typing text it has no key
// for) shows the text a part at a time, and the last part only well after the keys were sent: a
// field showing the first part is not one that settled on something else, and the typing lands
// as a success once all of it shows.
TEST(TextInserterSlowIntakeTest, TypingThatShowsAPartAtATimeIsASuccessOnceAllOfItShows)
{
    base::ManualMainLoop loop;
    SimulatedDesktop desk(loop);
    // Each word is taken in 0.4 s after the one before it.
    TypedInsertion typed(desk.keySynthesis(), loop.clock(), {}, [&loop](std::uint32_t) { loop.advance(0.4); });
    TextInserter inserter(desk.accessibility(), desk.pasteboard(), desk.keySynthesis(), typed, loop);
    SimFieldSpec spec;
    spec.text = QStringLiteral("Hi");
    spec.quirks.valueLag = TextInserter::landingTimeout + 0.5;
    SimElement& f = desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), spec);
    desk.setSelection(f, TextRange{2, 0});
    std::vector<InsertionOutcome> outcomes;
    const auto& app = desk.applicationOf(f);
    (void)inserter.insertText(QStringLiteral(" see you all there"), desk.elementRef(f), f.pid, app.info.bundleIdentifier,
                              app.info.localizedName, f.role, std::nullopt, {},
                              [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
    for (int i = 0; i < 3000 && outcomes.empty(); ++i) {
        typed.drain();
        loop.runUntilIdle();
        if (outcomes.empty())
            loop.advance(0.01);
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes.front().success);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Hi see you all there"));
}

TEST_F(TextInserterTest, TypingThatDoesNotReachTheFieldIsAFailure)
{
    SimElement& f = field("com.tinyspeck.slackmacgap", "Slack");
    SimFieldSpec other;
    SimElement& g = desk.addTextField(*f.window, other);
    desk.focus(g); // the keys go to another field than the one accepted into
    const auto outcome = insert(f, QStringLiteral("see you"));
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.async);
    EXPECT_EQ(desk.fieldState(f).text, QString());
    EXPECT_EQ(desk.fieldState(g).text, QStringLiteral("see you"));
}

TEST_F(TextInserterTest, TypedApplicationsAreTyped)
{
    SimElement& f = field("com.tinyspeck.slackmacgap", "Slack");
    const auto outcome = insert(f, QStringLiteral("see you soon"));
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.async);
    ASSERT_TRUE(outcome.settleDelay);
    typed.drain();
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("see you soon"));
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

TEST_F(TextInserterTest, KeystrokeDuringTheSettleAbortsWithoutPasting)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Hi");
    spec.quirks.ignoredWrites = {QStringLiteral("AXSelectedText")};
    SimElement& f = field("com.example.Notes", "Notes", spec);
    desk.copyToPasteboard(QStringLiteral("user clip"));
    int probes = 0;
    EXPECT_EQ(insert(f, QStringLiteral(" there"), [&] { return ++probes >= 2; }), InsertionOutcome{});
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Hi"));
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

// A setter that reports success while the field shows no change, and whose field cannot be read
// once settled: the write is not confirmed. It is no success, and no other route follows (it could
// land the text twice): the user's clipboard is untouched.
TEST_F(TextInserterTest, ASetterWriteUnreadableAfterTheSettleIsNoSuccess)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Hi");
    spec.quirks.ignoredWrites = {QStringLiteral("AXSelectedText")};
    SimElement& f = field("com.example.Notes", "Notes", spec);
    desk.copyToPasteboard(QStringLiteral("user clip"));
    const qint64 count = desk.pasteboard().changeCount();
    const auto outcome = outcomeOf([&](TextInserter::Completion done) {
        const auto progress = start(f, QStringLiteral(" there"), std::move(done));
        f.quirks.failingAttributes = {QStringLiteral("AXValue")}; // from the settle on
        return progress;
    });
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.refused);
    f.quirks.failingAttributes.clear();
    loop.advance(1.0);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Hi"));
    EXPECT_EQ(desk.pasteboard().changeCount(), count);
}

// The application takes the setter's text in by replacing the field's object (a word processor's
// paragraph): the element written no longer reads, and the outcome follows what the field, read
// where it is now, holds: the text landed once, so the accept succeeded, with no paste after it.
TEST_F(TextInserterTest, ASetterWriteWhoseElementTheApplicationReplacedIsJudgedByTheField)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Line 1");
    spec.quirks.renewedOnWrite = true;
    SimElement& f = field("org.libreoffice.Writer", "Writer", spec);
    desk.copyToPasteboard(QStringLiteral("mine"));
    const qint64 count = desk.pasteboard().changeCount();
    const auto outcome = insert(f, QStringLiteral(" \u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"));
    EXPECT_EQ(outcome, (InsertionOutcome{true, false, std::nullopt}));
    loop.advance(1.0);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Line 1 \u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"));
    EXPECT_EQ(desk.pasteboard().changeCount(), count);
}

// The setter runs out of time without writing, and the paste it falls back to never reaches the
// field (the application, busy, drops the chord): once the field still reads exactly as before,
// the text is typed, so the accept is not lost; it lands once and the clipboard is the user's.
TEST_F(TextInserterTest, APasteTheApplicationNeverTakesAfterATimedOutSetterTypesTheText)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("And");
    spec.quirks.failingWrites = {QStringLiteral("AXSelectedText")};
    SimElement& f = field("org.libreoffice.Writer", "Writer", spec);
    desk.applicationOf(f).pasteChordFlags = platform::modifier::control | platform::modifier::shift; // Control+V is dropped
    desk.copyToPasteboard(QStringLiteral("mine"));
    const auto outcome = insert(f, QStringLiteral(" so on"));
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.async);
    loop.advance(TextInserter::unansweredLandingTimeout);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("And so on"));
    EXPECT_EQ(clipboardText(), QStringLiteral("mine"));
}

TEST_F(TextInserterTest, ReplacementWhoseCaretReadsBackWrongReissuesItOnce)
{
    SimFieldSpec spec;
    spec.role = QStringLiteral("AXTextField");
    spec.text = QStringLiteral("ab");
    // The selected-text setter lies and the caret setter reports success without moving it.
    spec.quirks.ignoredWrites = {QStringLiteral("AXSelectedText"), QStringLiteral("AXSelectedTextRange")};
    SimElement& f = field("com.example.Notes", "Notes", spec);
    desk.setSelection(f, TextRange{0, 0});
    EXPECT_EQ(replaceFullValue(desk.accessibility(), QStringLiteral("X"), desk.elementRef(f), {QStringLiteral("ab"), TextRange{0, 0}, {}}, {}),
              TextInserter::Replacement::replacedConfirmed);
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("Xab"));
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

// Typing and its read-back leave the loop free: the outcome comes from the loop once the field
// holds the text, and an insertion started meanwhile is refused at once rather than typed into
// the same field.
TEST_F(TextInserterTest, TypingIsReadBackOnTheLoopAndASecondInsertionWaitsForNone)
{
    SimElement& f = field("com.tinyspeck.slackmacgap", "Slack");
    auto outcomes = std::make_shared<std::vector<InsertionOutcome>>();
    const InsertionProgress progress = start(f, QStringLiteral("see you soon"), [outcomes](const InsertionOutcome& o) { outcomes->push_back(o); });
    EXPECT_TRUE(progress.inFlight);
    EXPECT_TRUE(progress.settleDelay);
    EXPECT_TRUE(inserter.isInserting());
    EXPECT_TRUE(outcomes->empty()) << "the outcome must wait for the read-back";

    std::vector<InsertionOutcome> second;
    const InsertionProgress refused = start(f, QStringLiteral(" twice"), [&second](const InsertionOutcome& o) { second.push_back(o); });
    EXPECT_FALSE(refused.inFlight);
    EXPECT_EQ(second, std::vector<InsertionOutcome>{InsertionOutcome::refusal()});

    for (int i = 0; i < 300 && outcomes->empty(); ++i) {
        typed.drain();
        loop.advance(0.01);
    }
    loop.advance(2.0);
    ASSERT_EQ(outcomes->size(), 1u);
    EXPECT_EQ(outcomes->front(), (InsertionOutcome{true, true, progress.settleDelay}));
    EXPECT_EQ(desk.fieldState(f).text, QStringLiteral("see you soon"));
    EXPECT_FALSE(inserter.isInserting());
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

// Counts the accessibility calls made outside the read lane, where the main thread would wait for
// the application.
class LaneCheckingAccessibility final : public test::ForwardingAccessibility {
public:
    using ForwardingAccessibility::ForwardingAccessibility;
    bool onLane = false;
    QStringList offLane;

    platform::AccessibilityResult<platform::AccessibilityValue> attributeValue(const platform::AccessibilityElement& e,
                                                                               const QString& a) override
    {
        note(a);
        return m_inner.attributeValue(e, a);
    }
    base::Expected<void, platform::AccessibilityError> setAttributeValue(const platform::AccessibilityElement& e, const QString& a,
                                                                         const platform::AccessibilityValue& v) override
    {
        note(QStringLiteral("set ") + a);
        return m_inner.setAttributeValue(e, a, v);
    }
    platform::AccessibilityResult<bool> isAttributeSettable(const platform::AccessibilityElement& e, const QString& a) override
    {
        note(QStringLiteral("settable ") + a);
        return m_inner.isAttributeSettable(e, a);
    }

private:
    void note(const QString& call)
    {
        if (!onLane)
            offLane << call;
    }
};

// The inserter's reads and writes of the field go to its lane, never in place on the loop: an
// application slow to answer (every read here costs it 0.2 s) holds up the outcome, not the main
// thread. The outcome still comes only from what the field shows.
class TextInserterLaneTest : public ::testing::Test {
protected:
    TextInserterLaneTest()
        : desk(loop)
        , ax(desk.accessibility())
        , typed(desk.keySynthesis(), loop.clock(), {}, [](std::uint32_t) {})
        , inserter(ax, desk.pasteboard(), desk.keySynthesis(), typed, loop,
                   [this](std::function<void()> job) { lane.push_back(std::move(job)); })
    {
    }

    // Runs the insertion to its outcome: the lane's jobs as the lane would, the typing, the loop.
    std::vector<InsertionOutcome> insert(SimElement& field, const QString& text)
    {
        std::vector<InsertionOutcome> outcomes;
        const auto& app = desk.applicationOf(field);
        inserter.insertText(text, desk.elementRef(field), field.pid, app.info.bundleIdentifier, app.info.localizedName, field.role,
                            std::nullopt, {}, [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
        for (int i = 0; i < 3000 && outcomes.empty(); ++i) {
            while (!lane.empty()) {
                auto job = std::move(lane.front());
                lane.erase(lane.begin());
                ax.onLane = true;
                job();
                ax.onLane = false;
            }
            typed.drain();
            loop.runUntilIdle();
            if (outcomes.empty() && lane.empty())
                loop.advance(0.01);
        }
        return outcomes;
    }

    base::ManualMainLoop loop;
    SimulatedDesktop desk;
    LaneCheckingAccessibility ax;
    TypedInsertion typed;
    std::vector<std::function<void()>> lane;
    TextInserter inserter;
};

TEST_F(TextInserterLaneTest, TypedAndPastedTextIsReadBackOnTheLaneAndJudgedByTheField)
{
    struct Case {
        const char* name;
        const char* bundle;
        bool keysGoElsewhere;
        bool landed;
    };
    const Case cases[] = {
        {"typed, lands", "com.tinyspeck.slackmacgap", false, true},
        {"typed into another field", "com.tinyspeck.slackmacgap", true, false},
        {"pasted, lands", "com.github.electron.demo", false, true},
        {"pasted into another field", "com.github.electron.demo", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFieldSpec spec;
        spec.text = QStringLiteral("Hi");
        spec.quirks.readLatency = 0.2;
        SimElement& f = desk.openField(QString::fromUtf8(c.bundle), QStringLiteral("App"), spec);
        desk.setSelection(f, TextRange{2, 0});
        SimElement* other = nullptr;
        if (c.keysGoElsewhere) {
            other = &desk.addTextField(*f.window, SimFieldSpec{});
            desk.focus(*other);
        }
        ax.offLane.clear();
        const auto outcomes = insert(f, QStringLiteral(" there"));
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes.front().success, c.landed);
        EXPECT_TRUE(outcomes.front().async);
        EXPECT_EQ(desk.fieldState(f).text, c.landed ? QStringLiteral("Hi there") : QStringLiteral("Hi"));
        EXPECT_TRUE(ax.offLane.isEmpty()) << "the main thread called into the application: " << ax.offLane.join(u' ').toStdString();
        loop.advance(1.0); // the clipboard comes back
    }
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

// The inserter goes (the engine stops) while a paste waits for the accept key's grab to end, the
// payload already on the clipboard: the user's clipboard comes back all the same, and the
// insertion ends unconfirmed without its chord.
TEST(TextInserterLifetimeTest, AnInserterThatGoesWhileThePasteWaitsForTheKeyboardGivesTheClipboardBack)
{
    base::ManualMainLoop loop;
    SimulatedDesktop desk(loop);
    TypedInsertion typed(desk.keySynthesis(), loop.clock(), {}, [](std::uint32_t) {});
    auto inserter = std::make_unique<TextInserter>(desk.accessibility(), desk.pasteboard(), desk.keySynthesis(), typed, loop);
    SimElement& f = desk.openField(QStringLiteral("com.github.electron.demo"), QStringLiteral("Demo"), SimFieldSpec{});
    desk.copyToPasteboard(QStringLiteral("mine"));
    desk.setKeyboardGrabbed(true);
    std::vector<InsertionOutcome> outcomes;
    const auto& app = desk.applicationOf(f);
    (void)inserter->insertText(QStringLiteral("pasted"), desk.elementRef(f), f.pid, app.info.bundleIdentifier, app.info.localizedName,
                               f.role, std::nullopt, {}, [&](const InsertionOutcome& o) { outcomes.push_back(o); });
    for (int i = 0; i < 100 && desk.pasteboard().string() != QStringLiteral("pasted"); ++i)
        loop.advance(0.001);
    ASSERT_EQ(desk.pasteboard().string(), QStringLiteral("pasted")) << "the paste never took the clipboard";
    ASSERT_TRUE(outcomes.empty()) << "the paste did not wait for the keyboard";
    inserter.reset();
    desk.setKeyboardGrabbed(false);
    loop.advance(TextInserter::keyboardGrabWait + 1.0);
    EXPECT_EQ(desk.pasteboard().string(), QStringLiteral("mine"));
    EXPECT_EQ(desk.fieldState(f).text, QString());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes.front().success);
}

// A lane that lets go of the reads handed to it without running them (a lane closed as the engine
// stops, a queue that is gone), or holds them and never runs them (a thread stuck in a call into a
// hung application): the insertion still ends with exactly one outcome, unconfirmed, within its
// limit, and the typed text is still typed.
TEST(TextInserterUnansweredReadsTest, AnInsertionWhoseReadsNeverAnswerEndsUnconfirmedWithinItsLimit)
{
    enum class Lane { dropsJobs, holdsJobs };
    for (const Lane kind : {Lane::dropsJobs, Lane::holdsJobs}) {
        SCOPED_TRACE(kind == Lane::dropsJobs ? "the lane lets go of the jobs" : "the lane holds the jobs");
        base::ManualMainLoop loop;
        SimulatedDesktop desk(loop);
        TypedInsertion typed(desk.keySynthesis(), loop.clock(), {}, [](std::uint32_t) {});
        std::vector<std::function<void()>> held;
        TextInserter inserter(desk.accessibility(), desk.pasteboard(), desk.keySynthesis(), typed, loop,
                              [&held, kind](std::function<void()> job) {
                                  if (kind == Lane::holdsJobs)
                                      held.push_back(std::move(job));
                              });
        SimFieldSpec spec;
        spec.text = QStringLiteral("Hi");
        SimElement& f = desk.openField(QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), spec);
        desk.setSelection(f, TextRange{2, 0});
        std::vector<InsertionOutcome> outcomes;
        const auto& app = desk.applicationOf(f);
        const double start = loop.now();
        double endedAt = 0;
        (void)inserter.insertText(QStringLiteral(" there"), desk.elementRef(f), f.pid, app.info.bundleIdentifier,
                                  app.info.localizedName, f.role, std::nullopt, {}, [&](const InsertionOutcome& o) {
                                      outcomes.push_back(o);
                                      endedAt = loop.now();
                                  });
        const double limit = 60.0;
        while (outcomes.empty() && loop.now() - start < limit) {
            typed.drain();
            loop.runUntilIdle();
            loop.advance(0.05);
        }
        loop.advance(limit); // nothing more comes
        ASSERT_EQ(outcomes.size(), 1u) << "the insertion never ended";
        EXPECT_FALSE(outcomes.front().success) << "nothing read showed the text";
        EXPECT_FALSE(inserter.isInserting());
        EXPECT_LE(endedAt - start, TextInserter::outcomeLimit + 1.0);
        typed.drain();
        EXPECT_EQ(desk.fieldState(f).text, kind == Lane::dropsJobs ? QStringLiteral("Hi there") : QStringLiteral("Hi"));
    }
}

} // namespace
} // namespace qb::core
