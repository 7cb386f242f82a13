#include "AutoCompleteCore/usage/UsageMetrics.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <algorithm>
#include <limits>
#include <map>

namespace qb::core {

namespace {

template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const QString& raw, const Enum (&cases)[N])
{
    for (Enum c : cases)
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

constexpr UsageEventKind kAllEventKinds[] = {UsageEventKind::fullAccept, UsageEventKind::wordAccept,
                                             UsageEventKind::typeThrough, UsageEventKind::explicitDismiss};
constexpr ChartBucket kAllChartBuckets[] = {ChartBucket::day, ChartBucket::week, ChartBucket::month};

// A decimal integer with an optional sign and nothing else; none when it is not one or does not
// fit an int (no calendar forms a date from such a number anyway).
std::optional<std::int64_t> parseInteger(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    if (i == piece.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<std::int32_t>::max() + std::int64_t(1))
            return value; // too large for any calendar; reported as such by the caller
    }
    return negative ? -value : value;
}

std::int64_t dayValue(const UsageInsights& ledger, const QString& key, UsageMetric metric)
{
    const auto it = ledger.days.find(key);
    return it == ledger.days.end() ? 0 : totalFor(it->second, metric);
}

std::optional<double> firstActiveDate(const UsageInsights& ledger, const UsageCalendar& calendar)
{
    if (!ledger.lifetime.firstActiveDay)
        return std::nullopt;
    return UsageMetrics::dateFromDayKey(*ledger.lifetime.firstActiveDay, calendar);
}

// "%04d-%02d-%02d" without a format parser: the series below build one key per day visited.
QString formatDayKey(int year, int month, int day)
{
    if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99)
        return QString::asprintf("%04d-%02d-%02d", year, month, day);
    const char16_t text[10] = {char16_t(u'0' + year / 1000), char16_t(u'0' + year / 100 % 10),
                               char16_t(u'0' + year / 10 % 10), char16_t(u'0' + year % 10), u'-',
                               char16_t(u'0' + month / 10), char16_t(u'0' + month % 10), u'-',
                               char16_t(u'0' + day / 10), char16_t(u'0' + day % 10)};
    return QString(reinterpret_cast<const QChar*>(text), 10);
}

// Sums value(dayKey(x)) over `count` consecutive local days from the start of day `first`.
// Within a month the day of the month just counts up, so the calendar is asked once per month
// crossed rather than once per day.
std::int64_t sumOfDays(const UsageInsights& ledger, UsageMetric metric, double first, int count,
                       const UsageCalendar& calendar)
{
    std::optional<UsageCalendar::Fields> f = calendar.fields(first);
    std::optional<int> length = calendar.daysInMonth(first);
    std::int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        if (!f || !length || f->day > *length) {
            // A new month (or a day the walk cannot name): ask the calendar for that day.
            const auto day = calendar.addingDays(first, i);
            if (!day)
                continue; // a day the calendar cannot compute is skipped
            f = calendar.fields(*day);
            length = calendar.daysInMonth(*day);
            if (!f)
                continue;
        }
        sum += dayValue(ledger, formatDayKey(f->year, f->month, f->day), metric);
        ++f->day;
    }
    return sum;
}

std::vector<DayPoint> monthlyPoints(const UsageInsights& ledger, UsageMetric metric, double first, double now,
                                    const UsageCalendar& calendar)
{
    std::vector<DayPoint> points;
    const auto today = calendar.startOfDay(now);
    if (!today)
        return points;
    double cursor = UsageMetrics::startOfMonth(first, calendar);
    const double last = UsageMetrics::startOfMonth(now, calendar);
    while (cursor <= last) {
        const auto next = calendar.addingMonths(cursor, 1);
        if (!next) {
            points.push_back({cursor, 0});
            break;
        }
        // The days from the month's start while before the next month and not after today.
        const auto throughToday = calendar.wholeDaysBetween(cursor, *today);
        const auto monthDays = calendar.wholeDaysBetween(cursor, *next);
        const int count = int(std::max<std::int64_t>(
            0, std::min(monthDays.value_or(0), throughToday ? *throughToday + 1 : 0)));
        points.push_back({cursor, sumOfDays(ledger, metric, cursor, count, calendar)});
        cursor = *next;
    }
    return points;
}

std::vector<DayPoint> weeklyPoints(const UsageInsights& ledger, UsageMetric metric, double first, double now,
                                   const UsageCalendar& calendar)
{
    std::vector<DayPoint> points;
    double cursor = UsageMetrics::startOfWeek(first, calendar);
    const double last = UsageMetrics::startOfWeek(now, calendar);
    while (cursor <= last) {
        points.push_back({cursor, sumOfDays(ledger, metric, cursor, UsageMetrics::kWeekDays, calendar)});
        const auto next = calendar.addingDays(cursor, UsageMetrics::kWeekDays);
        if (!next)
            break;
        cursor = *next;
    }
    return points;
}

} // namespace

// --- Vocabulary ----------------------------------------------------------------------------------

QString rawValue(UsageEventKind kind)
{
    switch (kind) {
    case UsageEventKind::fullAccept:
        return QStringLiteral("fullAccept");
    case UsageEventKind::wordAccept:
        return QStringLiteral("wordAccept");
    case UsageEventKind::typeThrough:
        return QStringLiteral("typeThrough");
    case UsageEventKind::explicitDismiss:
        break;
    }
    return QStringLiteral("explicitDismiss");
}

std::optional<UsageEventKind> usageEventKindFromRaw(const QString& raw) { return fromRaw(raw, kAllEventKinds); }

QString rawValue(UsageRange range)
{
    switch (range) {
    case UsageRange::week:
        return QStringLiteral("week");
    case UsageRange::month:
        return QStringLiteral("month");
    case UsageRange::all:
        break;
    }
    return QStringLiteral("all");
}

std::optional<UsageRange> usageRangeFromRaw(const QString& raw) { return fromRaw(raw, kAllUsageRanges); }

QString rawValue(UsageMetric metric)
{
    return metric == UsageMetric::words ? QStringLiteral("words") : QStringLiteral("keystrokes");
}

std::optional<UsageMetric> usageMetricFromRaw(const QString& raw) { return fromRaw(raw, kAllUsageMetrics); }

QString title(UsageMetric metric)
{
    return metric == UsageMetric::words ? QStringLiteral("Words") : QStringLiteral("Keystrokes Saved");
}

QString rawValue(ChartBucket bucket)
{
    switch (bucket) {
    case ChartBucket::day:
        return QStringLiteral("day");
    case ChartBucket::week:
        return QStringLiteral("week");
    case ChartBucket::month:
        break;
    }
    return QStringLiteral("month");
}

std::optional<ChartBucket> chartBucketFromRaw(const QString& raw) { return fromRaw(raw, kAllChartBuckets); }

std::int64_t valueFor(const AppBucket& app, UsageMetric metric)
{
    return metric == UsageMetric::words ? app.wordsWritten : app.keystrokesSaved;
}

std::int64_t totalFor(const DayBucket& day, UsageMetric metric)
{
    std::int64_t sum = 0;
    for (const auto& [key, app] : day.apps)
        sum += valueFor(app, metric);
    return sum;
}

std::int64_t DayBucket::totalWords() const { return totalFor(*this, UsageMetric::words); }

namespace UsageMetrics {

// --- Keys ----------------------------------------------------------------------------------------

QString dayKey(double date, const UsageCalendar& calendar)
{
    const auto f = calendar.fields(date);
    return f ? formatDayKey(f->year, f->month, f->day) : formatDayKey(0, 0, 0);
}

std::optional<double> dateFromDayKey(const QString& key, const UsageCalendar& calendar)
{
    std::vector<std::int64_t> numbers;
    for (QStringView piece : QStringView(key).split(u'-', Qt::SkipEmptyParts))
        if (const auto n = parseInteger(piece))
            numbers.push_back(*n);
    if (numbers.size() != 3)
        return std::nullopt;
    for (std::int64_t n : numbers)
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
    return calendar.dateFrom(int(numbers[0]), int(numbers[1]), int(numbers[2]));
}

QString appKey(const std::optional<QString>& bundleID, const std::optional<QString>& appName)
{
    if (bundleID && !bundleID->isEmpty())
        return *bundleID;
    if (appName && !appName->isEmpty())
        return *appName;
    return kUnknownAppKey;
}

// --- Counting text ---------------------------------------------------------------------------------

// A word is a run of characters between white space that holds something besides punctuation:
// an accepted ". She" is one word, a lone "." or "—" none.
std::int64_t wordCount(const QString& text)
{
    std::int64_t words = 0;
    bool runCounted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        if (base::text::isWhitespace(c)) {
            runCounted = false;
        } else if (!runCounted && !base::text::isPunctuation(c)) {
            ++words;
            runCounted = true;
        }
    }
    return words;
}

std::int64_t characterCount(const QString& text) { return base::text::graphemeCount(text); }

std::int64_t keystrokesSaved(const QString& text)
{
    std::int64_t keys = characterCount(text);
    if (text.endsWith(u' '))
        --keys;
    return std::max<std::int64_t>(0, keys - 1);
}

// --- Recording ---------------------------------------------------------------------------------------

void record(UsageInsights& ledger, UsageEventKind kind, const QString& text, const std::optional<QString>& bundleID,
            const std::optional<QString>& appName, double date, const UsageCalendar& calendar)
{
    const QString day = dayKey(date, calendar);
    const QString app = appKey(bundleID, appName);
    DayBucket& dayBucket = ledger.days[day]; // a new day starts with 24 zero hours
    AppBucket& bucket = dayBucket.apps[app];
    if (appName && !appName->isEmpty())
        bucket.appName = *appName;
    else if (bucket.appName.isEmpty())
        bucket.appName = app;

    Totals& lifetime = ledger.lifetime;
    switch (kind) {
    case UsageEventKind::fullAccept:
    case UsageEventKind::wordAccept: {
        const std::int64_t words = wordCount(text);
        const std::int64_t chars = characterCount(text);
        const std::int64_t keys = keystrokesSaved(text);
        bucket.wordsWritten += words;
        bucket.charsInserted += chars;
        bucket.keystrokesSaved += keys;
        bucket.acceptCount += 1;
        (kind == UsageEventKind::fullAccept ? bucket.fullAcceptCount : bucket.wordAcceptCount) += 1;
        if (const auto f = calendar.fields(date); f && f->hour >= 0 && std::size_t(f->hour) < dayBucket.hourCounts.size())
            dayBucket.hourCounts[std::size_t(f->hour)] += words;
        lifetime.wordsWritten += words;
        lifetime.charsInserted += chars;
        lifetime.keystrokesSaved += keys;
        lifetime.acceptCount += 1;
        if (!lifetime.firstActiveDay || day < *lifetime.firstActiveDay)
            lifetime.firstActiveDay = day;
        break;
    }
    case UsageEventKind::typeThrough: {
        const std::int64_t words = wordCount(text);
        const std::int64_t chars = characterCount(text);
        bucket.typeThroughChars += chars;
        bucket.typeThroughWords += words;
        lifetime.typeThroughChars += chars;
        lifetime.typeThroughWords += words;
        break;
    }
    case UsageEventKind::explicitDismiss:
        bucket.dismissCount += 1;
        break;
    }

    const std::int64_t dayWords = dayBucket.totalWords();
    if (dayWords > lifetime.peakDayWords) {
        lifetime.peakDayWords = dayWords;
        lifetime.peakDayKey = day;
    }
}

// --- Windows -------------------------------------------------------------------------------------------

std::vector<double> lastDays(double endingAt, int count, const UsageCalendar& calendar)
{
    std::vector<double> days;
    const auto start = calendar.startOfDay(endingAt);
    if (!start || count <= 0)
        return days;
    days.reserve(std::size_t(count));
    for (int offset = -(count - 1); offset <= 0; ++offset)
        if (const auto day = calendar.addingDays(*start, offset))
            days.push_back(*day);
    return days;
}

QStringList dayKeys(UsageRange range, const UsageInsights& ledger, double now, const UsageCalendar& calendar)
{
    QStringList keys;
    if (range == UsageRange::all) {
        for (const auto& [key, day] : ledger.days)
            keys.append(key);
        return keys;
    }
    for (double day : lastDays(now, range == UsageRange::week ? kWeekDays : kMonthDays, calendar))
        keys.append(dayKey(day, calendar));
    return keys;
}

double startOfMonth(double date, const UsageCalendar& calendar)
{
    if (const auto start = calendar.startOfMonth(date))
        return *start;
    return calendar.startOfDay(date).value_or(date);
}

double startOfWeek(double date, const UsageCalendar& calendar)
{
    if (const auto start = calendar.startOfWeek(date))
        return *start;
    return calendar.startOfDay(date).value_or(date);
}

// --- Queries ----------------------------------------------------------------------------------------------

RangeSummary summary(const UsageInsights& ledger, UsageRange range, double now, const UsageCalendar& calendar)
{
    RangeSummary s;
    if (range == UsageRange::all) {
        const Totals& t = ledger.lifetime;
        s.wordsWritten = t.wordsWritten;
        s.keystrokesSaved = t.keystrokesSaved;
        s.acceptCount = t.acceptCount;
        s.typeThroughWords = t.typeThroughWords;
        s.bestDayKey = t.peakDayKey;
        s.bestDayWords = t.peakDayWords;
        return s;
    }
    for (const QString& key : dayKeys(range, ledger, now, calendar)) {
        const auto it = ledger.days.find(key);
        if (it == ledger.days.end())
            continue;
        for (const auto& [appKey, app] : it->second.apps) {
            s.wordsWritten += app.wordsWritten;
            s.keystrokesSaved += app.keystrokesSaved;
            s.acceptCount += app.acceptCount;
            s.typeThroughWords += app.typeThroughWords;
        }
        const std::int64_t words = it->second.totalWords();
        if (words > s.bestDayWords) {
            s.bestDayWords = words;
            s.bestDayKey = key;
        }
    }
    return s;
}

ChartBucket chartBucket(const UsageInsights& ledger, UsageRange range, double now, const UsageCalendar& calendar)
{
    if (range != UsageRange::all)
        return ChartBucket::day;
    const auto first = firstActiveDate(ledger, calendar);
    if (!first)
        return ChartBucket::week;
    const auto days = calendar.wholeDaysBetween(*first, now);
    return days && *days >= kMonthlyChartFromDays ? ChartBucket::month : ChartBucket::week;
}

std::vector<DayPoint> chartPoints(const UsageInsights& ledger, UsageRange range, UsageMetric metric, double now,
                                  const UsageCalendar& calendar)
{
    if (range != UsageRange::all) {
        std::vector<DayPoint> points;
        for (double day : lastDays(now, range == UsageRange::week ? kWeekDays : kMonthDays, calendar))
            points.push_back({day, dayValue(ledger, dayKey(day, calendar), metric)});
        return points;
    }
    const auto first = firstActiveDate(ledger, calendar);
    if (!first)
        return {};
    return chartBucket(ledger, range, now, calendar) == ChartBucket::month
        ? monthlyPoints(ledger, metric, *first, now, calendar)
        : weeklyPoints(ledger, metric, *first, now, calendar);
}

std::vector<AppUsage> topApps(const UsageInsights& ledger, UsageRange range, UsageMetric metric, double now,
                              const UsageCalendar& calendar)
{
    struct Gathered {
        QString name;
        std::int64_t total = 0;
    };
    std::map<QString, Gathered> gathered;
    const auto add = [&](const DayBucket& day) {
        for (const auto& [key, app] : day.apps) {
            const std::int64_t value = valueFor(app, metric);
            if (value <= 0)
                continue;
            Gathered& g = gathered[key];
            g.total += value;
            if (!app.appName.isEmpty())
                g.name = app.appName;
        }
    };
    if (range == UsageRange::all) {
        for (const auto& [key, day] : ledger.days)
            add(day);
    } else {
        for (const QString& key : dayKeys(range, ledger, now, calendar))
            if (const auto it = ledger.days.find(key); it != ledger.days.end())
                add(it->second);
    }
    std::vector<AppUsage> apps;
    apps.reserve(gathered.size());
    for (const auto& [key, g] : gathered)
        apps.push_back({key, key, g.name, g.total});
    std::stable_sort(apps.begin(), apps.end(), [](const AppUsage& a, const AppUsage& b) { return a.value > b.value; });
    return apps;
}

// --- Saved time ----------------------------------------------------------------------------------------------

double secondsSaved(std::int64_t keystrokes) { return double(keystrokes) / kTypingCharactersPerSecond; }

double wordsPerMinute(std::int64_t characters, std::int64_t seconds)
{
    return double(characters) / (double(std::max<std::int64_t>(seconds, 1)) * kCharactersPerWord / 60.0);
}

} // namespace UsageMetrics

} // namespace qb::core
