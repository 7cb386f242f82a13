#include "Base/text/Regex.h"

#include "Base/log/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace qb::base::text;

namespace {

QStringList matchTexts(const Regex& re, const QString& text)
{
    QStringList out;
    for (const RegexMatch& m : re.allMatches(text))
        out.append(m.text);
    return out;
}

std::mutex g_logMutex;
QStringList g_logLines;

void captureLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_logMutex);
    g_logLines.append(QString::fromUtf8(utf8));
}

TEST(Regex, InvalidPatternLogsOnceAndNeverMatches)
{
    g_logLines.clear();
    qb::base::Logger::setSinkForTesting(&captureLog);
    const QString pattern = QStringLiteral("(unclosed[");
    const Regex& re = cachedRegex(pattern);
    const Regex& again = cachedRegex(pattern);
    qb::base::Logger::setSinkForTesting(nullptr);

    EXPECT_EQ(&re, &again);
    ASSERT_EQ(g_logLines.size(), 1);
    EXPECT_TRUE(g_logLines[0].contains(pattern));
    EXPECT_TRUE(g_logLines[0].contains(QStringLiteral("U_REGEX_")));
    EXPECT_TRUE(g_logLines[0].startsWith(QStringLiteral("[ERROR")));

    const QString text = QStringLiteral("(unclosed[ text");
    EXPECT_FALSE(re.isValid());
    EXPECT_EQ(re.pattern(), pattern);
    EXPECT_FALSE(re.contains(text));
    EXPECT_FALSE(re.matchesWhole(text));
    EXPECT_FALSE(re.firstMatch(text).has_value());
    EXPECT_TRUE(re.allMatches(text).empty());
    EXPECT_EQ(re.countMatches(text), 0);
    EXPECT_EQ(re.replaceAll(text, QStringLiteral("x")), text);
    EXPECT_EQ(re.replaceFirst(text, QStringLiteral("x")), text);
}

TEST(Regex, OptionsChangeMatching)
{
    struct Case {
        const char* pattern;
        unsigned options;
        QString text;
        bool contains;
    };
    const Case cases[] = {
        {"hello", regexNone, QStringLiteral("HeLLo there"), false},
        {"hello", regexCaseInsensitive, QStringLiteral("HeLLo there"), true},
        {"\u00E9t\u00E9", regexCaseInsensitive, QStringLiteral("\u00C9T\u00C9"), true},
        {"^b$", regexNone, QStringLiteral("a\nb"), false},
        {"^b$", regexMultiline, QStringLiteral("a\nb"), true},
        {"a.b", regexNone, QStringLiteral("a\nb"), false},
        {"a.b", regexDotAll, QStringLiteral("a\nb"), true},
        // With Unicode word boundaries "can't" is one word, so "t" alone is not.
        {"\\bt\\b", regexNone, QStringLiteral("can't"), true},
        {"\\bt\\b", regexUnicodeWordBoundaries, QStringLiteral("can't"), false},
        {"(?<=\\$)\\d+", regexNone, QStringLiteral("cost 42"), false},
        {"(?<=\\$)\\d+", regexNone, QStringLiteral("cost $42"), true},
    };
    for (const Case& c : cases) {
        const Regex re(QString::fromUtf8(c.pattern), c.options);
        ASSERT_TRUE(re.isValid()) << c.pattern;
        EXPECT_EQ(re.contains(c.text), c.contains) << c.pattern << " in " << c.text.toStdString();
    }
}

TEST(Regex, MatchesReportUtf16OffsetsAndGroups)
{
    const Regex re(QStringLiteral("(\\w+)=(\\w+)(!)?"));
    const QString text = QStringLiteral("\U0001F600 ab=cd, x=y!");

    const auto first = re.firstMatch(text);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->start, 3);
    EXPECT_EQ(first->end, 8);
    EXPECT_EQ(first->text, QStringLiteral("ab=cd"));
    using Span = std::pair<qsizetype, qsizetype>;
    EXPECT_EQ(first->groups, (std::vector<Span>{{3, 8}, {3, 5}, {6, 8}, {-1, -1}}));
    EXPECT_EQ(first->captured(2, text), QStringLiteral("cd"));
    EXPECT_EQ(first->captured(3, text), QString());
    EXPECT_EQ(first->captured(9, text), QString());

    const auto second = re.firstMatch(text, 4);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->text, QStringLiteral("b=cd"));
    EXPECT_EQ(re.firstMatch(text, 8)->captured(3, text), QStringLiteral("!"));
    EXPECT_FALSE(re.firstMatch(text, text.size() + 1).has_value());

    EXPECT_EQ(matchTexts(re, text), (QStringList{QStringLiteral("ab=cd"), QStringLiteral("x=y!")}));
    EXPECT_EQ(re.countMatches(text), 2);
    EXPECT_TRUE(Regex(QStringLiteral("\\d+")).matchesWhole(QStringLiteral("123")));
    EXPECT_FALSE(Regex(QStringLiteral("\\d+")).matchesWhole(QStringLiteral("123a")));
}

TEST(Regex, UnicodePropertiesAndEmptyMatches)
{
    EXPECT_EQ(matchTexts(Regex(QStringLiteral("\\p{L}+")), QStringLiteral("na\u00EFve \u6771\u4EAC 123")),
              (QStringList{QStringLiteral("na\u00EFve"), QStringLiteral("\u6771\u4EAC")}));
    // An empty match still advances: one at each of the three positions.
    EXPECT_EQ(Regex(QStringLiteral("x*")).countMatches(QStringLiteral("ab")), 3);
}

TEST(Regex, Replacement)
{
    const Regex re(QStringLiteral("(\\d+)px"));
    EXPECT_EQ(re.replaceAll(QStringLiteral("10px 20px"), QStringLiteral("$1pt")), QStringLiteral("10pt 20pt"));
    EXPECT_EQ(re.replaceFirst(QStringLiteral("10px 20px"), QStringLiteral("$1pt")), QStringLiteral("10pt 20px"));
    EXPECT_EQ(re.replaceAll(QStringLiteral("5px"), QStringLiteral("\\$$1")), QStringLiteral("$5"));
    EXPECT_EQ(re.replaceAll(QStringLiteral("none"), QStringLiteral("$1")), QStringLiteral("none"));
    // A template naming a missing group leaves the text as it was.
    EXPECT_EQ(re.replaceAll(QStringLiteral("10px"), QStringLiteral("$7")), QStringLiteral("10px"));
}

TEST(Regex, EscapedLiteralMatchesItself)
{
    const QString literal = QStringLiteral("a.b*c(d)[e]{f}^$|\\?+-#& z");
    const Regex re(regexEscape(literal));
    ASSERT_TRUE(re.isValid()) << regexEscape(literal).toStdString();
    EXPECT_TRUE(re.matchesWhole(literal));
    EXPECT_FALSE(re.matchesWhole(QStringLiteral("aXb*c(d)[e]{f}^$|\\?+-#& z")));
    const QString setMembers = QStringLiteral(" -]^&[:a:]\t");
    const Regex inSet(u'[' + regexEscape(setMembers) + QStringLiteral("]+"));
    ASSERT_TRUE(inSet.isValid()) << inSet.pattern().toStdString();
    EXPECT_TRUE(inSet.matchesWhole(setMembers));
    EXPECT_FALSE(inSet.contains(QStringLiteral("b")));
    EXPECT_EQ(regexEscape(QString()), QString());
}

TEST(Regex, CacheKeysOnPatternAndOptions)
{
    const Regex& a = cachedRegex(QStringLiteral("abc"));
    EXPECT_EQ(&a, &cachedRegex(QStringLiteral("abc")));
    EXPECT_NE(&a, &cachedRegex(QStringLiteral("abc"), regexCaseInsensitive));
    EXPECT_TRUE(cachedRegex(QStringLiteral("abc"), regexCaseInsensitive).contains(QStringLiteral("xABCx")));
}

TEST(Regex, OneCompiledPatternServesManyThreads)
{
    const Regex& re = cachedRegex(QStringLiteral("(\\p{L}+)-(\\d+)"));
    constexpr int kThreads = 8;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&re, &failures, t] {
            const QString n = QString::number(t);
            const QString text = QStringLiteral("\u00E9t\u00E9-%1 x-%1 \U0001F600-%1").arg(n);
            for (int i = 0; i < 300; ++i) {
                if (re.countMatches(text) != 2 || re.replaceAll(text, QStringLiteral("$2")) != n + u' ' + n + QStringLiteral(" \U0001F600-") + n
                    || re.firstMatch(text)->groups[2].first != 4)
                    ++failures[size_t(t)];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

std::atomic<int> g_declaredCompiles{0};
const Regex* g_declaredRegex = nullptr;

[[maybe_unused]] const bool kDeclared = declareRegexes([] {
    ++g_declaredCompiles;
    g_declaredRegex = &cachedRegex(QStringLiteral("declared-(\\d+)"), regexCaseInsensitive);
});

TEST(Regex, DeclaredPatternsCompileOnceForAllCallersAndServeTheirUses)
{
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<const Regex*> seen(kThreads, nullptr);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            compileDeclaredRegexes();
            // Every caller returns only once the compile is done.
            seen[size_t(t)] = g_declaredRegex;
        });
    for (std::thread& th : threads)
        th.join();
    compileDeclaredRegexes();
    EXPECT_EQ(g_declaredCompiles.load(), 1);
    const Regex& used = cachedRegex(QStringLiteral("declared-(\\d+)"), regexCaseInsensitive);
    EXPECT_EQ(seen, std::vector<const Regex*>(kThreads, &used));
    EXPECT_TRUE(used.contains(QStringLiteral("DECLARED-7")));
}

} // namespace
