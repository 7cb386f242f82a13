// Per-token caches and the two token classifiers; vocabulary files from llama.cpp for tokenization
// and for caches built from a real vocabulary handle without a model.
#include "LlamaLLM/VocabularyCaches.h"

#include "ServiceTestSupport.h"

#include "Base/text/CharacterProperties.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace qb::llm::test {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

TEST(VocabularyClassifiers, WordBoundarySuppression)
{
    struct Case {
        const char* bytes;
        bool suppressed;
    };
    const Case cases[] = {
        {"_init", true}, {"<br", true}, {"\\n", true}, {".", true}, {"1999", true}, {"3.5", true},
        {"getValue", true}, {"\xE2\x86\x92", true} /* → */, {"1,000", true}, {"12ab", true}, {"\x80", true},
        {"the", false}, {"'s", false}, {"(", false}, {"\xE2\x80\x9C", false} /* “ */, {"\xE2\x80\x94", false} /* — */,
        {"1st", false}, {"22nd", false}, {"\xC3\xA9", false} /* é */, {"", false}, {" \n\t", false}, {"a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSuppressedAtWordBoundary(QByteArray(c.bytes)), c.suppressed) << '"' << c.bytes << '"';
}

TEST(VocabularyClassifiers, CodeLikeTokens)
{
    const std::pair<const char*, bool> cases[] = {
        {"get_value", true}, {"@user", true}, {"aaa", true}, {"camelCase", true}, {"#x", true}, {"a\\b", true},
        {"Hello", false},    {"HTML", false}, {"", false},   {"aab", false},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(isCodeLikeToken(QByteArray(bytes)), expected) << bytes;
}

TEST(VocabularyCaches, PiecesFillEveryCache)
{
    const VocabularyCaches c = VocabularyCaches::fromPieces({" Hello", "ing", "5", ",", "", "get_x", "hat"});
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c.tokenBytes[0], QByteArray("Hello"));
    EXPECT_EQ(c.tokenTextLower[0], QStringLiteral("hello"));
    EXPECT_EQ(c.newWordStartBiases[0], 0.0f); // has its own leading space
    EXPECT_EQ(c.newWordStartBiases[1], kNegInf);
    EXPECT_EQ(c.newWordStartBiases[2], kNegInf);
    EXPECT_EQ(c.wordBoundaryBiases[3], kNegInf);
    EXPECT_EQ(c.newWordStartBiases[3], 0.0f);
    EXPECT_TRUE(c.tokenBytes[4].isEmpty());
    EXPECT_TRUE(c.tokenIsCodeLike[5]);
    // "Hello" folds into the "h" bucket beside "hat", in id order; the empty token is in none.
    EXPECT_EQ(c.tokensByFirstByte['h'], (std::vector<VocabularyCaches::Token>{0, 6}));
    EXPECT_TRUE(c.tokensByFirstByte['H'].empty());
}

TEST(VocabularyCaches, BuiltFromAVocabularyHandleWithoutAModel)
{
    LogCapture log;
    const llama_model_ptr model = loadVocabulary("llama-spm");
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const VocabularyCaches c = VocabularyCaches::build(vocab);
    ASSERT_EQ(c.size(), std::size_t(llama_vocab_n_tokens(vocab)));

    const auto the = tokenizeText(vocab, QStringLiteral("the"), false); // SentencePiece: "▁the"
    ASSERT_EQ(the.size(), 1u);
    EXPECT_EQ(c.tokenBytes[std::size_t(the[0])], QByteArray("the"));
    EXPECT_EQ(c.newWordStartBiases[std::size_t(the[0])], 0.0f);
    const auto& bucket = c.tokensByFirstByte['t'];
    EXPECT_TRUE(std::binary_search(bucket.begin(), bucket.end(), the[0]));
    EXPECT_EQ(log.count(QStringLiteral("[LOAD] Token caches built: ")), 1);
    EXPECT_TRUE(VocabularyCaches::build(nullptr).empty());
}

// Every token of real vocabularies (byte-level and SentencePiece, with non-ASCII pieces, byte
// tokens and control tokens) against its caches derived the plain way, one token at a time.
TEST(VocabularyCaches, EveryTokenMatchesItsPlainDerivation)
{
    for (const char* name : {"llama-spm", "qwen2"}) {
        SCOPED_TRACE(name);
        const llama_model_ptr model = loadVocabulary(name);
        ASSERT_TRUE(model);
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        const VocabularyCaches c = VocabularyCaches::build(vocab);
        ASSERT_EQ(c.size(), std::size_t(llama_vocab_n_tokens(vocab)));
        std::array<std::vector<VocabularyCaches::Token>, 256> buckets;
        int mismatches = 0, nonAscii = 0;
        for (std::size_t t = 0; t < c.size() && mismatches < 5; ++t) {
            QByteArray bytes = tokenPieceBytes(vocab, VocabularyCaches::Token(t)).value_or(QByteArray());
            const bool leadingSpace = bytes.startsWith(' ');
            if (leadingSpace)
                bytes.remove(0, 1);
            const QString text = QString::fromUtf8(bytes);
            nonAscii += text.toLatin1() != bytes ? 1 : 0;
            const char32_t first = base::text::firstScalar(text);
            const bool seam = !leadingSpace && first && (base::text::isLetter(first) || base::text::isNumber(first));
            if (!bytes.isEmpty())
                buckets[asciiFold(uchar(bytes[0]))].push_back(VocabularyCaches::Token(t));
            const bool same = c.tokenBytes[t] == bytes && c.tokenTextLower[t] == base::text::lowercased(text)
                && c.tokenIsCodeLike[t] == isCodeLikeToken(bytes)
                && (c.wordBoundaryBiases[t] == kNegInf) == isSuppressedAtWordBoundary(bytes)
                && (c.newWordStartBiases[t] == kNegInf) == seam;
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "token " << t << " \"" << bytes.toStdString() << "\"";
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(nonAscii, 100); // the vocabulary exercises the non-ASCII path
        EXPECT_TRUE(c.tokensByFirstByte == buckets);
    }
}

// --- tokenization against llama.cpp's reference vectors --------------------------------------

struct VectorCase {
    std::string input;
    std::vector<VocabularyCaches::Token> expected;
};

std::vector<VectorCase> readVectors(const std::string& base)
{
    std::ifstream inp(base + ".inp", std::ios::binary);
    std::ifstream out(base + ".out", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(inp)), std::istreambuf_iterator<char>());
    const std::string sep = "\n__ggml_vocab_test__\n";
    std::vector<VectorCase> cases;
    for (size_t pos = 0; pos < raw.size();) {
        const size_t next = raw.find(sep, pos);
        cases.push_back({raw.substr(pos, next == std::string::npos ? std::string::npos : next - pos), {}});
        pos = next == std::string::npos ? raw.size() : next + sep.size();
    }
    size_t i = 0;
    for (std::string line; std::getline(out, line) && i < cases.size(); ++i) {
        std::istringstream ids(line);
        for (VocabularyCaches::Token id; ids >> id;)
            cases[i].expected.push_back(id);
    }
    return cases;
}

class VocabularyVectors : public ::testing::TestWithParam<const char*> {};

TEST_P(VocabularyVectors, ServiceTokenizationMatchesReference)
{
    const llama_model_ptr model = loadVocabulary(GetParam());
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const auto cases = readVectors(kVocabDir + "/ggml-vocab-" + GetParam() + ".gguf");
    ASSERT_GT(cases.size(), 10u);
    for (const VectorCase& c : cases)
        EXPECT_EQ(tokenizeText(vocab, QString::fromStdString(c.input), false), c.expected) << "input: '" << c.input << "'";
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, VocabularyVectors, ::testing::Values("gemma-4", "qwen2", "llama-spm"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(VocabularyControlTokens, ChatMarkersAreSingleControlTokens)
{
    struct Case {
        const char* vocabulary;
        const char* marker;
    };
    const Case cases[] = {{"gemma-4", "<|turn>"}, {"gemma-4", "<turn|>"}, {"qwen2", "<|im_start|>"}, {"qwen2", "<|im_end|>"}};
    for (const Case& c : cases) {
        const llama_model_ptr model = loadVocabulary(c.vocabulary);
        ASSERT_TRUE(model);
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        const auto tokens = tokenizeText(vocab, QString::fromLatin1(c.marker), false);
        ASSERT_EQ(tokens.size(), 1u) << c.vocabulary << ' ' << c.marker;
        EXPECT_TRUE(llama_vocab_is_control(vocab, tokens[0]) || llama_vocab_is_eog(vocab, tokens[0]))
            << c.vocabulary << ' ' << c.marker;
        EXPECT_EQ(tokenPieceBytes(vocab, tokens[0]), std::optional<QByteArray>(c.marker));
    }
}

} // namespace
} // namespace qb::llm::test
