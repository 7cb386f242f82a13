#pragma once
// Shared paths and helpers for the tools tests.
#include "Base/io/Resources.h"

#include <llama.h>

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace qb::tools::test {

inline const std::string kVocabDir = QB_LLAMA_MODELS_DIR;
// The bundled stories model, found the way the program finds it; empty when it is missing.
inline const std::string kStoriesModel =
    base::findResource(base::kBundledModelResource).value_or(QString()).toStdString();
inline const QString kGenerator = QStringLiteral(QB_TOOLS_DIR "/qb_make_test_model");

// Runs qb_make_test_model with args; returns its exit code, or -1 when it did not run or finish.
int runGenerator(const QStringList& args);

// Plain tokenization as llama.cpp's own tokenizer tests do it: no BOS/EOS, special-token syntax
// kept as text.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text);

} // namespace qb::tools::test
