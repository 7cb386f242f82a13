#pragma once
// Vets a model file before llama.cpp opens it inside this process.
//
// llama.cpp runs in-process and ends the whole process on some damaged files (assertions in its
// vocabulary loader call abort()), so a file is opened here only when one of these holds:
//  - its SHA-256 is a known-good digest (the bundled model, the catalogue's files);
//  - it loaded completely before and its path, size and modification time are unchanged (the
//    memory file; it spares re-reading a multi-gigabyte file at every load);
//  - the helper program `qb_model_check`, started as a child process, opened it with a
//    vocabulary-only load through the same llama.cpp build and built the vocabulary-derived
//    state the service builds at load, and exited cleanly within the time limit.
// An abort, a signal, a non-zero exit or a time-out of the helper rejects the file.
//
// Not thread-safe; the model service calls it from its inference queue only. Logs through the
// service's log sink ("[LOAD] ..." lines).
#include "LlamaLLM/LlamaServiceTypes.h"

#include "Base/Expected.h"

#include <QString>

namespace qb::llm {

// Exit statuses of the helper program.
enum ModelCheckExit : int {
    kModelCheckUsable = 0,       // opened; vocabulary and sampler state built
    kModelCheckNotOpened = 2,    // llama.cpp refused the file cleanly (not a GGUF model it can read)
    kModelCheckNoVocabulary = 3, // opened, but the vocabulary is empty
    kModelCheckLibraryThrew = 4, // llama.cpp threw while the vocabulary-derived state was built
    kModelCheckUsage = 64,
};

inline const QString kModelCheckHelperName = QStringLiteral("qb_model_check");

class ModelFileCheck {
public:
    explicit ModelFileCheck(ModelFileCheckOptions options);

    // Success: the file may be loaded here. Errors: modelFileRejected (the helper failed),
    // modelLoadFailed (the helper found that llama.cpp cannot open the file at all),
    // modelCheckUnavailable (no helper to run). A path that is not a readable file passes: the
    // load that follows reports it as llama.cpp does. Blocks while the file is hashed and while
    // the helper runs (at most the time limit).
    base::Expected<void, LlamaError> vet(const QString& path);

    // Records that `path` loaded completely, as it is now on disk. Failures to write the memory
    // are logged and otherwise ignored (the file is then checked again next time).
    void rememberLoaded(const QString& path);

    // The helper to run: `configured` when given, else found beside the running program or in
    // libexec/quillbolt of its folder or a parent. Empty when none exists.
    static QString locateHelper(const QString& configured);

private:
    ModelFileCheckOptions m_options;
};

} // namespace qb::llm
