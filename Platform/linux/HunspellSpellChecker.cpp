#include "Platform/linux/HunspellSpellChecker.h"

#include "Platform/linux/WordList.h"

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

} // namespace

HunspellSpellChecker::HunspellSpellChecker(QString dictionaryFolder, QString wordListFolder, QString currentLanguage,
                                           QString cacheFolder)
    : m_dictionaryFolder(std::move(dictionaryFolder))
    , m_wordListFolder(std::move(wordListFolder))
    , m_currentLanguage(std::move(currentLanguage))
    , m_cacheFolder(std::move(cacheFolder))
{
}

std::shared_ptr<HunspellSpellChecker> HunspellSpellChecker::ofSystem(const QString& cacheFolder)
{
    return std::make_shared<HunspellSpellChecker>(QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/dict"),
                                                  QStringLiteral("en"), cacheFolder);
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

std::shared_ptr<const WordList> HunspellSpellChecker::wordList(const QString& language) const
{
    const QString path = wordListPathFor(language);
    if (path.isEmpty())
        return nullptr;
    std::lock_guard lock(m_registryMutex);
    if (const auto it = m_wordLists.constFind(path); it != m_wordLists.constEnd())
        return *it;
    std::shared_ptr<const WordList> list = loadWordList(path, m_cacheFolder);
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
