#include "Platform/linux/WordList.h"

#include "Base/io/CacheFile.h"
#include "Base/log/Logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace qb::platform {

namespace {

// Offsets into the list's text are 32-bit; real word lists are a few megabytes.
constexpr qint64 kMaxWordListBytes = 512ll * 1024 * 1024;
// A kept copy holds both texts in UTF-16 and 16 bytes a word: at most about five times the list.
constexpr qint64 kMaxCacheBytes = 6 * kMaxWordListBytes;

constexpr char kMagic[8] = {'Q', 'B', 'W', 'O', 'R', 'D', 'S', '\0'};
// Raised whenever the list's building or this layout changes: a copy of another version is built again.
constexpr quint32 kFormatVersion = 2;

// The list file as the kept copy knows it: a change of its content changes its size or its
// change times.
struct Stamp {
    qint64 size = 0, modifiedNs = 0, changedNs = 0;
    quint64 inode = 0;
    bool operator==(const Stamp&) const = default;
};

// The entries follow the header, then the texts: its size is a multiple of the entries' alignment
// and theirs of two, so both are read in place.
struct Header {
    char magic[8];
    quint32 version;
    quint32 pathUnits;
    Stamp stamp;
    quint32 lowerUnits, wordUnits, entryCount, reserved;
};

static_assert(sizeof(Header) % alignof(WordList::Entry) == 0 && sizeof(WordList::Entry) % 2 == 0);

std::optional<Stamp> stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Stamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, quint64(st.st_ino)};
}

QString straightApostrophes(QString s)
{
    s.replace(QChar(0x2019), QLatin1Char('\''));
    return s;
}

// `text` lower-cased as QString::toLower does it, one character at a time (its mapping does not
// depend on a character's neighbours), with the ASCII lines of a word list done by a plain loop.
QString lowerCasedLines(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    for (qsizetype at = 0; at < all.size();) {
        qsizetype end = all.indexOf(u'\n', at);
        end = end < 0 ? all.size() : end + 1;
        const QStringView line = all.mid(at, end - at);
        if (std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x80; })) {
            const qsizetype from = out.size();
            out.append(line);
            for (QChar* c = out.data() + from; c != out.data() + out.size(); ++c)
                if (c->unicode() >= 'A' && c->unicode() <= 'Z')
                    *c = QChar(c->unicode() + 32);
        } else {
            out.append(line.toString().toLower());
        }
        at = end;
    }
    return out;
}

// Sorts `items` by merging the ascending runs they are already in. Word lists come sorted, by
// their bytes or by a locale's collation, so their lower-cased forms fall into a few hundred long
// runs: merging those compares far fewer pairs than sorting from scratch.
template <typename T, typename Less> void sortNearlySorted(std::vector<T>& items, const Less& less)
{
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i < items.size(); ++i)
        if (less(items[i], items[i - 1]))
            bounds.push_back(i);
    bounds.push_back(items.size());
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
            if (r + 2 < bounds.size()) {
                std::inplace_merge(items.begin() + std::ptrdiff_t(bounds[r]), items.begin() + std::ptrdiff_t(bounds[r + 1]),
                                   items.begin() + std::ptrdiff_t(bounds[r + 2]), less);
                merged.push_back(bounds[r + 2]);
            } else {
                merged.push_back(bounds[r + 1]);
            }
        }
        bounds = std::move(merged);
    }
}

QByteArray encode(const WordList& list, const QString& listPath, const Stamp& stamp)
{
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kFormatVersion;
    h.pathUnits = quint32(listPath.size());
    h.stamp = stamp;
    h.lowerUnits = quint32(list.lowerText.size());
    h.wordUnits = quint32(list.wordText.size());
    h.entryCount = quint32(list.entries.size());
    QByteArray body;
    body.reserve(qsizetype(sizeof h) + 2 * (listPath.size() + list.lowerText.size() + list.wordText.size())
                 + qsizetype(list.entries.size() * sizeof(WordList::Entry)));
    body.append(reinterpret_cast<const char*>(&h), sizeof h);
    body.append(reinterpret_cast<const char*>(list.entries.data()), qsizetype(list.entries.size() * sizeof(WordList::Entry)));
    for (const QString* text : {&listPath, &list.lowerText, &list.wordText})
        body.append(reinterpret_cast<const char*>(text->utf16()), text->size() * 2);
    return body;
}

// The list in an intact copy's body, when the copy is of `listPath` as `stamp` tells it and
// consistent in itself; none otherwise.
std::shared_ptr<WordList> decode(std::shared_ptr<const base::io::CacheBytes> body, const QString& listPath,
                                 const Stamp& stamp)
{
    Header h{};
    if (body->size() < qsizetype(sizeof h))
        return nullptr;
    std::memcpy(&h, body->data(), sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kFormatVersion || !(h.stamp == stamp))
        return nullptr;
    const qint64 expected = qint64(sizeof h) + qint64(h.entryCount) * qint64(sizeof(WordList::Entry))
        + 2 * (qint64(h.pathUnits) + h.lowerUnits + h.wordUnits);
    if (expected != body->size())
        return nullptr;
    // The entries and texts stay in the copy's bytes (an allocation of its own, so aligned for
    // both), not copied out: a start then touches only the memory it read the copy into.
    auto list = std::make_shared<WordList>();
    const char* at = body->data() + sizeof h;
    list->entries = std::span(reinterpret_cast<const WordList::Entry*>(at), h.entryCount);
    at += std::size_t(h.entryCount) * sizeof(WordList::Entry);
    const auto text = [&at](quint32 units) {
        const QString s = QString::fromRawData(reinterpret_cast<const QChar*>(at), qsizetype(units));
        at += std::size_t(units) * 2;
        return s;
    };
    if (text(h.pathUnits) != listPath)
        return nullptr;
    list->lowerText = text(h.lowerUnits);
    list->wordText = text(h.wordUnits);
    for (const WordList::Entry& e : list->entries)
        if (qint64(e.lowerAt) + e.lowerLength > h.lowerUnits || qint64(e.wordAt) + e.wordLength > h.wordUnits)
            return nullptr;
    list->keptCopy = std::move(body);
    return list;
}

} // namespace

WordList WordList::fromText(const QByteArray& utf8)
{
    WordList list;
    list.wordText = QString::fromUtf8(utf8);
    list.lowerText = straightApostrophes(lowerCasedLines(list.wordText));
    std::vector<Entry>& entries = list.builtEntries;
    entries.reserve(std::size_t(list.wordText.count(u'\n')) + 1);
    // Lower-casing may change a line's length (one letter can become two), so the lines of the
    // two texts are found each in its own; both have the same line breaks.
    const QStringView words(list.wordText), lowers(list.lowerText);
    for (qsizetype at = 0, lowerAt = 0; at <= words.size() && lowerAt <= lowers.size();) {
        const auto lineEnd = [](QStringView text, qsizetype from) {
            const qsizetype end = text.indexOf(u'\n', from);
            return end < 0 ? text.size() : end;
        };
        const qsizetype end = lineEnd(words, at), lowerEnd = lineEnd(lowers, lowerAt);
        const QStringView word = words.mid(at, end - at).trimmed();
        const QStringView lower = lowers.mid(lowerAt, lowerEnd - lowerAt).trimmed();
        // Possessive forms ("Paris's") are not completions of a word.
        if (!word.isEmpty() && !word.endsWith(QLatin1String("'s"))) {
            entries.push_back({quint32(lower.data() - lowers.data()), quint32(lower.size()),
                                    quint32(word.data() - words.data()), quint32(word.size())});
        }
        at = end + 1;
        lowerAt = lowerEnd + 1;
    }
    sortNearlySorted(entries, [&list](const Entry& a, const Entry& b) {
        const int byLower = list.lower(a).compare(list.lower(b));
        return byLower != 0 ? byLower < 0 : list.word(a).compare(list.word(b)) < 0;
    });
    const auto key = [&list](const Entry& e) { return std::pair(list.lower(e), list.word(e)); };
    entries.erase(std::unique(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) == key(b); }),
                  entries.end());
    list.entries = entries;
    return list;
}

QString wordListCachePath(const QString& cacheFolder, const QString& listPath)
{
    const QByteArray id = QCryptographicHash::hash(listPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(cacheFolder).filePath(QStringLiteral("word-lists/%1-%2.cache").arg(QFileInfo(listPath).fileName(),
                                                                                 QString::fromLatin1(id)));
}

std::shared_ptr<const WordList> loadWordList(const QString& listPath, const QString& cacheFolder, WordListSource* source)
{
    const QString canonical = QFileInfo(listPath).canonicalFilePath();
    const std::optional<Stamp> stamp = canonical.isEmpty() ? std::nullopt : stampOf(canonical);
    if (!stamp || stamp->size > kMaxWordListBytes) {
        base::Logger::warn(QStringLiteral("[SPELL] Cannot read word list %1").arg(listPath));
        return nullptr;
    }
    const QString cachePath = cacheFolder.isEmpty() ? QString() : wordListCachePath(cacheFolder, canonical);
    if (!cachePath.isEmpty()) {
        const base::io::CacheFileRead kept = base::io::readCacheFile(cachePath, kMaxCacheBytes);
        if (kept.state == base::io::CacheFileRead::State::intact)
            if (auto list = decode(kept.body, canonical, *stamp)) {
                if (source)
                    *source = WordListSource::readBack;
                return list;
            }
        if (kept.state != base::io::CacheFileRead::State::missing) {
            base::Logger::info(QStringLiteral("[SPELL] Kept word list %1 is damaged or of another list; built again")
                                   .arg(cachePath));
            base::io::setAsideCacheFile(cachePath);
        }
    }
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxWordListBytes) {
        base::Logger::warn(QStringLiteral("[SPELL] Cannot read word list %1").arg(listPath));
        return nullptr;
    }
    auto list = std::make_shared<WordList>(WordList::fromText(file.readAll()));
    if (source)
        *source = WordListSource::built;
    if (!cachePath.isEmpty())
        if (auto written = base::io::writeCacheFile(cachePath, encode(*list, canonical, *stamp)); !written)
            base::Logger::info(QStringLiteral("[SPELL] Could not keep the word list: %1").arg(written.error().message));
    return list;
}

} // namespace qb::platform
