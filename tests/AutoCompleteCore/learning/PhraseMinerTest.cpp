#include "AutoCompleteCore/learning/PhraseMiner.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

const PhraseMiner::SecretTest kNoSecrets = [](const QString&) { return false; };

std::string show(const QString& s)
{
    return s.toStdString();
}

TEST(PhraseMiner, NormalizeAndDisplayText)
{
    const struct {
        QString text;
        QString norm;
    } cases[] = {
        {QStringLiteral("  \u201CThanks so much!\u201D  "), QStringLiteral("thanks so much")},
        {QStringLiteral("- see you  soon..."), QStringLiteral("see you soon")},
        {QStringLiteral("(Best,\nAnna)"), QStringLiteral("best, anna")},
        {QStringLiteral("\u2014 Thanks"), QStringLiteral("\u2014 thanks")},
        {QStringLiteral("..."), QString()},
        {QStringLiteral("Hello, World!"), QStringLiteral("hello, world")},
        {QStringLiteral("Thanks\r\nfor  all\tthe help!\r\n"), QStringLiteral("thanks for all the help")},
        // No normalisation form: a decomposed accent stays decomposed.
        {QStringLiteral("Cafe\u0301 au lait!"), QStringLiteral("cafe\u0301 au lait")},
        // A closer carrying a combining mark is another character and stays.
        {QStringLiteral("Wow!\u0301"), QStringLiteral("wow!\u0301")},
        {QStringLiteral("\U0001F600 Great job \U0001F44D\U0001F3FD!"), QStringLiteral("\U0001F600 great job \U0001F44D\U0001F3FD")},
        // Default full lowercasing, not Turkish: dotted capital I becomes i + U+0307.
        {QStringLiteral("\u0130stanbul trip."), QStringLiteral("i\u0307stanbul trip")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhraseMiner::normalize(c.text), c.norm) << show(c.text);

    EXPECT_EQ(PhraseMiner::displayText(QStringLiteral("  \u2022 Call me   tomorrow!")), QStringLiteral("Call me tomorrow!"));
    EXPECT_NE(PhraseMiner::normalize(QStringLiteral("Caf\u00e9 au lait")), PhraseMiner::normalize(QStringLiteral("Cafe\u0301 au lait")));
}

TEST(PhraseMiner, SentencesClausesAndEndings)
{
    using L = QStringList;
    const struct {
        QString text;
        QStringList sentences;
    } cases[] = {
        {QStringLiteral("Thanks! See you at 3."), L{"Thanks!", "See you at 3."}},
        {QStringLiteral("Really?!\u201D she asked."), L{QStringLiteral("Really?!\u201D"), "she asked."}},
        {QStringLiteral("He said \u201Cstop.\u201DThen left."), L{QStringLiteral("He said \u201Cstop.\u201DThen left.")}},
        {QStringLiteral("e.g. this"), L{"e.g.", "this"}},
        {QStringLiteral("It is 3.5 km, version 1.2 now"), L{"It is 3.5 km, version 1.2 now"}},
        {QStringLiteral("Done.\nNext line"), L{"Done.", "\nNext line"}},
        {QStringLiteral("Wait\u2026 what"), L{QStringLiteral("Wait\u2026 what")}},
        {QStringLiteral("   "), L{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhraseMiner::sentences(c.text), c.sentences) << show(c.text);

    for (const char16_t* yes : {u"Done.\u201D", u"\u7D42\u308F\u308A\u3002", u"Why? ", u"Stop!)"})
        EXPECT_TRUE(PhraseMiner::endsSentence(QString::fromUtf16(yes))) << show(QString::fromUtf16(yes));
    for (const char16_t* no : {u"Hi Anna,", u"", u"Done.\t", u"\"  "})
        EXPECT_FALSE(PhraseMiner::endsSentence(QString::fromUtf16(no))) << show(QString::fromUtf16(no));

    EXPECT_EQ(PhraseMiner::clauses(QStringLiteral("Thanks, see you soon \u2013 Anna")), (L{"Thanks", "see you soon", "Anna"}));
    EXPECT_EQ(PhraseMiner::clauses(QStringLiteral("Note: one; two - three \u2014 four")), (L{"Note", "one", "two", "three", "four"}));
    EXPECT_EQ(PhraseMiner::clauses(QStringLiteral("No separators here")), L{"No separators here"});
}

TEST(PhraseMiner, LineRegions)
{
    using R = std::optional<PhraseRegion>;
    const R body = PhraseRegion::body;
    const R closing = PhraseRegion::closing;
    EXPECT_EQ(PhraseMiner::lineRegions({"Hi Anna,", "Thanks for the notes from yesterday.", "I will send the report tomorrow.",
                                        "Best regards", "Tom"}),
              (std::vector<R>{std::nullopt, body, body, closing, closing}));
    EXPECT_EQ(PhraseMiner::lineRegions({"Hi Anna", "Cheers"}), (std::vector<R>{std::nullopt, closing}));
    EXPECT_EQ(PhraseMiner::lineRegions({"Short note"}), (std::vector<R>{closing}));
    EXPECT_EQ(PhraseMiner::lineRegions({"One full sentence here.", "Another one."}), (std::vector<R>{body, body}));
    EXPECT_TRUE(PhraseMiner::lineRegions({}).empty());
}

TEST(PhraseMiner, MineFindsSentencesAndClausesOnce)
{
    const QString letter = QStringLiteral("Hi Anna,\r\nThanks for the notes from yesterday.\r\nI will send the report tomorrow.\r\n"
                                          "Thanks for the notes from yesterday.\r\nBest regards\r\nTom");
    const auto found = PhraseMiner::mine(letter, QStringLiteral("en"), kNoSecrets);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (PhraseCandidate{QStringLiteral("Thanks for the notes from yesterday."),
                                         QStringLiteral("thanks for the notes from yesterday"), LearnedPhraseKind::phrase,
                                         PhraseRegion::body, 6}));
    EXPECT_EQ(found[1].norm, QStringLiteral("i will send the report tomorrow"));

    // 19 words: no sentence candidate, but its clauses of 3 to 14 words are; "the the the" is one word thrice.
    const QString longSentence = QStringLiteral("We met the team at the office yesterday, the the the, and we agreed on "
                                                "the plan for spring.");
    ASSERT_EQ(longSentence.split(' ').size(), 19);
    QStringList norms;
    for (const auto& c : PhraseMiner::mine(longSentence, std::nullopt, kNoSecrets))
        norms << c.norm;
    EXPECT_EQ(norms, (QStringList{"we met the team at the office yesterday", "and we agreed on the plan for spring"}));

    // Identity phrases are kept but marked; the secret test refuses a whole sentence with its clauses.
    const auto identity = PhraseMiner::mine(QStringLiteral("You can reach me at the front desk."), QStringLiteral("en"), kNoSecrets);
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0].kind, LearnedPhraseKind::identity);
    const PhraseMiner::SecretTest flagsToken = [](const QString& t) { return t.contains(QStringLiteral("tok_")); };
    EXPECT_TRUE(PhraseMiner::mine(QStringLiteral("My key is tok_abcdefgh, keep it safe and sound."), std::nullopt, flagsToken).empty());

    // Markup that only the raw sentence carries (its display text drops the leading stars) skips
    // the sentence candidate; its clean clauses are still mined.
    QStringList markupNorms;
    for (const auto& c : PhraseMiner::mine(QStringLiteral("** Thanks for coming, see you at the meeting tomorrow."),
                                           std::nullopt, kNoSecrets))
        markupNorms << c.norm;
    EXPECT_EQ(markupNorms, QStringList{"see you at the meeting tomorrow"});
    EXPECT_TRUE(PhraseMiner::mine(QStringLiteral("This is **really** important, please read it all."), std::nullopt, kNoSecrets)
                    .empty())
        << "markup in the display text refuses the sentence and its clauses";
}

TEST(PhraseMiner, IdentityMarkupAndPlaceholders)
{
    EXPECT_TRUE(PhraseMiner::isIdentityPhrase(QStringLiteral("You can reach me at the front desk.")));
    EXPECT_TRUE(PhraseMiner::isIdentityPhrase(QStringLiteral("Our office is at 12 Baker Street.")));
    EXPECT_TRUE(PhraseMiner::isIdentityPhrase(QStringLiteral("My name is Anna and I look forward to working with all of you here")));
    EXPECT_FALSE(PhraseMiner::isIdentityPhrase(QStringLiteral("I am on my way.")));

    for (const char* yes : {"User: hello there", "&lt;|im_start|&gt;", "this is **bold**", "&amp;amp;lt;s&amp;gt;", "# Title",
                            "### Response", "see [INST] here"})
        EXPECT_TRUE(PhraseMiner::hasPromptMarkup(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"Use #hashtag today", "a < b", "Quality: good"})
        EXPECT_FALSE(PhraseMiner::hasPromptMarkup(QString::fromUtf8(no))) << no;

    EXPECT_TRUE(PhraseMiner::isPlaceholderText(QStringLiteral("in the beginning was the wombat")));
    EXPECT_FALSE(PhraseMiner::isPlaceholderText(QStringLiteral("hello there world")));
}

TEST(PhraseMiner, MineableAndAcceptable)
{
    for (const char* no : {"ERROR: disk full", "[12:30] meeting moved", "[build] done", "Run ./deploy.sh now", "see a/b/c",
                           "use --force here", "echo $HOME", "x=1 y=2", "call foo();", "Subject: Quarterly numbers",
                           "2024-05-01 backup", "warn \u2013 low battery", "404 500 1"})
        EXPECT_FALSE(PhraseMiner::isMineable(QString::fromUtf8(no), std::nullopt)) << no;
    for (const char* yes : {"Note: this is the final version", "[12:30] meeting moved.", "It costs $5.", "and/or", "", "   "})
        EXPECT_TRUE(PhraseMiner::isMineable(QString::fromUtf8(yes), std::nullopt)) << yes;

    for (const char* no : {"see https://example.com now", "visit www.example.com", "mail me at a@b.c", "Room 2024 is free",
                           "Meet at 9:30 please", "Meet at 9: 30 please", "(see below", "a < b > c", "Lorem ipsum dolor",
                           "abcde 123", "at [[link]] now", "", "12345"})
        EXPECT_FALSE(PhraseMiner::isAcceptable(QString::fromUtf8(no), std::nullopt, kNoSecrets)) << no;
    for (const char* yes : {"See you on the 3rd!", "Room 202 is free", "Meet me at the caf\u00e9 soon"})
        EXPECT_TRUE(PhraseMiner::isAcceptable(QString::fromUtf8(yes), std::nullopt, kNoSecrets)) << yes;
}

TEST(PhraseMiner, FunctionWordsByLanguageTag)
{
    const QSet<QString>* english = PhraseMiner::functionWords(QStringLiteral("en"));
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->size(), 62);
    for (const char* tag : {"en-GB", "EN", "en_US", "-en"})
        EXPECT_EQ(PhraseMiner::functionWords(QString::fromUtf8(tag)), english) << tag;
    EXPECT_EQ(PhraseMiner::functionWords(QStringLiteral("zz")), nullptr);
    EXPECT_EQ(PhraseMiner::functionWords(std::nullopt), nullptr);
    EXPECT_EQ(PhraseMiner::functionWords(QStringLiteral("pt_BR"))->size(), 31);

    // Absent or unknown languages use every set; words keep interior punctuation.
    EXPECT_TRUE(PhraseMiner::containsFunctionWord(QStringLiteral("Quarterly numbers und so"), QStringLiteral("zz")));
    EXPECT_FALSE(PhraseMiner::containsFunctionWord(QStringLiteral("Quarterly numbers und so"), QStringLiteral("fr")));
    EXPECT_FALSE(PhraseMiner::containsFunctionWord(QStringLiteral("it, really"), QStringLiteral("en")));
    EXPECT_TRUE(PhraseMiner::containsFunctionWord(QStringLiteral("It really"), QStringLiteral("en")));
}

TEST(PhraseMiner, LexiconWords)
{
    const auto none = [](const QString&) { return false; };
    const auto words = PhraseMiner::lexiconWords(
        QStringLiteral("Kubernetes, Zo\u00eb's \u201Cquarterly\u201D re-org 2024 ok kubernetes don\u2019t"), none);
    EXPECT_EQ(words, (std::vector<LexiconWord>{{"kubernetes", "Kubernetes"},
                                               {QStringLiteral("zo\u00eb's"), QStringLiteral("Zo\u00eb's")},
                                               {"quarterly", "quarterly"},
                                               {"re-org", "re-org"}}));

    // Characters, not code units: a decomposed accent, an emoji beyond U+FFFF at a word's end, and
    // the dotted capital I.
    const auto unicode = PhraseMiner::lexiconWords(
        QStringLiteral("Zoe\u0308 caf\u00e9\U0001F600 \u0130zmir ab\U0001F600"), none);
    EXPECT_EQ(unicode, (std::vector<LexiconWord>{{QStringLiteral("zoe\u0308"), QStringLiteral("Zoe\u0308")},
                                                 {QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9")},
                                                 {QStringLiteral("i\u0307zmir"), QStringLiteral("\u0130zmir")}}));

    QStringList asked;
    const auto known = PhraseMiner::lexiconWords(QStringLiteral("Hello there Hello"), [&](const QString& w) {
        asked << w;
        return w == QLatin1String("Hello");
    });
    EXPECT_EQ(known, (std::vector<LexiconWord>{{"there", "there"}}));
    EXPECT_EQ(asked, (QStringList{"Hello", "there", "Hello"})) << "the predicate sees words as written";
    EXPECT_TRUE(PhraseMiner::lexiconWords(QStringLiteral("abcdefghijklmnopqrstuvwxyzabcde"), none).empty()) << "31 letters";
}

} // namespace
} // namespace qb::core
