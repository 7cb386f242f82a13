// The JSON form of snapshots and nodes.
#include "AutoCompleteCore/context/ContextSnapshot.h"

#include "Base/io/Json.h"

namespace qb::core {

namespace js = base::json;
using js::Json;

namespace {

struct Bad {
    QString message;
};

[[noreturn]] void bad(const char* key)
{
    throw Bad{QStringLiteral("\"%1\" is missing or of the wrong type").arg(QString::fromLatin1(key))};
}

bool absent(const Json& o, const char* key)
{
    return !js::hasMember(o, key) || js::isNullMember(o, key);
}

QString str(const Json& o, const char* key)
{
    const auto v = js::getString(o, key);
    if (!v)
        bad(key);
    return *v;
}

std::int64_t integer(const Json& o, const char* key)
{
    const auto v = js::getInt(o, key);
    if (!v)
        bad(key);
    return *v;
}

std::optional<QString> optStr(const Json& o, const char* key)
{
    return absent(o, key) ? std::nullopt : std::optional<QString>(str(o, key));
}

const Json& object(const Json& o, const char* key)
{
    if (!js::hasMember(o, key) || !o.at(key).is_object())
        bad(key);
    return o.at(key);
}

void putOpt(Json& o, const char* key, const std::optional<QString>& v)
{
    if (v)
        o[key] = js::toJson(*v);
}

Json metadataJson(const ContextNodeMetadata& m)
{
    Json o{{"appName", js::toJson(m.appName)}, {"pid", m.pid}, {"capturedAtEpochMs", m.capturedAtEpochMs}};
    putOpt(o, "bundleID", m.bundleID);
    putOpt(o, "windowTitle", m.windowTitle);
    return o;
}

ContextNodeMetadata readMetadata(const Json& o)
{
    const std::int64_t pid = integer(o, "pid");
    if (pid < INT32_MIN || pid > INT32_MAX)
        bad("pid");
    return {str(o, "appName"), optStr(o, "bundleID"), std::int32_t(pid), optStr(o, "windowTitle"), integer(o, "capturedAtEpochMs")};
}

Json nodeJson(const ContextNode& n)
{
    Json candidates = Json::object();
    putOpt(candidates, "axValue", n.textCandidates.axValue);
    putOpt(candidates, "axTitle", n.textCandidates.axTitle);
    putOpt(candidates, "axDescription", n.textCandidates.axDescription);
    Json o{{"id", js::toJson(n.id)}, {"role", js::toJson(n.role)}, {"depth", n.depth},
           {"textCandidates", candidates}, {"metadata", metadataJson(n.metadata)}};
    putOpt(o, "parentID", n.parentID);
    putOpt(o, "subrole", n.subrole);
    putOpt(o, "chosenText", n.chosenText);
    if (n.bounds)
        o["bounds"] = Json::array({Json::array({n.bounds->x(), n.bounds->y()}), Json::array({n.bounds->width(), n.bounds->height()})});
    if (n.childCount)
        o["childCount"] = *n.childCount;
    return o;
}

double number(const Json& v)
{
    const auto d = js::asDouble(v);
    if (!d)
        bad("bounds");
    return *d;
}

ContextNode readNode(const Json& o)
{
    if (!o.is_object())
        bad("nodes");
    ContextNode n;
    n.id = str(o, "id");
    n.parentID = optStr(o, "parentID");
    n.role = str(o, "role");
    n.subrole = optStr(o, "subrole");
    n.depth = integer(o, "depth");
    const Json& c = object(o, "textCandidates");
    n.textCandidates = {optStr(c, "axValue"), optStr(c, "axTitle"), optStr(c, "axDescription")};
    n.chosenText = optStr(o, "chosenText");
    if (!absent(o, "bounds")) {
        const Json& b = o.at("bounds");
        if (!b.is_array() || b.size() != 2 || !b[0].is_array() || b[0].size() != 2 || !b[1].is_array() || b[1].size() != 2)
            bad("bounds");
        n.bounds = QRectF(number(b[0][0]), number(b[0][1]), number(b[1][0]), number(b[1][1]));
    }
    if (!absent(o, "childCount"))
        n.childCount = integer(o, "childCount");
    n.metadata = readMetadata(object(o, "metadata"));
    return n;
}

template <class T>
base::Expected<T, QString> parseWith(const QByteArray& utf8, T (*read)(const Json&))
{
    auto parsed = js::parse(utf8);
    if (!parsed)
        return base::unexpected(parsed.error().message);
    try {
        return read(*parsed);
    } catch (const Bad& b) {
        return base::unexpected(b.message);
    }
}

ContextSnapshot readSnapshot(const Json& o)
{
    if (!o.is_object())
        bad("snapshot");
    ContextSnapshot s;
    s.appName = str(o, "appName");
    s.bundleID = optStr(o, "bundleID");
    const std::int64_t pid = integer(o, "pid");
    if (pid < INT32_MIN || pid > INT32_MAX)
        bad("pid");
    s.pid = std::int32_t(pid);
    s.windowTitle = optStr(o, "windowTitle");
    s.extractedAtEpochMs = integer(o, "extractedAtEpochMs");
    s.extractionDurationMs = integer(o, "extractionDurationMs");
    s.elementCountVisited = integer(o, "elementCountVisited");
    if (!js::hasMember(o, "nodes") || !o.at("nodes").is_array())
        bad("nodes");
    for (const Json& n : o.at("nodes"))
        s.nodes.push_back(readNode(n));
    return s;
}

} // namespace

QByteArray ContextNode::toJson() const
{
    return js::write(nodeJson(*this));
}

base::Expected<ContextNode, QString> ContextNode::fromJson(const QByteArray& utf8)
{
    return parseWith<ContextNode>(utf8, &readNode);
}

QByteArray ContextSnapshot::toJson() const
{
    Json nodesJson = Json::array();
    for (const ContextNode& n : nodes)
        nodesJson.push_back(nodeJson(n));
    Json o{{"appName", js::toJson(appName)}, {"pid", pid}, {"extractedAtEpochMs", extractedAtEpochMs},
           {"extractionDurationMs", extractionDurationMs}, {"elementCountVisited", elementCountVisited}, {"nodes", nodesJson}};
    putOpt(o, "bundleID", bundleID);
    putOpt(o, "windowTitle", windowTitle);
    return js::write(o);
}

base::Expected<ContextSnapshot, QString> ContextSnapshot::fromJson(const QByteArray& utf8)
{
    return parseWith<ContextSnapshot>(utf8, &readSnapshot);
}

} // namespace qb::core
