// The vocabulary caches kept on disk: read back for the same vocabulary, built again for another
// one or from a damaged copy (which is set aside), and made only when first asked for.
#include "LlamaLLM/VocabularyCacheFile.h"

#include "ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

void expectSameCaches(const VocabularyCaches& a, const VocabularyCaches& b)
{
    EXPECT_EQ(a.tokenBytes, b.tokenBytes);
    EXPECT_EQ(a.tokenTextLower, b.tokenTextLower);
    EXPECT_EQ(a.tokenIsCodeLike, b.tokenIsCodeLike);
    EXPECT_EQ(a.tokensByFirstByte, b.tokensByFirstByte);
    EXPECT_EQ(a.wordBoundaryBiases, b.wordBoundaryBiases);
    EXPECT_EQ(a.newWordStartBiases, b.newWordStartBiases);
}

// Loads the caches of `pieces` from `folder`, counting the builds.
struct Loader {
    QString folder;
    int builds = 0;
    VocabularyCaches load(const std::vector<QByteArray>& pieces, VocabularyCachesSource* source)
    {
        return loadVocabularyCaches(folder, piecesDigest(pieces), [&] {
            ++builds;
            return VocabularyCaches::fromPieces(pieces);
        }, source);
    }
};

const std::vector<QByteArray> kPieces{" Hello", "ing", "5", ",", "", "get_x", "hat", " \xC3\x89t\xC3\xA9", "\xE2\x80\x94"};

// A real vocabulary (byte-level, non-ASCII pieces, control tokens) read back as it was built.
TEST(VocabularyCacheFile, ARealVocabularyIsReadBackAsBuilt)
{
    QTemporaryDir dir;
    const llama_model_ptr model = loadVocabulary("qwen2");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const QByteArray digest = vocabularyDigest(vocab);
    EXPECT_EQ(digest.size(), 64);
    VocabularyCachesSource source{};
    const auto build = [vocab] { return VocabularyCaches::build(vocab); };
    const VocabularyCaches built = loadVocabularyCaches(dir.path(), digest, build, &source);
    EXPECT_EQ(source, VocabularyCachesSource::built);
    EXPECT_TRUE(QFile::exists(vocabularyCachePath(dir.path(), digest)));
    const VocabularyCaches read = loadVocabularyCaches(dir.path(), digest, build, &source);
    EXPECT_EQ(source, VocabularyCachesSource::readBack);
    expectSameCaches(read, built);
    // Another vocabulary has another digest, so a copy of its own.
    const llama_model_ptr other = loadVocabulary("llama-spm");
    ASSERT_TRUE(other);
    EXPECT_NE(vocabularyDigest(llama_model_get_vocab(other.get())), digest);
}

TEST(VocabularyCacheFile, AnotherVocabularyIsBuiltNotReadBack)
{
    QTemporaryDir dir;
    Loader loader{dir.path()};
    VocabularyCachesSource source{};
    loader.load(kPieces, &source);
    std::vector<QByteArray> changed = kPieces;
    changed[1] = "ed"; // one piece differs
    ASSERT_NE(piecesDigest(changed), piecesDigest(kPieces));
    const VocabularyCaches caches = loader.load(changed, &source);
    EXPECT_EQ(source, VocabularyCachesSource::built);
    EXPECT_EQ(caches.tokenBytes[1], QByteArray("ed"));
    EXPECT_EQ(loader.builds, 2);

    // A copy of one vocabulary's caches under the other's name is not trusted: set aside, built again.
    const QString mine = vocabularyCachePath(dir.path(), piecesDigest(kPieces));
    const QString theirs = vocabularyCachePath(dir.path(), piecesDigest(changed));
    ASSERT_TRUE(QFile::remove(mine));
    ASSERT_TRUE(QFile::copy(theirs, mine));
    expectSameCaches(loader.load(kPieces, &source), VocabularyCaches::fromPieces(kPieces));
    EXPECT_EQ(source, VocabularyCachesSource::built);
    EXPECT_TRUE(QFile::exists(mine + QStringLiteral(".bak")));
    loader.load(kPieces, &source);
    EXPECT_EQ(source, VocabularyCachesSource::readBack);
}

TEST(VocabularyCacheFile, ADamagedCopyIsSetAsideAndBuiltAgain)
{
    const struct {
        const char* what;
        std::function<QByteArray(QByteArray)> damage;
    } cases[] = {
        {"cut short", [](QByteArray b) { return b.left(b.size() / 2); }},
        // In the last token's text, which only the check can tell.
        {"one byte changed", [](QByteArray b) { b[b.size() - 6] = char(b[b.size() - 6] ^ 0x20); return b; }},
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"another file", [](QByteArray) { return QByteArray("{\"files\": []}\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Loader loader{dir.path()};
        VocabularyCachesSource source{};
        loader.load(kPieces, &source);
        const QString path = vocabularyCachePath(dir.path(), piecesDigest(kPieces));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray damaged = c.damage(file.readAll());
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();

        expectSameCaches(loader.load(kPieces, &source), VocabularyCaches::fromPieces(kPieces));
        EXPECT_EQ(source, VocabularyCachesSource::built);
        EXPECT_EQ(loader.builds, 2);
        QFile aside(path + QStringLiteral(".bak"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), damaged);
        loader.load(kPieces, &source);
        EXPECT_EQ(source, VocabularyCachesSource::readBack);
    }
}

TEST(VocabularyCacheFile, MadeOnlyWhenFirstAskedFor)
{
    QTemporaryDir dir;
    LogCapture log;
    const llama_model_ptr model = loadVocabulary("llama-spm");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    LazyVocabularyCaches lazy;
    lazy.reset(vocab, dir.path());
    EXPECT_FALSE(lazy.isMade());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("[LOAD] Token caches")), 0);
    EXPECT_EQ(lazy.get().size(), std::size_t(llama_vocab_n_tokens(vocab)));
    EXPECT_TRUE(lazy.isMade());
    EXPECT_EQ(log.count(QStringLiteral("[LOAD] Token caches built")), 1);
    EXPECT_TRUE(QFile::exists(vocabularyCachePath(dir.path(), vocabularyDigest(vocab))));
    (void)lazy.get();
    EXPECT_EQ(log.count(QStringLiteral("[LOAD] Token caches")), 1);
    // Once reset for the next load, read back from the copy when first asked for.
    lazy.reset(vocab, dir.path());
    EXPECT_FALSE(lazy.isMade());
    (void)lazy.get();
    EXPECT_EQ(log.count(QStringLiteral("[LOAD] Token caches read back")), 1);
    lazy.reset();
    EXPECT_TRUE(lazy.get().empty());
}

} // namespace
} // namespace qb::llm::test
