#include "AutoCompleteCore/usage/UsageInsightsCodec.h"

#include "Base/io/Json.h"

namespace qb::core::UsageInsightsCodec {

namespace {

using base::json::Json;
using base::unexpected;

// Decoding stops at the first fault; the thrown error carries its path and is caught in decode().
struct Failure {
    QString message;
};

[[noreturn]] void fail(const QString& path, base::json::ReadError error)
{
    throw Failure{path + (error == base::json::ReadError::missing ? QStringLiteral(": missing")
                                                                   : QStringLiteral(": wrong type"))};
}

QString join(const QString& path, const QString& key) { return path.isEmpty() ? key : path + u'.' + key; }

QString keyText(const std::string& key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

std::int64_t readInt(const Json& object, const QString& path, const char* key)
{
    auto value = base::json::getInt(object, key);
    if (!value)
        fail(join(path, QString::fromLatin1(key)), value.error());
    return *value;
}

const Json& readObject(const Json& object, const QString& path, const char* key)
{
    const QString where = join(path, QString::fromLatin1(key));
    if (!object.is_object() || !object.contains(key))
        fail(where, base::json::ReadError::missing);
    const Json& value = object.at(key);
    if (!value.is_object())
        fail(where, base::json::ReadError::wrongType);
    return value;
}

// Optional day key: a missing key and null are both absent.
std::optional<QString> readOptionalString(const Json& object, const QString& path, const char* key)
{
    if (!base::json::hasMember(object, key) || base::json::isNullMember(object, key))
        return std::nullopt;
    auto value = base::json::getString(object, key);
    if (!value)
        fail(join(path, QString::fromLatin1(key)), value.error());
    return *value;
}

AppBucket decodeApp(const Json& json, const QString& path)
{
    if (!json.is_object())
        fail(path, base::json::ReadError::wrongType);
    AppBucket app;
    auto name = base::json::getString(json, "appName");
    if (!name)
        fail(join(path, QStringLiteral("appName")), name.error());
    app.appName = *name;
    app.wordsWritten = readInt(json, path, "wordsWritten");
    app.charsInserted = readInt(json, path, "charsInserted");
    app.keystrokesSaved = readInt(json, path, "keystrokesSaved");
    app.acceptCount = readInt(json, path, "acceptCount");
    app.fullAcceptCount = readInt(json, path, "fullAcceptCount");
    app.wordAcceptCount = readInt(json, path, "wordAcceptCount");
    app.typeThroughChars = readInt(json, path, "typeThroughChars");
    app.typeThroughWords = readInt(json, path, "typeThroughWords");
    app.dismissCount = readInt(json, path, "dismissCount");
    return app;
}

DayBucket decodeDay(const Json& json, const QString& path)
{
    if (!json.is_object())
        fail(path, base::json::ReadError::wrongType);
    DayBucket day;
    const Json& apps = readObject(json, path, "apps");
    for (auto it = apps.begin(); it != apps.end(); ++it) {
        const QString key = keyText(it.key());
        day.apps.insert_or_assign(key, decodeApp(it.value(), join(join(path, QStringLiteral("apps")), key)));
    }
    const QString hoursPath = join(path, QStringLiteral("hourCounts"));
    auto hours = base::json::getArray(json, "hourCounts");
    if (!hours)
        fail(hoursPath, hours.error());
    day.hourCounts.clear();
    day.hourCounts.reserve(hours->size());
    for (std::size_t i = 0; i < hours->size(); ++i) {
        auto count = base::json::asInt((*hours)[i]);
        if (!count)
            fail(hoursPath + QStringLiteral("[%1]").arg(i), count.error());
        day.hourCounts.push_back(*count);
    }
    return day;
}

Totals decodeTotals(const Json& json, const QString& path)
{
    Totals totals;
    totals.wordsWritten = readInt(json, path, "wordsWritten");
    totals.charsInserted = readInt(json, path, "charsInserted");
    totals.keystrokesSaved = readInt(json, path, "keystrokesSaved");
    totals.acceptCount = readInt(json, path, "acceptCount");
    totals.typeThroughChars = readInt(json, path, "typeThroughChars");
    totals.typeThroughWords = readInt(json, path, "typeThroughWords");
    totals.firstActiveDay = readOptionalString(json, path, "firstActiveDay");
    totals.peakDayKey = readOptionalString(json, path, "peakDayKey");
    totals.peakDayWords = readInt(json, path, "peakDayWords");
    return totals;
}

Json encodeApp(const AppBucket& app)
{
    return Json{{"appName", app.appName.toStdString()},
                {"wordsWritten", app.wordsWritten},
                {"charsInserted", app.charsInserted},
                {"keystrokesSaved", app.keystrokesSaved},
                {"acceptCount", app.acceptCount},
                {"fullAcceptCount", app.fullAcceptCount},
                {"wordAcceptCount", app.wordAcceptCount},
                {"typeThroughChars", app.typeThroughChars},
                {"typeThroughWords", app.typeThroughWords},
                {"dismissCount", app.dismissCount}};
}

} // namespace

QByteArray encode(const UsageInsights& ledger)
{
    Json days = Json::object();
    for (const auto& [dayKey, day] : ledger.days) {
        Json apps = Json::object();
        for (const auto& [appKey, app] : day.apps)
            apps[appKey.toStdString()] = encodeApp(app);
        days[dayKey.toStdString()] = Json{{"apps", std::move(apps)}, {"hourCounts", day.hourCounts}};
    }
    const Totals& t = ledger.lifetime;
    Json lifetime{{"wordsWritten", t.wordsWritten},       {"charsInserted", t.charsInserted},
                  {"keystrokesSaved", t.keystrokesSaved}, {"acceptCount", t.acceptCount},
                  {"typeThroughChars", t.typeThroughChars}, {"typeThroughWords", t.typeThroughWords},
                  {"peakDayWords", t.peakDayWords}};
    if (t.firstActiveDay)
        lifetime["firstActiveDay"] = t.firstActiveDay->toStdString();
    if (t.peakDayKey)
        lifetime["peakDayKey"] = t.peakDayKey->toStdString();
    const Json document{{"version", ledger.version}, {"days", std::move(days)}, {"lifetime", std::move(lifetime)}};
    return base::json::write(document, {.pretty = false});
}

base::Expected<UsageInsights, DecodeError> decode(const QByteArray& utf8)
{
    auto parsed = base::json::parse(utf8);
    if (!parsed)
        return unexpected(DecodeError{parsed.error().message});
    const Json& root = *parsed;
    try {
        if (!root.is_object())
            fail(QStringLiteral("document"), base::json::ReadError::wrongType);
        UsageInsights ledger;
        ledger.version = readInt(root, QString(), "version");
        const Json& days = readObject(root, QString(), "days");
        for (auto it = days.begin(); it != days.end(); ++it) {
            const QString key = keyText(it.key());
            ledger.days.insert_or_assign(key, decodeDay(it.value(), QStringLiteral("days.") + key));
        }
        ledger.lifetime = decodeTotals(readObject(root, QString(), "lifetime"), QStringLiteral("lifetime"));
        return ledger;
    } catch (const Failure& failure) {
        return unexpected(DecodeError{failure.message});
    }
}

} // namespace qb::core::UsageInsightsCodec
