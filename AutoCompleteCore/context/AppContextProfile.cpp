// The context profile's strict JSON reader and its writer.
#include "AutoCompleteCore/context/AppContextProfile.h"

#include "Base/io/Json.h"

namespace qb::core {

namespace js = base::json;
using js::Json;

QString windowTitleModeText(WindowTitleMode)
{
    return QStringLiteral("chat-channel");
}

std::optional<WindowTitleMode> windowTitleModeFromText(const QString& text)
{
    if (text == QLatin1String("chat-channel"))
        return WindowTitleMode::chatChannel;
    return std::nullopt;
}

namespace {

// Reading stops at the first rule a document breaks; the message names the key.
struct Reject {
    QString message;
};

bool present(const Json& object, const char* key)
{
    return js::hasMember(object, key) && !js::isNullMember(object, key);
}

[[noreturn]] void reject(const char* key, const char* what)
{
    throw Reject{QStringLiteral("\"%1\" %2").arg(QString::fromLatin1(key), QString::fromLatin1(what))};
}

QString readString(const Json& object, const char* key)
{
    if (!present(object, key))
        reject(key, "is missing");
    const auto v = js::getString(object, key);
    if (!v)
        reject(key, "is not a string");
    return *v;
}

std::int64_t readInt(const Json& object, const char* key)
{
    const auto v = js::getInt(object, key);
    if (!v)
        reject(key, "is not an integer");
    return *v;
}

bool readBool(const Json& object, const char* key)
{
    const auto v = js::getBool(object, key);
    if (!v)
        reject(key, "is not a Boolean");
    return *v;
}

QStringList readStringList(const Json& object, const char* key)
{
    const auto array = js::getArray(object, key);
    if (!array)
        reject(key, "is not an array");
    QStringList out;
    for (const Json& item : *array) {
        const auto s = js::asString(item);
        if (!s)
            reject(key, "holds a value that is not a string");
        out << *s;
    }
    return out;
}

QStringList optionalList(const Json& object, const char* key)
{
    return present(object, key) ? readStringList(object, key) : QStringList{};
}

QStringList requiredList(const Json& object, const char* key)
{
    if (!present(object, key))
        reject(key, "is missing");
    return readStringList(object, key);
}

std::optional<std::int64_t> optionalInt(const Json& object, const char* key)
{
    return present(object, key) ? std::optional<std::int64_t>(readInt(object, key)) : std::nullopt;
}

const Json* group(const Json& object, const char* key)
{
    if (!present(object, key))
        return nullptr;
    const Json& g = object.at(key);
    if (!g.is_object())
        reject(key, "is not an object");
    return &g;
}

Json stringArray(const QStringList& list)
{
    Json a = Json::array();
    for (const QString& s : list)
        a.push_back(js::toJson(s));
    return a;
}

} // namespace

base::Expected<AppContextProfile, QString> AppContextProfile::fromJson(const QByteArray& utf8)
{
    auto parsed = js::parse(utf8);
    if (!parsed)
        return base::unexpected(parsed.error().message);
    const Json& root = *parsed;
    if (!root.is_object())
        return base::unexpected(QStringLiteral("the document is not a JSON object"));
    try {
        AppContextProfile p;
        p.id = readString(root, "id");
        p.displayName = readString(root, "displayName");
        p.version = optionalInt(root, "version").value_or(1);
        p.bundleIDs = optionalList(root, "bundleIDs");
        p.appNames = optionalList(root, "appNames");
        p.windowTitleKeywords = optionalList(root, "windowTitleKeywords");
        if (const Json* g = group(root, "selectors")) {
            p.selectors.includeRoles = requiredList(*g, "includeRoles");
            p.selectors.excludeRoles = requiredList(*g, "excludeRoles");
            p.selectors.minNodeDepth = optionalInt(*g, "minNodeDepth");
            p.selectors.maxNodeDepth = optionalInt(*g, "maxNodeDepth");
        }
        if (const Json* g = group(root, "filters")) {
            p.filters.uiChromeStrings = requiredList(*g, "uiChromeStrings");
            p.filters.dropRegexes = requiredList(*g, "dropRegexes");
            if (!present(*g, "minTextLength"))
                reject("minTextLength", "is missing");
            p.filters.minTextLength = readInt(*g, "minTextLength");
        }
        if (const Json* g = group(root, "normalizers")) {
            ProfileNormalizers& n = p.normalizers;
            if (present(*g, "collapseWhitespaceRuns"))
                n.collapseWhitespaceRuns = readBool(*g, "collapseWhitespaceRuns");
            if (present(*g, "collapseNewlinesMax"))
                n.collapseNewlinesMax = readInt(*g, "collapseNewlinesMax");
            if (present(*g, "stripZeroWidthChars"))
                n.stripZeroWidthChars = readBool(*g, "stripZeroWidthChars");
            if (present(*g, "dedupeAdjacentDuplicateLines"))
                n.dedupeAdjacentDuplicateLines = readBool(*g, "dedupeAdjacentDuplicateLines");
            if (present(*g, "stripChatNoise"))
                n.stripChatNoise = readBool(*g, "stripChatNoise");
        }
        if (const Json* g = group(root, "relevance")) {
            if (present(*g, "windowTitleMode")) {
                const auto mode = windowTitleModeFromText(readString(*g, "windowTitleMode"));
                if (!mode)
                    reject("windowTitleMode", "is not \"chat-channel\"");
                p.relevance.windowTitleMode = mode;
            }
            if (!present(*g, "mustContainWindowToken"))
                reject("mustContainWindowToken", "is missing");
            p.relevance.mustContainWindowToken = readBool(*g, "mustContainWindowToken");
            if (!present(*g, "fallbackToFirstNameForDM"))
                reject("fallbackToFirstNameForDM", "is missing");
            p.relevance.fallbackToFirstNameForDM = readBool(*g, "fallbackToFirstNameForDM");
        }
        if (const Json* g = group(root, "promptHints"))
            p.promptHints.maxWindowContextChars = optionalInt(*g, "maxWindowContextChars");
        return p;
    } catch (const Reject& r) {
        return base::unexpected(r.message);
    }
}

QByteArray AppContextProfile::toJson() const
{
    Json selectorsJson{{"includeRoles", stringArray(selectors.includeRoles)},
                       {"excludeRoles", stringArray(selectors.excludeRoles)}};
    if (selectors.minNodeDepth)
        selectorsJson["minNodeDepth"] = *selectors.minNodeDepth;
    if (selectors.maxNodeDepth)
        selectorsJson["maxNodeDepth"] = *selectors.maxNodeDepth;
    Json relevanceJson{{"mustContainWindowToken", relevance.mustContainWindowToken},
                       {"fallbackToFirstNameForDM", relevance.fallbackToFirstNameForDM}};
    if (relevance.windowTitleMode)
        relevanceJson["windowTitleMode"] = js::toJson(windowTitleModeText(*relevance.windowTitleMode));
    Json hints = Json::object();
    if (promptHints.maxWindowContextChars)
        hints["maxWindowContextChars"] = *promptHints.maxWindowContextChars;
    const Json root{
        {"id", js::toJson(id)},
        {"displayName", js::toJson(displayName)},
        {"version", version},
        {"bundleIDs", stringArray(bundleIDs)},
        {"appNames", stringArray(appNames)},
        {"windowTitleKeywords", stringArray(windowTitleKeywords)},
        {"selectors", selectorsJson},
        {"filters",
         Json{{"uiChromeStrings", stringArray(filters.uiChromeStrings)},
              {"dropRegexes", stringArray(filters.dropRegexes)},
              {"minTextLength", filters.minTextLength}}},
        {"normalizers",
         Json{{"collapseWhitespaceRuns", normalizers.collapseWhitespaceRuns},
              {"collapseNewlinesMax", normalizers.collapseNewlinesMax},
              {"stripZeroWidthChars", normalizers.stripZeroWidthChars},
              {"dedupeAdjacentDuplicateLines", normalizers.dedupeAdjacentDuplicateLines},
              {"stripChatNoise", normalizers.stripChatNoise}}},
        {"relevance", relevanceJson},
        {"promptHints", hints},
    };
    return js::write(root);
}

} // namespace qb::core
