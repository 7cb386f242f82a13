// qb_make_test_model: reproducible output, a model llama.cpp loads with the copied vocabulary,
// and no file on bad input.
#include "ToolsTestSupport.h"
#include "tools/completion/GreedyCompleter.h"

#include <llama-cpp.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::tools::test {
namespace {

const QString kVocab = QString::fromStdString(kVocabDir + "/ggml-vocab-llama-spm.gguf");

class MakeTestModelTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    QByteArray digest(const QString& file) const
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&f);
        return hash.result();
    }

    QTemporaryDir dir;
};

TEST_F(MakeTestModelTest, SameSeedGivesIdenticalBytesAndAnotherSeedDiffers)
{
    ASSERT_EQ(runGenerator({"--vocab", kVocab, "--seed", "7", "--out", path("a.gguf")}), 0);
    ASSERT_EQ(runGenerator({"--vocab", kVocab, "--seed", "7", "--out", path("b.gguf")}), 0);
    ASSERT_EQ(runGenerator({"--vocab", kVocab, "--seed", "8", "--out", path("c.gguf")}), 0);

    EXPECT_EQ(digest(path("a.gguf")), digest(path("b.gguf")));
    EXPECT_NE(digest(path("a.gguf")), digest(path("c.gguf")));
    EXPECT_EQ(QFile(path("a.gguf")).size(), QFile(path("c.gguf")).size());
}

TEST_F(MakeTestModelTest, TinyModelLoadsWithTheVocabularyAndGenerates)
{
    const QString model = path("tiny.gguf");
    ASSERT_EQ(runGenerator({"--vocab", kVocab, "--seed", "1", "--shape", "tiny", "--out", model}), 0);

    auto completer = GreedyCompleter::load(model.toStdString());
    ASSERT_TRUE(completer) << describe(completer.error());
    llama_model_params vocabOnly = llama_model_default_params();
    vocabOnly.vocab_only = true;
    llama_model_ptr reference(llama_model_load_from_file(kVocab.toStdString().c_str(), vocabOnly));
    ASSERT_TRUE(reference);

    const llama_vocab* vocab = llama_model_get_vocab(completer->model());
    const llama_vocab* referenceVocab = llama_model_get_vocab(reference.get());
    EXPECT_EQ(llama_vocab_n_tokens(vocab), llama_vocab_n_tokens(referenceVocab));
    EXPECT_EQ(llama_vocab_bos(vocab), llama_vocab_bos(referenceVocab));
    EXPECT_EQ(llama_vocab_eos(vocab), llama_vocab_eos(referenceVocab));
    const std::string sample = "Hello world, \xc3\xa4pfel and 3.14 tokens";
    EXPECT_EQ(tokenize(vocab, sample), tokenize(referenceVocab, sample));
    EXPECT_EQ(llama_model_n_embd(completer->model()), 64);
    EXPECT_EQ(llama_model_n_layer(completer->model()), 2);

    // Random weights make no sense, but the whole decode path must run, and run the same twice.
    auto first = completer->complete("Hello world", 4);
    auto second = completer->complete("Hello world", 4);
    ASSERT_TRUE(first) << describe(first.error());
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
}

TEST_F(MakeTestModelTest, BadArgumentsFailWithoutWritingAFile)
{
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
    };
    const QString out = path("out.gguf");
    QFile junk(path("junk.gguf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("GGUF but not really");
    junk.close();
    const Case cases[] = {
        {"no --out", {"--vocab", kVocab}, 64},
        {"unknown shape", {"--shape", "huge", "--out", out}, 64},
        {"negative seed", {"--seed", "-1", "--out", out}, 64},
        {"seed with junk", {"--seed", "12abc", "--out", out}, 64},
        {"option without value", {"--out", out, "--seed"}, 64},
        {"unknown option", {"--colour", "red", "--out", out}, 64},
        {"missing vocabulary", {"--vocab", path("none.gguf"), "--out", out}, 1},
        {"vocabulary not a GGUF", {"--vocab", junk.fileName(), "--out", out}, 1},
        {"output folder missing", {"--vocab", kVocab, "--out", path("no/such/dir/m.gguf")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runGenerator(c.args), c.exitCode);
        EXPECT_FALSE(QFile::exists(out));
    }
}

} // namespace
} // namespace qb::tools::test
