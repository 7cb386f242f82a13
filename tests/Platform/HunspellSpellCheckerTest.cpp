#include "Platform/linux/HunspellSpellChecker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

using qb::platform::HunspellSpellChecker;

namespace {

// Writes a dictionary or word-list file of a test's own.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace
using qb::platform::SpellingRange;

namespace {

bool haveEnglish()
{
    return QFile::exists(QStringLiteral("/usr/share/hunspell/en_US.dic"))
           && QFile::exists(QStringLiteral("/usr/share/dict/american-english"));
}

// scripts/bootstrap installs both; a machine without them fails here rather than skipping.
#define REQUIRE_ENGLISH() ASSERT_TRUE(haveEnglish()) << "hunspell-en-us and wamerican are not installed (run scripts/bootstrap)"

// A word list read the plain way: every line trimmed, possessives left out, (lower-cased form
// with straight apostrophes, word) pairs sorted and made unique; a prefix's completions are the
// words whose lower-cased form starts with the lower-cased prefix.
class PlainWordList {
public:
    explicit PlainWordList(const QByteArray& list)
    {
        for (const QByteArray& line : list.split('\n')) {
            const QString word = QString::fromUtf8(line).trimmed();
            if (!word.isEmpty() && !word.endsWith(QLatin1String("'s")))
                m_entries.emplace_back(folded(word), word);
        }
        std::sort(m_entries.begin(), m_entries.end());
        m_entries.erase(std::unique(m_entries.begin(), m_entries.end()), m_entries.end());
    }
    QStringList completions(const QString& partialWord) const
    {
        QStringList out;
        for (const auto& [lower, word] : m_entries)
            if (lower.startsWith(folded(partialWord)))
                out.append(word);
        return out;
    }

private:
    static QString folded(const QString& s) { return s.toLower().replace(QChar(0x2019), QLatin1Char('\'')); }
    std::vector<std::pair<QString, QString>> m_entries;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(HunspellSpellChecker, FindsTheFirstMisspelledWord)
{
    REQUIRE_ENGLISH();
    const HunspellSpellChecker checker;
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("walking home"), QStringLiteral("en")), std::nullopt);
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("I was walkng hoem"), QStringLiteral("en")),
              (SpellingRange{6, 6}));
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("zzqxkwvbx"), std::nullopt), (SpellingRange{0, 9}));
    // Both apostrophes, numbers and punctuation.
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("don't, don\u2019t: it's 42 (fine)!"), QStringLiteral("en_US")),
              std::nullopt);
    EXPECT_EQ(checker.firstMisspelling(QString(), QStringLiteral("en")), std::nullopt);
}

TEST(HunspellSpellChecker, LanguagesWithoutADictionaryFlagNothing)
{
    REQUIRE_ENGLISH();
    const HunspellSpellChecker checker;
    EXPECT_EQ(checker.dictionaryNameFor(QStringLiteral("en")), QStringLiteral("en_US"));
    EXPECT_EQ(checker.dictionaryNameFor(QStringLiteral("en-US")), QStringLiteral("en_US"));
    for (const char* language : {"xx", "", "../en_US", "en_ZZ"}) {
        EXPECT_EQ(checker.firstMisspelling(QStringLiteral("zzqxkwvbx"), QString::fromUtf8(language)), std::nullopt)
            << language;
        EXPECT_TRUE(checker.completions(QStringLiteral("stati"), QString::fromUtf8(language)).isEmpty()) << language;
    }
}

TEST(HunspellSpellChecker, CompletesPrefixesFromTheWordList)
{
    REQUIRE_ENGLISH();
    const HunspellSpellChecker checker;
    const QStringList station = checker.completions(QStringLiteral("stati"), QStringLiteral("en"));
    EXPECT_TRUE(station.contains(QStringLiteral("station")));
    EXPECT_TRUE(station.contains(QStringLiteral("stationery")));
    for (const QString& word : station)
        EXPECT_TRUE(word.toLower().startsWith(QLatin1String("stati"))) << word.toStdString();
    EXPECT_TRUE(checker.completions(QStringLiteral("Confi"), std::nullopt).contains(QStringLiteral("confirm")));
    EXPECT_TRUE(checker.completions(QStringLiteral("qqqzz"), QStringLiteral("en")).isEmpty());
    EXPECT_TRUE(checker.completions(QString(), QStringLiteral("en")).isEmpty());
}

// Every first letter of the installed list: together they cover (nearly) all of it, in order.
TEST(HunspellSpellChecker, CompletionsAreThoseOfThePlainlyReadList)
{
    REQUIRE_ENGLISH();
    const HunspellSpellChecker checker;
    const QByteArray bytes = readAll(checker.wordListPathFor(QStringLiteral("en")));
    ASSERT_FALSE(bytes.isEmpty());
    const PlainWordList list(bytes);
    QStringList prefixes{QStringLiteral("\u00e9"), QStringLiteral("O'"), QStringLiteral("o\u2019"), QStringLiteral("stati")};
    for (char c = 'a'; c <= 'z'; ++c)
        prefixes.append(QString(QLatin1Char(c)));
    qsizetype covered = 0;
    for (const QString& prefix : prefixes) {
        const QStringList expected = list.completions(prefix);
        EXPECT_EQ(checker.completions(prefix, QStringLiteral("en")), expected) << prefix.toStdString();
        covered += prefix.size() == 1 ? expected.size() : 0;
    }
    EXPECT_GT(covered, 50000);
}

// A list out of order in several places, with duplicates, blanks, carriage returns, both
// apostrophes, a letter whose lower case is longer than itself and no final line break.
TEST(HunspellSpellChecker, ListsInAnyOrderCompleteAsIfPlainlySorted)
{
    QTemporaryDir dicts;
    QTemporaryDir lists;
    ASSERT_TRUE(dicts.isValid() && lists.isValid());
    write(dicts.filePath(QStringLiteral("en_US.aff")), "SET UTF-8\n");
    write(dicts.filePath(QStringLiteral("en_US.dic")), "1\nword\n");
    const QByteArray list = "zebra\nIstanbul\n\xC4\xB0stanbul\nistanbul\n  apple \r\nApple\napple\n\nApples's\n"
                            "O\xE2\x80\x99Neil\nO'Neil\no'neil\nbanana\nBanana\nab\naB\nAb\n\xC3\xA9" "clair\nEclair\n"
                            "eclair\nzeal\nze\nZ\nbandana";
    write(lists.filePath(QStringLiteral("american-english")), list);
    const HunspellSpellChecker checker(dicts.path(), lists.path(), QStringLiteral("en"));
    const PlainWordList plain(list);
    for (const char* prefix : {"a", "A", "i", "\xC4\xB0", "o'", "O\xE2\x80\x99", "b", "ban", "e", "\xC3\xA9", "z", "ze", "q"}) {
        const QString p = QString::fromUtf8(prefix);
        EXPECT_EQ(checker.completions(p, std::nullopt), plain.completions(p)) << prefix;
    }
    EXPECT_EQ(checker.completions(QStringLiteral("ap"), std::nullopt), (QStringList{"Apple", "apple"}));
    EXPECT_EQ(checker.completions(QStringLiteral("ze"), std::nullopt), (QStringList{"ze", "zeal", "zebra"}));
}

TEST(HunspellSpellChecker, UsesTheGivenFolders)
{
    QTemporaryDir dicts;
    QTemporaryDir lists;
    ASSERT_TRUE(dicts.isValid() && lists.isValid());
    write(dicts.filePath(QStringLiteral("de_DE.aff")), "SET UTF-8\n");
    write(dicts.filePath(QStringLiteral("de_DE.dic")), "2\nHaus\nStra\xC3\x9F" "e\n");
    write(lists.filePath(QStringLiteral("ngerman")), "Haus\nHausaufgabe\nHaustür\n");
    const HunspellSpellChecker checker(dicts.path(), lists.path(), QStringLiteral("de"));
    EXPECT_EQ(checker.dictionaryNameFor(QStringLiteral("de")), QStringLiteral("de_DE"));
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("Haus Straße"), std::nullopt), std::nullopt);
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("Haus Hund"), std::nullopt), (SpellingRange{5, 4}));
    EXPECT_EQ(checker.completions(QStringLiteral("haus"), std::nullopt),
              (QStringList{"Haus", "Hausaufgabe", "Haustür"}));
    EXPECT_EQ(checker.firstMisspelling(QStringLiteral("zzqxkwvbx"), QStringLiteral("en")), std::nullopt);
}

TEST(HunspellSpellChecker, ConcurrentCallersShareOneDictionary)
{
    REQUIRE_ENGLISH();
    const HunspellSpellChecker checker;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (checker.firstMisspelling(QStringLiteral("walking home"), QStringLiteral("en")))
                    ++wrong;
                if (!checker.firstMisspelling(QStringLiteral("walkng"), QStringLiteral("en")))
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
