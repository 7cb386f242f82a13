#include "QuillBolt/learning/LearnedPhraseTexts.h"

#include "QuillBolt/app/Text.h"

#include <QCollator>
#include <QDir>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTimeZone>

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

namespace qb::app {

namespace {

QString fromIcu(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::UnicodeString toIcu(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

icu::Locale currentIcuLocale()
{
    return icu::Locale::createCanonical(QLocale().name().toUtf8().constData());
}

int localizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    static QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        return c;
    }();
    return collator.compare(a, b);
}

QString joinedNames(const QStringList& names)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(currentIcuLocale(), status));
    if (U_FAILURE(status) || !formatter)
        return names.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> items;
    for (const QString& n : names)
        items.push_back(toIcu(n));
    icu::UnicodeString out;
    formatter->format(items.data(), static_cast<int32_t>(items.size()), out, status);
    return U_FAILURE(status) ? names.join(QStringLiteral(", ")) : fromIcu(out);
}

QIcon dashedAppIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(128, 128, 128), 4, Qt::DashLine);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(6, 6, 52, 52), 12, 12);
    return QIcon(pixmap);
}

const QSet<QString>& noiseWords()
{
    static const QSet<QString> words{
        "com", "net", "org", "io", "ai", "id", "co", "dev", "me", "so", "sh", "gg", "tv", "cc", "app", "apps", "mac",
        "macos", "osx", "desktop", "client", "helper", "main", "beta", "alpha", "preview", "nightly", "stable", "canary",
        "release", "free", "pro", "lite"};
    return words;
}

} // namespace

QString label(LearnedPhraseSortOrder order)
{
    switch (order) {
    case LearnedPhraseSortOrder::mostWritten:
        return localized("Most Written");
    case LearnedPhraseSortOrder::mostRecent:
        return localized("Most Recent");
    case LearnedPhraseSortOrder::alphabetical:
        return localized("A to Z");
    }
    return {};
}

bool isOrderedBefore(LearnedPhraseSortOrder order, const core::LearnedPhrase& a, const core::LearnedPhrase& b)
{
    switch (order) {
    case LearnedPhraseSortOrder::mostWritten:
        if (a.count != b.count)
            return a.count > b.count;
        return a.lastSeen > b.lastSeen;
    case LearnedPhraseSortOrder::mostRecent:
        if (a.lastSeen != b.lastSeen)
            return a.lastSeen > b.lastSeen;
        return a.count > b.count;
    case LearnedPhraseSortOrder::alphabetical:
        return localizedCaseInsensitiveCompare(a.text, b.text) < 0;
    }
    return false;
}

void sortAppCountsByCount(std::vector<AppCount>& counts)
{
    std::stable_sort(counts.begin(), counts.end(), [](const AppCount& a, const AppCount& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first.normalized(QString::NormalizationForm_C) < b.first.normalized(QString::NormalizationForm_C);
    });
}

void sortBundleIDsByAppName(QStringList& bundleIDs)
{
    std::stable_sort(bundleIDs.begin(), bundleIDs.end(), [](const QString& a, const QString& b) {
        return localizedCaseInsensitiveCompare(appIconAndName(a).name, appIconAndName(b).name) < 0;
    });
}

std::vector<AppCount> positiveAppCounts(const core::LearnedPhrase& phrase)
{
    std::vector<AppCount> counts;
    for (auto it = phrase.scopeCounts.cbegin(); it != phrase.scopeCounts.cend(); ++it) {
        if (it.value() > 0)
            counts.emplace_back(it.key(), it.value());
    }
    sortAppCountsByCount(counts);
    return counts;
}

LearnedPhrasesSummary LearnedPhrasesSummary::from(const std::vector<core::LearnedPhrase>& phrases)
{
    LearnedPhrasesSummary summary;
    summary.totalCount = static_cast<std::int64_t>(phrases.size());
    std::map<QString, std::int64_t> tally;
    for (const core::LearnedPhrase& p : phrases) {
        for (auto it = p.scopeCounts.cbegin(); it != p.scopeCounts.cend(); ++it) {
            if (it.value() >= 1 && !it.key().isEmpty())
                ++tally[it.key()];
        }
    }
    std::vector<AppCount> counts(tally.begin(), tally.end());
    sortAppCountsByCount(counts);
    for (const auto& [bundle, n] : counts)
        summary.apps.push_back({bundle, n});
    return summary;
}

QString showingCountText(std::int64_t shown, std::int64_t total)
{
    if (total == 1)
        return localized("Showing %1 of 1 phrase").arg(shown);
    return localized("Showing %1 of %2 phrases").arg(shown).arg(total);
}

QString writtenSummaryText(const core::LearnedPhrase& phrase)
{
    QString countPart;
    if (phrase.count == 1)
        countPart = localized("Written once");
    else if (phrase.distinctDays < 2)
        countPart = localized("Written %1 times on 1 day").arg(phrase.count);
    else
        countPart = localized("Written %1 times on %2 days").arg(phrase.count).arg(phrase.distinctDays);
    QStringList names;
    for (const auto& [bundle, count] : positiveAppCounts(phrase))
        names << appIconAndName(bundle).name;
    if (names.isEmpty())
        return countPart;
    if (names.size() == 1)
        return countPart + QLatin1Char(' ') + localized("in %1").arg(names.front());
    return countPart + QLatin1Char(' ') + localized("across %1").arg(joinedNames(names));
}

QString lastWrittenText(double lastSeen, const QDateTime& now)
{
    const QDateTime seen = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(lastSeen * 1000.0), now.timeZone());
    const qint64 n = seen.date().daysTo(now.date());
    if (n <= 0)
        return localized("Last written today");
    if (n == 1)
        return localized("Last written yesterday");
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(currentIcuLocale(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString out;
    if (U_SUCCESS(status))
        formatter.format(static_cast<double>(n), UDAT_DIRECTION_LAST, UDAT_RELATIVE_DAYS, out, status);
    const QString relative = U_SUCCESS(status) ? fromIcu(out) : QStringLiteral("%1 days ago").arg(n);
    return localized("Last written %1").arg(relative);
}

QString byteCountText(std::int64_t bytes)
{
    const double b = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    const QLocale locale;
    if (b < 1e6)
        return localized("%1 KB").arg(locale.toString(static_cast<qint64>(std::llround(b / 1e3))));
    if (b < 1e9)
        return localized("%1 MB").arg(locale.toString(b / 1e6, 'f', 1));
    return localized("%1 GB").arg(locale.toString(b / 1e9, 'f', 2));
}

QString prettyAppName(const QString& bundleID)
{
    const QStringList pieces = bundleID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return bundleID;
    QString chosen = pieces.back();
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        if (!noiseWords().contains(it->toLower())) {
            chosen = *it;
            break;
        }
    }
    chosen.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = chosen.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return bundleID;
    for (QString& w : words) {
        if (w == w.toLower()) {
            const QString first = w.left(1).toUpper();
            w = first + w.mid(1);
        }
    }
    return words.join(QLatin1Char(' '));
}

const AppIconAndName& appIconAndName(const QString& bundleID)
{
    static QHash<QString, AppIconAndName> cache;
    const auto it = cache.constFind(bundleID);
    if (it != cache.constEnd())
        return *it;
    AppIconAndName entry;
    if (bundleID.contains(QLatin1Char('.'))) {
        const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, bundleID + QStringLiteral(".desktop"));
        if (!file.isEmpty()) {
            QSettings desktop(file, QSettings::IniFormat);
            desktop.beginGroup(QStringLiteral("Desktop Entry"));
            entry.name = desktop.value(QStringLiteral("Name")).toString();
            entry.icon = QIcon::fromTheme(desktop.value(QStringLiteral("Icon")).toString());
        }
    }
    if (entry.name.isEmpty())
        entry.name = prettyAppName(bundleID);
    if (entry.icon.isNull())
        entry.icon = dashedAppIcon();
    return *cache.insert(bundleID, entry);
}

} // namespace qb::app
