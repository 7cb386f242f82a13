// The sorted word list kept on disk: read back while the list file is unchanged, built again (and
// the old copy set aside) when the list changed or the copy is damaged.
#include "Platform/linux/WordList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace qb::platform;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The list's (lower-cased form, word) pairs in order.
QStringList pairsOf(const WordList& list)
{
    QStringList out;
    for (const WordList::Entry& e : list.entries)
        out.append(list.lower(e).toString() + QLatin1Char('|') + list.word(e).toString());
    return out;
}

const QByteArray kList = "zebra\nIstanbul\n\xC4\xB0stanbul\n  apple \r\nApple\nApples's\nO\xE2\x80\x99Neil\nO'Neil\n"
                         "\xC3\xA9" "clair\neclair\nze\nbandana";

class WordListCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lists.isValid() && cache.isValid());
        listPath = QFileInfo(lists.filePath(QStringLiteral("american-english"))).absoluteFilePath();
        write(listPath, kList);
        listPath = QFileInfo(listPath).canonicalFilePath();
    }
    std::shared_ptr<const WordList> load(WordListSource& source) { return loadWordList(listPath, cache.path(), &source); }
    QString keptPath() const { return wordListCachePath(cache.path(), listPath); }

    QTemporaryDir lists, cache;
    QString listPath;
};

TEST_F(WordListCache, KeptSortedAndReadBackWhileTheListIsUnchanged)
{
    WordListSource source{};
    const auto built = load(source);
    ASSERT_TRUE(built);
    EXPECT_EQ(source, WordListSource::built);
    EXPECT_TRUE(QFile::exists(keptPath()));
    const auto read = load(source);
    ASSERT_TRUE(read);
    EXPECT_EQ(source, WordListSource::readBack);
    EXPECT_EQ(pairsOf(*read), pairsOf(WordList::fromText(kList)));
    EXPECT_EQ(pairsOf(*read).size(), 11);
}

TEST_F(WordListCache, AChangedListIsBuiltAgain)
{
    WordListSource source{};
    load(source);
    const QByteArray changed = kList + "\nquokka";
    write(listPath, changed);
    const auto list = load(source);
    ASSERT_TRUE(list);
    EXPECT_EQ(source, WordListSource::built);
    EXPECT_EQ(pairsOf(*list), pairsOf(WordList::fromText(changed)));
    EXPECT_TRUE(QFile::exists(keptPath() + QStringLiteral(".bak")));
    load(source);
    EXPECT_EQ(source, WordListSource::readBack);
}

TEST_F(WordListCache, ADamagedOrForeignCopyIsSetAsideAndBuiltAgain)
{
    const struct {
        const char* what;
        std::function<QByteArray(const QByteArray&)> damage;
    } cases[] = {
        {"cut short", [](const QByteArray& b) { return b.left(b.size() - 9); }},
        {"one byte changed", [](QByteArray b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x01); return b; }},
        {"empty", [](const QByteArray&) { return QByteArray(); }},
        {"the vocabulary's", [](const QByteArray&) { return QByteArray("QBVOCAB\0\1\0\0\0", 12); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(keptPath());
        WordListSource source{};
        load(source);
        const QByteArray damaged = c.damage(readAll(keptPath()));
        write(keptPath(), damaged);
        const auto list = load(source);
        ASSERT_TRUE(list);
        EXPECT_EQ(source, WordListSource::built);
        EXPECT_EQ(pairsOf(*list), pairsOf(WordList::fromText(kList)));
        EXPECT_EQ(readAll(keptPath() + QStringLiteral(".bak")), damaged);
        load(source);
        EXPECT_EQ(source, WordListSource::readBack);
    }
    // Another list's intact copy under this list's name: not this list, so not trusted.
    const QString otherPath = lists.filePath(QStringLiteral("british-english"));
    write(otherPath, "colour\nflavour\n");
    const QString other = QFileInfo(otherPath).canonicalFilePath();
    WordListSource source{};
    ASSERT_TRUE(loadWordList(other, cache.path(), &source));
    write(keptPath(), readAll(wordListCachePath(cache.path(), other)));
    const auto list = load(source);
    ASSERT_TRUE(list);
    EXPECT_EQ(source, WordListSource::built);
    EXPECT_EQ(pairsOf(*list), pairsOf(WordList::fromText(kList)));
}

TEST_F(WordListCache, NoCacheFolderKeepsNothing)
{
    WordListSource source{};
    ASSERT_TRUE(loadWordList(listPath, QString(), &source));
    ASSERT_TRUE(loadWordList(listPath, QString(), &source));
    EXPECT_EQ(source, WordListSource::built);
    EXPECT_TRUE(QDir(cache.path()).isEmpty());
    EXPECT_FALSE(loadWordList(lists.filePath(QStringLiteral("missing")), cache.path(), &source));
}

} // namespace
