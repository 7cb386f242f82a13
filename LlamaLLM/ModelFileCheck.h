#pragma once
// Vets a model file before llama.cpp opens it inside this process.
//
// First, at once and before anything is hashed, the path's type and header (inspectModelFile): a
// folder, a named pipe, a device or a file that does not start as a GGUF file llama.cpp reads is
// refused with its own reason, whatever its size.
//
// llama.cpp runs in-process and ends the whole process on some damaged files (assertions in its
// vocabulary and hyper-parameter loaders, and in the compute graph), so a file is opened here only
// when one of these holds:
//  - it is in the memory of verified files with its path, size and modification time unchanged:
//    it loaded completely before, or its digest was just checked against the catalogue's (this
//    spares re-reading a multi-gigabyte file at every load);
//  - its SHA-256 is a known-good digest (the bundled model, the catalogue's files);
//  - the helper program `qb_model_check`, started as a child process, loaded it through the same
//    llama.cpp build, built the vocabulary-derived state the service builds, ran one two-token
//    decode and sampled a token with the service's attention settings, and exited cleanly within
//    the time limit.
// An abort, a signal, a non-zero exit or a time-out of the helper rejects the file.
//
// The memory is a small JSON file of at most kRememberedFiles entries, read with a size limit;
// entries whose file is gone are dropped when it is written.
//
// Not thread-safe: one object per thread (the model service calls its own from its inference
// queue; the settings screens check a chosen file on a worker thread). Logs through the service's
// log sink ("[LOAD] ..." lines).
#include "LlamaLLM/LlamaServiceTypes.h"

#include "Base/Expected.h"

#include <QString>

#include <functional>

namespace qb::llm {

// Exit statuses of the helper program.
enum ModelCheckExit : int {
    kModelCheckUsable = 0,       // opened; vocabulary and sampler state built
    kModelCheckNotOpened = 2,    // llama.cpp refused the file cleanly (not a GGUF model it can read)
    kModelCheckNoVocabulary = 3, // opened, but the vocabulary is empty
    kModelCheckLibraryThrew = 4, // llama.cpp threw while the model was loaded or run
    kModelCheckDoesNotRun = 5,   // loaded, but no context, a failed decode or logits that are not numbers
    kModelCheckUsage = 64,
};

inline const QString kModelCheckHelperName = QStringLiteral("qb_model_check");

// What a check is doing, in order; a step that is not needed is not reported.
enum class ModelCheckStep {
    header, // the path's type and the file's first bytes
    digest, // reading the whole file for its SHA-256
    helper, // the helper program loads and runs the file in a child process
};
// Called on the thread that runs the check, at each step and, while the digest is read, after
// every chunk: `fraction` of the file read (0 to 1); -1 for the other steps.
using ModelCheckProgress = std::function<void(ModelCheckStep step, double fraction)>;

// Why a file was not let through: the service's error, and the whole reason as the check found
// it (the header's reason, llama.cpp's own error lines, or how the helper ended with its last
// line of output), for a person to read.
struct ModelFileRefusal {
    LlamaError error;
    QString reason;
};

class ModelFileCheck {
public:
    // Entries kept in the memory file; the oldest go first.
    static constexpr qsizetype kRememberedFiles = 32;
    // The largest memory file read; a larger one is no memory at all.
    static constexpr qint64 kMaxMemoryBytes = 64 * 1024;

    // `flashAttention`: the helper runs its decode with the service's attention settings.
    explicit ModelFileCheck(ModelFileCheckOptions options, bool flashAttention = false);

    // Success: the file may be loaded here. Errors: modelLoadFailed with the reason as its detail
    // (the path names no regular file, or the file is not a GGUF file llama.cpp reads: told from
    // its type and header, before any digest), modelFileRejected (the helper failed),
    // modelLoadFailed without a detail (the helper found that llama.cpp cannot open the file),
    // modelCheckUnavailable (no helper to run). A missing or unreadable file passes: the load that
    // follows reports it as llama.cpp does. Blocks while the file is hashed and while the helper
    // runs (at most the time limit, plus a second for every 64 MiB of the file).
    base::Expected<void, LlamaError> vet(const QString& path);
    // vet() with its progress told to `progress`, and the whole reason of a refusal.
    base::Expected<void, ModelFileRefusal> check(const QString& path, const ModelCheckProgress& progress = {});

    // Whether vet() lets `path` through without hashing it or running the helper: the check is
    // off, or the file is in the memory of verified files as it is now on disk.
    bool passesWithoutCheck(const QString& path) const;

    // Records that `path` loaded completely, as it is now on disk. Failures to write the memory
    // are logged and otherwise ignored (the file is then checked again next time).
    void rememberLoaded(const QString& path);

    // Records `path`, as it is now on disk, in the memory file at `memoryPath` as verified: it
    // loaded, or its digest was just found to be a known-good one. Drops the entries of files
    // that are gone and keeps the newest kRememberedFiles. Nothing for an empty memory path or a
    // path that is not a regular file; a failed write is logged.
    static void remember(const QString& memoryPath, const QString& path);
    // Removes `path` from the memory at `memoryPath` (a load of it ended the program): the next
    // load checks it again.
    static void forget(const QString& memoryPath, const QString& path);
    // "<cacheRoot>/verified-models.json": the memory the programs share.
    static QString standardMemoryPath();

    // The helper to run: `configured` when given, else found beside the running program or in
    // libexec/quillbolt of its folder or a parent. Empty when none exists.
    static QString locateHelper(const QString& configured);

private:
    ModelFileCheckOptions m_options;
    bool m_flashAttention = false;
};

} // namespace qb::llm
