// The pinned llama.cpp build tokenizes llama.cpp's own reference vectors exactly: the cases in
// ggml-vocab-*.gguf.inp (separated by "\n__ggml_vocab_test__\n") against the ids in .out.
#include "ToolsTestSupport.h"

#include <llama-cpp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace qb::tools::test {
namespace {

struct VectorCase {
    std::string input;
    std::vector<llama_token> expected;
};

std::vector<VectorCase> readVectors(const std::string& base)
{
    std::ifstream inp(base + ".inp", std::ios::binary);
    std::ifstream out(base + ".out", std::ios::binary);
    EXPECT_TRUE(inp && out) << "cannot read " << base << ".inp/.out";
    const std::string raw((std::istreambuf_iterator<char>(inp)), std::istreambuf_iterator<char>());
    const std::string sep = "\n__ggml_vocab_test__\n";
    std::vector<VectorCase> cases;
    for (size_t pos = 0; pos < raw.size();) {
        const size_t next = raw.find(sep, pos);
        cases.push_back({raw.substr(pos, next == std::string::npos ? std::string::npos : next - pos), {}});
        pos = next == std::string::npos ? raw.size() : next + sep.size();
    }
    size_t i = 0;
    for (std::string line; std::getline(out, line); ++i) {
        if (i >= cases.size())
            break;
        std::istringstream ids(line);
        for (llama_token id; ids >> id;)
            cases[i].expected.push_back(id);
    }
    EXPECT_EQ(i, cases.size()) << "input and output case counts differ for " << base;
    return cases;
}

class VocabularyVectorsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VocabularyVectorsTest, TokenizesEveryReferenceCase)
{
    const std::string base = kVocabDir + "/ggml-vocab-" + GetParam() + ".gguf";
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model_ptr model(llama_model_load_from_file(base.c_str(), params));
    ASSERT_TRUE(model) << "cannot load " << base;
    const llama_vocab* vocab = llama_model_get_vocab(model.get());

    const std::vector<VectorCase> cases = readVectors(base);
    ASSERT_GT(cases.size(), 10u);
    for (const VectorCase& c : cases)
        EXPECT_EQ(tokenize(vocab, c.input), c.expected) << "input: '" << c.input << "'";
}

// One SentencePiece and one byte-level BPE vocabulary: the two tokenizer families the supported
// models use.
INSTANTIATE_TEST_SUITE_P(Vocabularies, VocabularyVectorsTest, ::testing::Values("llama-spm", "llama-bpe"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace qb::tools::test
