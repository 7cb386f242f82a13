#include "Platform/linux/HunspellSpellChecker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using qb::platform::HunspellSpellChecker;
using qb::platform::SpellingRange;

namespace {

bool haveEnglish()
{
    return QFile::exists(QStringLiteral("/usr/share/hunspell/en_US.dic"))
           && QFile::exists(QStringLiteral("/usr/share/dict/american-english"));
}

// scripts/bootstrap installs both; a machine without them fails here rather than skipping.
#define REQUIRE_ENGLISH() ASSERT_TRUE(haveEnglish()) << "hunspell-en-us and wamerican are not installed (run scripts/bootstrap)"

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

TEST(HunspellSpellChecker, UsesTheGivenFolders)
{
    QTemporaryDir dicts;
    QTemporaryDir lists;
    ASSERT_TRUE(dicts.isValid() && lists.isValid());
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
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
