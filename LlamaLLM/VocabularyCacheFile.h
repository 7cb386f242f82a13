#pragma once
// A vocabulary's caches (VocabularyCaches) kept built on disk in the program's cache folder, so
// that a start reads them back instead of deriving them token by token, and made only when first
// asked for.
//
// A kept copy is keyed by the vocabulary's digest: the SHA-256 of every token's piece as
// llama_token_to_piece renders it (its length, then its bytes, in id order), the only input the
// caches are made from. Models with the same vocabulary share one copy; a vocabulary that differs
// in one byte has a copy of its own. A copy that is damaged, or that holds another vocabulary's
// caches, is set aside and built again (Base/io/CacheFile.h); a copy that cannot be written is
// only not kept.
#include "LlamaLLM/VocabularyCaches.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct llama_vocab;

namespace qb::llm {

// The digest (64 hex digits) of a vocabulary's pieces; empty for a null vocabulary.
QByteArray vocabularyDigest(const llama_vocab* vocab);
// The same digest of pieces given as llama_token_to_piece renders them (id = index).
QByteArray piecesDigest(const std::vector<QByteArray>& pieces);

// Where the copy of the vocabulary with `digest` is kept in `cacheFolder`.
QString vocabularyCachePath(const QString& cacheFolder, const QByteArray& digest);

// How loadVocabularyCaches came by the caches.
enum class VocabularyCachesSource { readBack, built };

// The caches of the vocabulary with `digest`: read back from `cacheFolder` when a copy of this
// vocabulary is kept there intact; otherwise made by `build` and, with a cache folder, kept.
VocabularyCaches loadVocabularyCaches(const QString& cacheFolder, const QByteArray& digest,
                                      const std::function<VocabularyCaches()>& build,
                                      VocabularyCachesSource* source = nullptr);

// The caches of one vocabulary, made the first time they are asked for (loadVocabularyCaches with
// the vocabulary's digest) and kept until reset. Not thread-safe: one owner thread (the model
// service's inference queue).
class LazyVocabularyCaches {
public:
    // Forgets the caches held; the next get() makes those of `vocab` (empty caches for null).
    void reset(const llama_vocab* vocab = nullptr, QString cacheFolder = QString());
    const VocabularyCaches& get();
    bool isMade() const { return m_made; }

private:
    const llama_vocab* m_vocab = nullptr;
    QString m_cacheFolder;
    VocabularyCaches m_caches;
    bool m_made = false;
};

} // namespace qb::llm
