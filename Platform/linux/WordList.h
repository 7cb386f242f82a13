#pragma once
// A word list for prefix completion, sorted by each word's lower-cased form: read from a plain
// list (one word a line, as the wamerican package installs) and kept built on disk beside the
// program's other caches, so that a start reads the sorted list back instead of lower-casing and
// sorting ~100 k words again.
//
// The kept copy is keyed by the list file's path, size, inode and change times: a copy of another
// list, or of this one before it changed, is set aside and built again, as is a damaged copy
// (Base/io/CacheFile.h). Immutable once made; any thread.
#include "Base/io/CacheFile.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <span>
#include <vector>

namespace qb::platform {

struct WordList {
    // Every word's lower-cased form and the word as listed, each a slice of one of two shared
    // texts (a list of ~100 k words is two allocations instead of two per word).
    struct Entry {
        quint32 lowerAt, lowerLength, wordAt, wordLength;
    };
    WordList() = default;
    WordList(WordList&&) = default;
    WordList& operator=(WordList&&) = default;
    // Not copied: `entries` may view this list's own storage.
    WordList(const WordList&) = delete;
    WordList& operator=(const WordList&) = delete;

    QString lowerText;
    QString wordText;
    // A list read back from its kept copy: the copy's bytes, which the texts and entries view.
    std::shared_ptr<const base::io::CacheBytes> keptCopy;
    // A list built from a file's text: its entries.
    std::vector<Entry> builtEntries;
    std::span<const Entry> entries; // sorted by (lower-cased form, word); no two equal

    QStringView lower(const Entry& e) const { return QStringView(lowerText).mid(e.lowerAt, e.lowerLength); }
    QStringView word(const Entry& e) const { return QStringView(wordText).mid(e.wordAt, e.wordLength); }

    // The list of a file's text: blank lines and possessive forms ("Paris's") left out.
    static WordList fromText(const QByteArray& utf8);
};

// Where the kept copy of the list at `listPath` (a canonical path) lives in `cacheFolder`.
QString wordListCachePath(const QString& cacheFolder, const QString& listPath);

// How loadWordList came by the list.
enum class WordListSource { readBack, built };

// The list at `listPath`, read back from its copy in `cacheFolder` when that copy is intact and of
// this file as it is now; otherwise built from the file and (with a cache folder) kept. None when
// the file cannot be read or is larger than a word list can be.
std::shared_ptr<const WordList> loadWordList(const QString& listPath, const QString& cacheFolder,
                                             WordListSource* source = nullptr);

} // namespace qb::platform
