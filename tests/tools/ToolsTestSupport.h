#pragma once
// Shared paths and helpers for the tools tests.
#include <llama.h>

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace qb::tools::test {

inline const std::string kVocabDir = QB_LLAMA_MODELS_DIR;
inline const std::string kStoriesModel = std::string(QB_SHARED_MODELS_DIR) + "/stories260K.gguf";
inline const QString kGenerator = QStringLiteral(QB_TOOLS_DIR "/qb_make_test_model");

// Runs qb_make_test_model with args; returns its exit code, or -1 when it did not run or finish.
int runGenerator(const QStringList& args);

// Plain tokenization as llama.cpp's own tokenizer tests do it: no BOS/EOS, special-token syntax
// kept as text.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text);

} // namespace qb::tools::test
