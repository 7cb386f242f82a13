#include "Platform/linux/HunspellSpellChecker.h"

#include "Base/log/Logger.h"

#include <hunspell/hunspell.hxx>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qb::platform {

struct HunspellSpellChecker::Dictionary {
    std::mutex mutex; // Hunspell is not thread-safe
    std::unique_ptr<Hunspell> hunspell;
    std::string encoding; // the dictionary's SET, e.g. "UTF-8", "ISO8859-1"
};

struct HunspellSpellChecker::WordList {
    // Every word's lower-cased form and the word as listed, each a slice of one of two shared
    // texts (a list of ~100 k words is two allocations instead of two per word).
    struct Entry {
        quint32 lowerAt, lowerLength, wordAt, wordLength;
    };
    QString lowerText;
    QString wordText;
    std::vector<Entry> entries; // sorted by (lower-cased form, word); no two equal

    QStringView lower(const Entry& e) const { return QStringView(lowerText).mid(e.lowerAt, e.lowerLength); }
    QStringView word(const Entry& e) const { return QStringView(wordText).mid(e.wordAt, e.wordLength); }
};

namespace {

QString straightApostrophes(QString s)
{
    s.replace(QChar(0x2019), QLatin1Char('\''));
    return s;
}

// Language strings become file names: only letters, digits, "_" and "-" are accepted, so no
// language string can name a file outside the folders.
QString normalisedLanguage(const QString& language)
{
    QString l = language.trimmed();
    l.replace(QLatin1Char('-'), QLatin1Char('_'));
    for (const QChar c : l)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            return {};
    return l;
}

// The usual region of a bare code where it is not simply the code upper-cased.
QString defaultRegion(const QString& code)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("en"), QStringLiteral("US")}, {QStringLiteral("pt"), QStringLiteral("PT")},
        {QStringLiteral("da"), QStringLiteral("DK")}, {QStringLiteral("sv"), QStringLiteral("SE")},
        {QStringLiteral("nb"), QStringLiteral("NO")}, {QStringLiteral("el"), QStringLiteral("GR")},
        {QStringLiteral("cs"), QStringLiteral("CZ")}, {QStringLiteral("uk"), QStringLiteral("UA")},
    };
    return table.value(code, code.toUpper());
}

std::string encodeFor(const QString& word, const std::string& encoding)
{
    if (encoding.empty() || encoding == "UTF-8" || encoding == "utf-8")
        return word.toStdString();
    const icu::UnicodeString u(reinterpret_cast<const char16_t*>(word.utf16()), static_cast<int32_t>(word.size()));
    const int32_t needed = u.extract(0, u.length(), nullptr, 0, encoding.c_str());
    std::string out(static_cast<size_t>(needed), '\0');
    u.extract(0, u.length(), out.data(), static_cast<uint32_t>(out.size()), encoding.c_str());
    return out;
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

} // namespace

HunspellSpellChecker::HunspellSpellChecker(QString dictionaryFolder, QString wordListFolder, QString currentLanguage)
    : m_dictionaryFolder(std::move(dictionaryFolder))
    , m_wordListFolder(std::move(wordListFolder))
    , m_currentLanguage(std::move(currentLanguage))
{
}

namespace {

// Freeing a loaded dictionary's word tables takes tens of milliseconds, which the thread that
// drops the checker (the main thread, as the program quits) should not stand still for. They are
// freed on a thread of their own; the process waits for those threads as it exits. A checker
// dropped after that (while statics are destroyed) frees its dictionaries itself.
std::atomic<bool> g_reaperGone{false};

class DictionaryReaper {
public:
    ~DictionaryReaper()
    {
        {
            std::lock_guard lock(m_mutex);
            g_reaperGone = true;
        }
        m_wake.notify_one();
        if (m_worker.joinable())
            m_worker.join();
    }
    void free(std::function<void()> drop)
    {
        {
            std::lock_guard lock(m_mutex);
            m_drops.push_back(std::move(drop));
            if (!m_worker.joinable())
                m_worker = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_drops.empty() || g_reaperGone; });
            if (m_drops.empty())
                return;
            std::function<void()> drop = std::move(m_drops.front());
            m_drops.pop_front();
            lock.unlock();
            drop();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_drops; // under m_mutex
    std::thread m_worker;
};

DictionaryReaper& reaper()
{
    static DictionaryReaper r;
    return r;
}

} // namespace

HunspellSpellChecker::~HunspellSpellChecker()
{
    std::lock_guard lock(m_registryMutex);
    const bool loaded = std::any_of(m_dictionaries.cbegin(), m_dictionaries.cend(), [](const auto& d) { return d != nullptr; });
    if ((loaded || !m_wordLists.isEmpty()) && !g_reaperGone)
        reaper().free([held = std::make_shared<std::pair<decltype(m_dictionaries), decltype(m_wordLists)>>(
                           std::exchange(m_dictionaries, {}), std::exchange(m_wordLists, {}))]() mutable { held.reset(); });
}

QString HunspellSpellChecker::dictionaryNameFor(const QString& language) const
{
    const QString l = normalisedLanguage(language);
    if (l.isEmpty())
        return {};
    const QDir dir(m_dictionaryFolder);
    const auto present = [&](const QString& name) {
        return dir.exists(name + QStringLiteral(".aff")) && dir.exists(name + QStringLiteral(".dic"));
    };
    if (present(l))
        return l;
    if (l.contains(QLatin1Char('_')))
        return {};
    const QString usual = l + QLatin1Char('_') + defaultRegion(l);
    if (present(usual))
        return usual;
    QStringList candidates = dir.entryList({l + QStringLiteral("_*.dic")}, QDir::Files, QDir::Name);
    for (const QString& file : candidates) {
        const QString name = file.chopped(4);
        if (present(name))
            return name;
    }
    return {};
}

QString HunspellSpellChecker::wordListPathFor(const QString& language) const
{
    const QString l = normalisedLanguage(language);
    if (l.isEmpty())
        return {};
    const QString code = l.section(QLatin1Char('_'), 0, 0).toLower();
    const QString region = l.section(QLatin1Char('_'), 1, 1).toUpper();
    QStringList names;
    if (code == QLatin1String("en")) {
        if (!region.isEmpty() && region != QLatin1String("US"))
            names << QStringLiteral("british-english");
        names << QStringLiteral("american-english");
    } else {
        static const QHash<QString, QString> table{
            {QStringLiteral("de"), QStringLiteral("ngerman")}, {QStringLiteral("fr"), QStringLiteral("french")},
            {QStringLiteral("es"), QStringLiteral("spanish")}, {QStringLiteral("it"), QStringLiteral("italian")},
            {QStringLiteral("pt"), QStringLiteral("portuguese")}, {QStringLiteral("nl"), QStringLiteral("dutch")},
        };
        if (table.contains(code))
            names << table.value(code);
    }
    for (const QString& name : names) {
        const QString path = QDir(m_wordListFolder).filePath(name);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

std::shared_ptr<HunspellSpellChecker::Dictionary> HunspellSpellChecker::dictionary(const QString& language) const
{
    const QString name = dictionaryNameFor(language);
    if (name.isEmpty())
        return nullptr;
    std::lock_guard lock(m_registryMutex);
    if (const auto it = m_dictionaries.constFind(name); it != m_dictionaries.constEnd())
        return *it;
    const QDir dir(m_dictionaryFolder);
    const QByteArray aff = QFile::encodeName(dir.filePath(name + QStringLiteral(".aff")));
    const QByteArray dic = QFile::encodeName(dir.filePath(name + QStringLiteral(".dic")));
    auto d = std::make_shared<Dictionary>();
    d->hunspell = std::make_unique<Hunspell>(aff.constData(), dic.constData());
    d->encoding = d->hunspell->get_dict_encoding();
    m_dictionaries.insert(name, d);
    return d;
}

std::shared_ptr<const HunspellSpellChecker::WordList> HunspellSpellChecker::wordList(const QString& language) const
{
    const QString path = wordListPathFor(language);
    if (path.isEmpty())
        return nullptr;
    std::lock_guard lock(m_registryMutex);
    if (const auto it = m_wordLists.constFind(path); it != m_wordLists.constEnd())
        return *it;
    std::shared_ptr<WordList> list;
    QFile file(path);
    // Offsets into the list's text are 32-bit; real word lists are a few megabytes.
    constexpr qint64 kMaxWordListBytes = 512ll * 1024 * 1024;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxWordListBytes) {
        list = std::make_shared<WordList>();
        list->wordText = QString::fromUtf8(file.readAll());
        list->lowerText = straightApostrophes(lowerCasedLines(list->wordText));
        list->entries.reserve(std::size_t(list->wordText.count(u'\n')) + 1);
        // Lower-casing may change a line's length (one letter can become two), so the lines of
        // the two texts are found each in its own; both have the same line breaks.
        const QStringView words(list->wordText), lowers(list->lowerText);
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
                list->entries.push_back({quint32(lower.data() - lowers.data()), quint32(lower.size()),
                                         quint32(word.data() - words.data()), quint32(word.size())});
            }
            at = end + 1;
            lowerAt = lowerEnd + 1;
        }
        sortNearlySorted(list->entries, [&l = *list](const WordList::Entry& a, const WordList::Entry& b) {
            const int byLower = l.lower(a).compare(l.lower(b));
            return byLower != 0 ? byLower < 0 : l.word(a).compare(l.word(b)) < 0;
        });
        const auto key = [&l = *list](const WordList::Entry& e) { return std::pair(l.lower(e), l.word(e)); };
        list->entries.erase(std::unique(list->entries.begin(), list->entries.end(),
                                        [&](const WordList::Entry& a, const WordList::Entry& b) { return key(a) == key(b); }),
                            list->entries.end());
    } else {
        base::Logger::warn(QStringLiteral("[SPELL] Cannot read word list %1").arg(path));
    }
    m_wordLists.insert(path, list);
    return list;
}

std::optional<SpellingRange> HunspellSpellChecker::firstMisspelling(const QString& text,
                                                                    const std::optional<QString>& language) const
{
    if (text.isEmpty())
        return std::nullopt;
    const auto dict = dictionary(language.value_or(m_currentLanguage));
    if (!dict)
        return std::nullopt;
    // "’" and "'" have the same UTF-16 length, so ranges found here hold for the caller's text.
    const QString checked = straightApostrophes(text);
    const icu::UnicodeString u(reinterpret_cast<const char16_t*>(checked.utf16()),
                               static_cast<int32_t>(checked.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !words)
        return std::nullopt;
    words->setText(u);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        const int32_t kind = words->getRuleStatus();
        if (kind < UBRK_WORD_LETTER || kind >= UBRK_WORD_LETTER_LIMIT)
            continue; // blanks, punctuation, numbers, and scripts Hunspell cannot check
        const QString word = checked.mid(start, end - start);
        bool correct = false;
        {
            std::lock_guard lock(dict->mutex);
            correct = dict->hunspell->spell(encodeFor(word, dict->encoding));
        }
        if (!correct)
            return SpellingRange{start, end - start};
    }
    return std::nullopt;
}

QStringList HunspellSpellChecker::completions(const QString& partialWord, const std::optional<QString>& language) const
{
    QStringList out;
    const QString l = language.value_or(m_currentLanguage);
    if (partialWord.isEmpty() || dictionaryNameFor(l).isEmpty())
        return out;
    const auto list = wordList(l);
    if (!list)
        return out;
    const QString prefix = straightApostrophes(partialWord.toLower());
    auto it = std::lower_bound(list->entries.begin(), list->entries.end(), prefix,
                               [&l = *list](const WordList::Entry& entry, const QString& p) { return l.lower(entry) < p; });
    for (; it != list->entries.end() && list->lower(*it).startsWith(prefix); ++it)
        out.append(list->word(*it).toString());
    return out;
}

} // namespace qb::platform
