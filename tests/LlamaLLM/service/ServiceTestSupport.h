#pragma once
// Shared helpers of the model-service tests: log capture, vocabulary-only models from llama.cpp's
// vocabulary files, and the generated tiny test model.
#include "LlamaLLM/LlamaService.h"

#include "Base/io/Resources.h"

#include <llama-cpp.h>

#include <QString>
#include <QStringList>

#include <mutex>
#include <string>

namespace qb::llm::test {

inline const std::string kVocabDir = QB_LLAMA_MODELS_DIR;
// The bundled stories model, found the way the program finds it; empty when it is missing.
inline const QString kStoriesModel = base::findResource(base::kBundledModelResource).value_or(QString());

// Captures every line of the service's log sink while alive (any thread).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// A vocabulary-only model of ggml-vocab-<name>.gguf; null when the file cannot be loaded.
llama_model_ptr loadVocabulary(const std::string& name);

// Path of the tiny random-weight llama model (generated once per test run); empty when the
// generator failed.
QString tinyModelPath();

// A configuration with the pipeline's context values, greedy sampling and generous limits.
LlamaServiceConfig testConfig(const QString& modelPath);

} // namespace qb::llm::test
