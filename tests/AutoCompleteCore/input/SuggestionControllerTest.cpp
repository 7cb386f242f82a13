#include "AutoCompleteCore/engine/SuggestionController.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/SpellChecker.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using Kind = SuggestionController::TypeThroughResult::Kind;

class StemSpellChecker : public platform::SpellChecker {
public:
    std::optional<platform::SpellingRange> firstMisspelling(const QString&, const std::optional<QString>&) const override
    {
        return std::nullopt;
    }
    QStringList completions(const QString& partial, const std::optional<QString>&) const override
    {
        return partial.compare(QStringLiteral("don"), Qt::CaseInsensitive) == 0 ? QStringList{QStringLiteral("don't")} : QStringList{};
    }
};

class SuggestionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cb.insertText = [this](const QString& t, SuggestionController::InsertDone done) {
            inserted.push_back(t);
            if (holdResults)
                held.push_back(std::move(done));
            else
                done(result);
        };
        cb.hideAllOverlays = [this](HideReason r) { hides.push_back(r); };
        cb.hideAllOverlaysAnimated = [this](HideReason r) { hides.push_back(r); };
        cb.isAnyOverlayVisible = [] { return true; };
        cb.surfaceKeepsTrailingPasteSpace = [this] { return keepsSpace; };
        sc.setCallbacks(cb);
        sc.onInsertionLatchChange = [this](bool v) { latchChanges.push_back(v); };
    }
    void show(const QString& text, const QString& anchor)
    {
        ContextRevision rev;
        rev.pid = 5;
        sc.installSuggestion(text, anchor, rev);
    }

    base::ManualMainLoop loop;
    StemSpellChecker spell;
    SuggestionController sc{loop, &spell};
    SuggestionController::Callbacks cb;
    SuggestionInsertResult result{true, false, std::nullopt};
    // Results held back: the insertions stay in flight until the test delivers them.
    bool holdResults = false;
    std::vector<SuggestionController::InsertDone> held;
    bool keepsSpace = true;
    std::vector<QString> inserted;
    std::vector<HideReason> hides;
    std::vector<bool> latchChanges;
};

TEST_F(SuggestionControllerTest, WordChunks)
{
    using V = std::vector<QString>;
    EXPECT_EQ(SuggestionController::splitIntoWordChunks(QStringLiteral(" Hello  world, you ")),
              (V{QStringLiteral(" Hello"), QStringLiteral("  world,"), QStringLiteral(" you")}));
    EXPECT_TRUE(SuggestionController::splitIntoWordChunks(QStringLiteral("   ")).empty());
    EXPECT_EQ(SuggestionController::splitIntoWordChunks(QStringLiteral("a\tb c")), (V{QStringLiteral("a\tb"), QStringLiteral(" c")}));
}

TEST_F(SuggestionControllerTest, WordAcceptMovesTheSpaceOnlyWhereTheSurfaceKeepsIt)
{
    show(QStringLiteral(" world, how"), QStringLiteral("Hi"));
    EXPECT_EQ(sc.acceptWord(), QStringLiteral(" world, "));
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("how"));
    EXPECT_EQ(sc.pendingAnchorAdvanceFragment(), QStringLiteral(" world, "));
    EXPECT_TRUE(sc.isInsertingSuggestion());

    sc.clearSuggestion();
    keepsSpace = false;
    show(QStringLiteral(" world, how"), QStringLiteral("Hi"));
    EXPECT_EQ(sc.acceptWord(), QStringLiteral(" world,"));
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral(" how"));

    sc.clearSuggestion();
    keepsSpace = true;
    show(QStringLiteral("word ."), QStringLiteral("Hi"));
    EXPECT_EQ(sc.acceptWord(), QStringLiteral("word")); // never moves a space that precedes punctuation
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral(" ."));
}

TEST_F(SuggestionControllerTest, FailedMiddleWordRestoresTheChain)
{
    show(QStringLiteral("one two"), QStringLiteral("Hi "));
    result.success = false;
    EXPECT_FALSE(sc.acceptWord());
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("one two"));
    EXPECT_FALSE(sc.chainOriginAnchor());
    EXPECT_FALSE(sc.isInsertingSuggestion());
    EXPECT_TRUE(hides.empty());
}

TEST_F(SuggestionControllerTest, ChainOriginRepaintsAreRebasedOrIgnored)
{
    cb.wordAcceptSkipsContinuation = [] { return true; }; // bubble: no landing wait between words
    sc.setCallbacks(cb);
    ContextRevision rev;
    show(QStringLiteral("Hello world, how are you"), QStringLiteral("A: "));
    ASSERT_TRUE(sc.acceptWord());
    loop.advance(0.1);
    ASSERT_TRUE(sc.acceptWord());
    EXPECT_EQ(sc.chainConsumedFragments(), (QStringList{QStringLiteral("Hello "), QStringLiteral("world, ")}));

    sc.installSuggestion(QStringLiteral("Hello there"), QStringLiteral("A: "), rev);
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("how are you"));
    sc.installSuggestion(QStringLiteral("Hello world,"), QStringLiteral("A: "), rev);
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("how are you"));
    sc.installSuggestion(QStringLiteral("Hello  world, how is it"), QStringLiteral("A: "), rev);
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("how is it"));
    sc.installSuggestion(QStringLiteral("Fresh"), QStringLiteral("B: "), rev);
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("Fresh"));
    EXPECT_FALSE(sc.chainOriginAnchor());
}

TEST_F(SuggestionControllerTest, RebaseLateResults)
{
    const QString req = QStringLiteral("I am go");
    using P = std::optional<std::pair<QString, QString>>;
    EXPECT_EQ(sc.rebaseSuggestion(QStringLiteral("ing home"), req, QStringLiteral("I am goi")),
              P(std::make_pair(QStringLiteral("ng home"), QStringLiteral("I am goi"))));
    EXPECT_EQ(sc.rebaseSuggestion(QStringLiteral("ing home"), req, QStringLiteral("I am gox")), std::nullopt);
    EXPECT_EQ(sc.rebaseSuggestion(QStringLiteral("ing"), req, QStringLiteral("I am going")), std::nullopt);
    EXPECT_EQ(sc.rebaseSuggestion(QStringLiteral("ing"), req, QStringLiteral("I am gu")), P(std::make_pair(QStringLiteral("ing"), req)));
}

TEST_F(SuggestionControllerTest, TypeThroughOutcomes)
{
    show(QStringLiteral(" there"), QStringLiteral("Hi"));
    auto r = sc.handleTypeThrough(QStringLiteral("Hi t"), std::nullopt, true);
    EXPECT_EQ(r.kind, Kind::matched);
    EXPECT_EQ(r.remaining, QStringLiteral("here"));
    EXPECT_EQ(sc.handleTypeThrough(QStringLiteral("Hi t"), std::nullopt, true).kind, Kind::duplicate);
    EXPECT_EQ(sc.handleTypeThrough(QStringLiteral("Hi"), std::nullopt, true).kind, Kind::failed);
    EXPECT_EQ(sc.handleTypeThrough(QStringLiteral("Hi there"), std::nullopt, true).kind, Kind::exhausted);
    EXPECT_TRUE(sc.currentSuggestionText().isEmpty());

    show(QStringLiteral("s fine"), QStringLiteral("it’"));
    EXPECT_EQ(sc.handleTypeThrough(QStringLiteral("it'"), std::nullopt, true).kind, Kind::duplicate);
    EXPECT_EQ(sc.suggestionAnchorText, QStringLiteral("it'"));
    ContextRevision other;
    other.pid = 5;
    other.documentURL = QStringLiteral("file:///b");
    EXPECT_EQ(sc.handleTypeThrough(QStringLiteral("it's"), other, true).kind, Kind::failed);
}

TEST_F(SuggestionControllerTest, WhitespaceRepairAtTheCaret)
{
    show(QStringLiteral("world"), QStringLiteral("Hello "));
    EXPECT_TRUE(sc.suggestionStillMatches(QStringLiteral("Hello")));
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral(" world"));
    show(QStringLiteral(" world"), QStringLiteral("Hello"));
    EXPECT_TRUE(sc.suggestionStillMatches(QStringLiteral("Hello ")));
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral("world"));
    EXPECT_FALSE(sc.suggestionStillMatches(QStringLiteral("Help")));
}

TEST_F(SuggestionControllerTest, FullAcceptSpacingHidingAndLatch)
{
    struct Case {
        QString suggestion;
        QString inserted;
    };
    const Case cases[] = {
        {QStringLiteral("the end."), QStringLiteral("the end.")},
        {QStringLiteral("the end"), QStringLiteral("the end ")},
        {QStringLiteral("I don"), QStringLiteral("I don")}, // a contraction may still be typed
        {QStringLiteral("room 42"), QStringLiteral("room 42 ")},
    };
    for (const Case& c : cases) {
        show(c.suggestion, QStringLiteral("x"));
        EXPECT_EQ(sc.acceptFullSuggestion(), c.inserted);
        loop.advance(0.2);
    }
    EXPECT_EQ(hides.back(), HideReason::acceptSync);

    result = {true, true, std::nullopt}; // a paste still being consumed
    show(QStringLiteral("pasted"), QStringLiteral("x"));
    ASSERT_TRUE(sc.acceptFullSuggestion());
    EXPECT_EQ(hides.back(), HideReason::acceptAsyncFade);
    show(QStringLiteral("again"), QStringLiteral("x"));
    EXPECT_FALSE(sc.acceptFullSuggestion()); // inside the paste lease
    loop.advance(0.5);
    result = {true, false, 0.3};
    latchChanges.clear();
    show(QStringLiteral("typed"), QStringLiteral("x"));
    EXPECT_TRUE(sc.acceptFullSuggestion());
    loop.advance(0.29);
    EXPECT_TRUE(sc.isInsertingSuggestion()); // held for the field's settle time
    loop.advance(0.02);
    EXPECT_FALSE(sc.isInsertingSuggestion());
}

TEST_F(SuggestionControllerTest, ANewerWordAcceptCancelsAPendingReshow)
{
    show(QStringLiteral("one two three"), QStringLiteral("A "));
    ASSERT_TRUE(sc.acceptWord());
    loop.advance(0.06);
    TextFieldInfo snap;
    snap.textContent = QStringLiteral("A one ");
    snap.cursorPosition = 6;
    ContextRevision rev;
    rev.pid = 5;
    std::vector<QString> reshown;
    auto caret = [] { return std::optional<QRectF>(QRectF(0, 0, 2, 16)); };
    auto reshow = [&](const QString& t, const TextFieldInfo&, const QRectF&) { reshown.push_back(t); };
    ASSERT_TRUE(sc.handleWordByWordTextChange(snap, rev, caret, reshow, 100));
    ASSERT_TRUE(sc.acceptWord()); // before the re-show ran
    loop.advance(0.1);
    EXPECT_TRUE(reshown.empty());
    snap.textContent = QStringLiteral("A one two ");
    snap.cursorPosition = 10;
    ASSERT_TRUE(sc.handleWordByWordTextChange(snap, rev, caret, reshow, 100));
    loop.advance(0.1);
    EXPECT_EQ(reshown, std::vector<QString>{QStringLiteral("three")});
}

// A typed word lands a character at a time: a read of the field between two of them shows only
// part of the word. The chain's anchor moves on only once the whole word shows; the accept key
// then finds the anchor agreeing with the field.
TEST_F(SuggestionControllerTest, AWordLandingACharacterAtATimeMovesTheAnchorOnlyOnceItShows)
{
    holdResults = true;
    keepsSpace = false;
    show(QStringLiteral(" over the hills"), QStringLiteral("She"));
    ASSERT_TRUE(sc.acceptWord());
    ContextRevision rev;
    rev.pid = 5;
    int reshows = 0;
    auto caret = [] { return std::optional<QRectF>(QRectF(0, 0, 2, 16)); };
    auto reshow = [&](const QString&, const TextFieldInfo&, const QRectF&) { ++reshows; };
    TextFieldInfo snap;
    for (const QString& seen : {QStringLiteral("She"), QStringLiteral("She "), QStringLiteral("She "), QStringLiteral("She ov")}) {
        SCOPED_TRACE(seen.toStdString());
        snap.textContent = seen;
        snap.cursorPosition = seen.size();
        EXPECT_TRUE(sc.handleWordByWordTextChange(snap, rev, caret, reshow, 100));
        EXPECT_EQ(sc.suggestionAnchorText, QStringLiteral("She"));
        EXPECT_TRUE(sc.wordByWordRemainingText());
    }
    snap.textContent = QStringLiteral("She over");
    snap.cursorPosition = 8;
    ASSERT_TRUE(sc.handleWordByWordTextChange(snap, rev, caret, reshow, 100));
    EXPECT_EQ(sc.suggestionAnchorText, QStringLiteral("She over"));
    loop.advance(0.1);
    EXPECT_EQ(reshows, 1);
    EXPECT_EQ(sc.currentSuggestionText(), QStringLiteral(" the hills"));
}

TEST_F(SuggestionControllerTest, ReshowRetriesOnWebSurfacesThenGivesUp)
{
    cb.isAnyOverlayVisible = [] { return true; };
    sc.setCallbacks(cb);
    show(QStringLiteral("one two three"), QStringLiteral("A "));
    ASSERT_TRUE(sc.acceptWord());
    TextFieldInfo snap;
    snap.bundleID = QStringLiteral("com.google.Chrome");
    snap.textContent = QStringLiteral("A one ");
    snap.cursorPosition = 6;
    ContextRevision rev;
    rev.pid = 5;
    int reshows = 0;
    ASSERT_TRUE(sc.handleWordByWordTextChange(snap, rev, [] { return std::optional<QRectF>(QRectF(0, 0, 2, 0)); },
                                              [&](const QString&, const TextFieldInfo&, const QRectF&) { ++reshows; }, 100));
    EXPECT_EQ(sc.suggestionAnchorText, QStringLiteral("A one "));
    loop.advance(SuggestionController::kReshowPlacementBound + 0.5);
    EXPECT_EQ(reshows, 0);
    EXPECT_EQ(hides.back(), HideReason::wordByWordGiveUp);
    EXPECT_TRUE(sc.currentSuggestionText().isEmpty());
}

// A browser busy with the accepted word answers the caret late: no caret at all for a while, a
// caret of no height, or the caret still where it stood before the word. The rest of the
// suggestion waits for the caret after the word, for a bounded time, and goes up there and
// nowhere else; input from the user meanwhile ends the wait, and so does the bound, after which
// nothing reads the caret again.
TEST_F(SuggestionControllerTest, TheRestWaitsForTheCaretAfterTheWordAndGoesUpOnlyThere)
{
    const QRectF before(100, 40, 2, 16); // the caret the ghost was drawn at before the word
    const QRectF after(180, 40, 2, 16);  // the caret once the field has laid the word out
    struct Case {
        const char* name;
        std::optional<QRectF> answerBeforeItMoves;
        double movesAt;              // when the field's caret reaches `after` (0: never)
        double userInputAt = 0;      // when the user presses a key (0: never)
        bool lateReadAnswers = false; // the caret comes from a read that answered late
        const char* role = "AXTextArea";
    };
    const Case cases[] = {
        {"no caret for a while", std::nullopt, 1.5},
        {"a caret of no height", QRectF(180, 40, 2, 0), 1.5},
        {"the caret not yet moved", before, 1.5},
        {"a late read's answer", std::nullopt, 1.5, 0, true},
        {"the caret never moves", before, 0},
        {"no caret, then the user types", std::nullopt, 1.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hides.clear();
        std::uint64_t inputSeq = 7;
        cb.shownGhostCaret = [&] { return std::optional<QRectF>(before); };
        cb.userInputSeq = [&] { return std::optional<std::uint64_t>(inputSeq); };
        sc.setCallbacks(cb);
        show(QStringLiteral(" über die Brücke"), QStringLiteral("Wir gehen"));
        ASSERT_TRUE(sc.acceptWord());
        const double start = loop.now();
        const auto moved = [&] { return c.movesAt > 0 && loop.now() - start >= c.movesAt; };
        int reads = 0;
        auto caret = [&]() -> std::optional<QRectF> {
            ++reads;
            return moved() && !c.lateReadAnswers ? std::optional<QRectF>(after) : c.answerBeforeItMoves;
        };
        std::vector<std::pair<QString, QRectF>> reshown;
        auto reshow = [&](const QString& t, const TextFieldInfo&, const QRectF& r) { reshown.emplace_back(t, r); };
        TextFieldInfo snap;
        snap.bundleID = QStringLiteral("org.chromium.Chromium");
        snap.role = QString::fromLatin1(c.role);
        snap.textContent = QStringLiteral("Wir gehen über ");
        snap.cursorPosition = snap.textContent->size();
        ContextRevision rev;
        rev.pid = 5;
        ASSERT_TRUE(sc.handleWordByWordTextChange(snap, rev, caret, reshow, 100));
        for (double t = 0; t < SuggestionController::kReshowPlacementBound + 2; t += 0.05) {
            if (c.userInputAt > 0 && loop.now() - start >= c.userInputAt)
                inputSeq = 8;
            if (c.lateReadAnswers && moved() && sc.isReshowWaitingForCaret()) {
                EXPECT_FALSE(sc.takeLateCaret(before)) << "a late answer with the caret before the word";
                EXPECT_TRUE(sc.takeLateCaret(after));
            }
            loop.advance(0.05);
        }
        const bool placed = c.movesAt > 0 && c.userInputAt == 0;
        if (placed) {
            EXPECT_EQ(reshown.size(), 1u);
            for (const auto& [text, at] : reshown) {
                EXPECT_EQ(text, QStringLiteral("die Brücke"));
                EXPECT_EQ(at, after);
            }
            EXPECT_TRUE(hides.empty());
        } else {
            EXPECT_TRUE(reshown.empty()) << "drawn at " << reshown.front().second.x();
            const std::vector<HideReason> gaveUp{HideReason::wordByWordGiveUp};
            EXPECT_EQ(hides, c.userInputAt > 0 ? std::vector<HideReason>{} : gaveUp);
        }
        EXPECT_FALSE(sc.isReshowWaitingForCaret());
        const int readsAtEnd = reads;
        loop.advance(30);
        EXPECT_EQ(reads, readsAtEnd) << "the caret is still read with nothing left to place";
        sc.dismissSuggestion();
        loop.advance(1);
    }
}

// A one-line field scrolls its text under a caret that stays at its right edge: there, a caret
// where it stood before the word is the caret after it.
TEST_F(SuggestionControllerTest, ACaretAtTheRightEdgeOfAOneLineFieldHasMovedWithItsText)
{
    const QRectF edge(296, 40, 2, 16);
    cb.shownGhostCaret = [&] { return std::optional<QRectF>(edge); };
    sc.setCallbacks(cb);
    show(QStringLiteral(" über die Brücke"), QStringLiteral("Wir gehen"));
    ASSERT_TRUE(sc.acceptWord());
    TextFieldInfo snap;
    snap.bundleID = QStringLiteral("org.chromium.Chromium");
    snap.role = QStringLiteral("AXTextField");
    snap.textAreaBounds = QRectF(0, 36, 300, 24);
    snap.textContent = QStringLiteral("Wir gehen über ");
    snap.cursorPosition = snap.textContent->size();
    ContextRevision rev;
    rev.pid = 5;
    std::vector<QRectF> reshown;
    ASSERT_TRUE(sc.handleWordByWordTextChange(snap, rev, [&] { return std::optional<QRectF>(edge); },
                                              [&](const QString&, const TextFieldInfo&, const QRectF& r) { reshown.push_back(r); }, 100));
    loop.advance(0.1);
    EXPECT_EQ(reshown, std::vector<QRectF>{edge});
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

// An insertion whose outcome comes later (the route waits for the application): the ghost goes at
// once, and the accept's outcome is told once, when the insertion's result comes, as it really
// ended. A second accept meanwhile starts no insertion of its own: the controller tells the key
// handlers it must wait (they hold the press) until the first has ended, and then it takes what
// shows by then.
TEST_F(SuggestionControllerTest, AnAcceptInFlightHoldsTheNextUntilItEndsAndReportsItsOutcomeOnce)
{
    struct Case {
        bool word;
        bool lands;
        const char* heldPressTakes; // null: nothing shows any more (a failed word takes the ghost down)
    };
    for (const Case c : {Case{false, true, "another one"}, Case{false, false, "another one"}, Case{true, true, "another"},
                         Case{true, false, nullptr}}) {
        SCOPED_TRACE(testing::Message() << (c.word ? "word" : "full") << (c.lands ? " lands" : " does not land"));
        holdResults = true;
        held.clear();
        inserted.clear();
        hides.clear();
        std::vector<std::pair<bool, QString>> outcomes;
        const auto onOutcome = [&](bool landed, const QString& text, const QString&, bool) { outcomes.emplace_back(landed, text); };
        const auto accept = [&] { return c.word ? sc.acceptWord(onOutcome) : sc.acceptFullSuggestion(onOutcome); };
        show(QStringLiteral("see you soon"), QStringLiteral("x"));
        const auto started = accept();
        ASSERT_TRUE(started);
        EXPECT_TRUE(sc.isInsertionInFlight());
        EXPECT_TRUE(outcomes.empty()) << "nothing is told before the insertion ends";
        if (!c.word) {
            EXPECT_EQ(hides, std::vector<HideReason>{HideReason::acceptAsyncFade});
        }

        show(QStringLiteral("another one"), QStringLiteral("y"));
        loop.advance(0.6); // past every debounce and lease
        EXPECT_TRUE(sc.acceptMustWait(c.word)) << "a press now would be lost instead of waiting its turn";
        EXPECT_FALSE(accept());
        EXPECT_EQ(inserted.size(), 1u) << "a second accept started another insertion";

        ASSERT_EQ(held.size(), 1u);
        held.front()({c.lands, true, 0.1});
        held.front()({c.lands, true, 0.1}); // a stray second delivery changes nothing
        EXPECT_FALSE(sc.isInsertionInFlight());
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes.front(), std::make_pair(c.lands, *started));
        if (!c.lands) {
            EXPECT_EQ(hides.back(), HideReason::acceptInsertFailed);
        }
        holdResults = false;
        loop.advance(1.0);
        if (c.word && c.lands) {
            // A word that landed holds the press until the field shows it.
            EXPECT_TRUE(sc.acceptMustWait(true));
            TextFieldInfo snap;
            snap.textContent = QStringLiteral("xsee ");
            snap.cursorPosition = 5;
            ContextRevision rev;
            rev.pid = 5;
            sc.handleWordByWordTextChange(snap, rev, [] { return std::optional<QRectF>(QRectF(0, 0, 2, 16)); },
                                          [](const QString&, const TextFieldInfo&, const QRectF&) {}, 100);
            loop.advance(0.1);
        }
        // The held press is taken up now and acts on what shows.
        EXPECT_FALSE(sc.acceptMustWait(c.word));
        const auto second = accept();
        EXPECT_EQ(second.value_or(QString()).trimmed(), QString::fromUtf8(c.heldPressTakes ? c.heldPressTakes : ""));
        EXPECT_EQ(inserted.size(), c.heldPressTakes ? 2u : 1u);
        sc.dismissSuggestion();
        loop.advance(1.0);
    }
}

} // namespace
} // namespace qb::core
