#include "Base/defaults/UserDefaults.h"

#include "Base/io/FileOps.h"
#include "Base/io/Json.h"
#include "Base/io/Paths.h"
#include "Base/log/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qb::base {

namespace {

using json::Json;

bool isInteger(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// Lists and maps a stored value may nest: the file's root object takes one of the levels the
// JSON reader accepts, so everything stored reads back.
constexpr int kValueNesting = json::kMaxNestingDepth - 1;

// Brings a written value into the stored kinds; an invalid result means "not storable", which
// includes lists and maps nested deeper than `room` levels.
QVariant normalized(const QVariant& value, int room = kValueNesting)
{
    if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::QString)
        return value;
    if (isInteger(value))
        return QVariant(value.toLongLong());
    if (isFloating(value))
        return QVariant(value.toDouble());
    const bool container = value.typeId() == QMetaType::QStringList
                           || value.typeId() == QMetaType::QVariantList
                           || value.typeId() == QMetaType::QVariantMap;
    if (container && room < 1)
        return {};
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString& s : value.toStringList())
            list.append(s);
        return list;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            QVariant n = normalized(element, room - 1);
            if (!n.isValid())
                return {};
            list.append(n);
        }
        return list;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) {
            QVariant n = normalized(it.value(), room - 1);
            if (!n.isValid())
                return {};
            map.insert(it.key(), n);
        }
        return map;
    }
    return {};
}

Json toJson(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Json(v.toBool());
    case QMetaType::LongLong:
        return Json(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::Double:
        return Json(v.toDouble());
    case QMetaType::QString:
        return json::toJson(v.toString());
    case QMetaType::QVariantList: {
        Json array = Json::array();
        for (const QVariant& element : v.toList())
            array.push_back(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = toJson(it.value());
        return object;
    }
    default:
        return Json();
    }
}

// The stored kind of a JSON value; null (and anything unknown) gives an invalid QVariant. The
// recursion is bounded by the reader's nesting limit.
QVariant fromJson(const Json& j)
{
    if (j.is_boolean())
        return QVariant(j.get<bool>());
    if (j.is_number_integer() || j.is_number_unsigned()) {
        if (auto i = json::asInt(j))
            return QVariant(static_cast<qint64>(*i));
        return QVariant(j.get<double>()); // an unsigned value beyond int64 keeps its magnitude
    }
    if (j.is_number_float())
        return QVariant(j.get<double>());
    if (j.is_string())
        return QVariant(*json::asString(j));
    if (j.is_array()) {
        QVariantList list;
        for (const Json& element : j) {
            QVariant v = fromJson(element);
            if (v.isValid())
                list.append(v);
        }
        return list;
    }
    if (j.is_object()) {
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it) {
            QVariant v = fromJson(it.value());
            if (v.isValid())
                map.insert(QString::fromStdString(it.key()), v);
        }
        return map;
    }
    return {};
}

// The leading part of `text` that a C-style number reader accepts, after white space.
QString leadingNumber(const QString& text, bool allowFraction)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    const qsizetype digitsStart = i;
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128)
        ++i;
    qsizetype digits = i - digitsStart;
    if (allowFraction) {
        if (i < text.size() && text.at(i) == u'.') {
            ++i;
            const qsizetype fractionStart = i;
            while (i < text.size() && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9')
                ++i;
            digits += i - fractionStart;
        }
        if (digits > 0 && i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
            qsizetype j = i + 1;
            if (j < text.size() && (text.at(j) == u'+' || text.at(j) == u'-'))
                ++j;
            const qsizetype expStart = j;
            while (j < text.size() && text.at(j).unicode() >= '0' && text.at(j).unicode() <= '9')
                ++j;
            if (j > expStart)
                i = j;
        }
    }
    if (digits == 0)
        return {};
    return text.mid(start, i - start);
}

bool stringIsTrue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const char16_t c = text.at(i).unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

qint64 saturatingInteger(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d); // truncates toward zero
}

} // namespace

struct UserDefaults::Listeners {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<std::function<void(const QString&)>>> byId;
};

UserDefaults::UserDefaults() : m_listeners(std::make_shared<Listeners>()) {}

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath)), m_listeners(std::make_shared<Listeners>())
{
    m_damagedFile.emplace(*m_filePath);
    if (!QFileInfo::exists(*m_filePath) && !QFileInfo(*m_filePath).isSymLink())
        return;
    QString problem;
    auto bytes = io::readFile(*m_filePath, kMaxFileBytes);
    if (!bytes && io::isPermissionError(bytes.error())) {
        m_damagedFile->keepUnreadable();
        m_fileUnreadable = true;
        Logger::warn(QStringLiteral("User defaults: %1 cannot be read (%2); it is kept and not written over; "
                                    "running on defaults for this session")
                         .arg(*m_filePath, bytes.error().message));
        return;
    }
    if (!bytes) {
        problem = bytes.error().code == EFBIG ? QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes)
                                              : bytes.error().message;
    } else if (auto parsed = json::parse(*bytes); !parsed) {
        problem = parsed.error().message;
    } else if (!parsed->is_object()) {
        problem = QStringLiteral("its root is not an object");
    } else {
        m_stored = fromJson(*parsed).toMap();
        return;
    }
    const auto setAside = m_damagedFile->setAside();
    Logger::warn(QStringLiteral("User defaults: %1 is damaged (%2); %3")
                     .arg(*m_filePath, problem,
                          setAside ? QStringLiteral("set it aside as %1; starting empty")
                                         .arg(QFileInfo(io::damagedFileBackupPath(*m_filePath)).fileName())
                                   : QStringLiteral("could not set it aside (%1), so it is kept and not written over; "
                                                    "running on defaults for this session")
                                         .arg(setAside.error().message)));
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardFilePath()
{
    return io::configRoot() + QStringLiteral("/defaults.json");
}

void UserDefaults::registerDefaults(const QVariantMap& values)
{
    std::lock_guard lock(m_mutex);
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVariant n = normalized(it.value());
        if (n.isValid())
            m_registered.insert(it.key(), n);
    }
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_stored.constFind(key);
    if (it != m_stored.constEnd())
        return *it;
    return m_registered.value(key);
}

QVariant UserDefaults::storedObject(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_stored.value(key);
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong() != 0;
    if (v.typeId() == QMetaType::Double)
        return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString)
        return stringIsTrue(v.toString());
    return false;
}

qint64 UserDefaults::integerValue(const QString& key) const
{
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
        return saturatingInteger(v.toDouble());
    case QMetaType::QString: {
        const QString number = leadingNumber(v.toString(), false);
        if (number.isEmpty())
            return 0;
        bool ok = false;
        const qint64 i = number.toLongLong(&ok);
        if (ok)
            return i;
        return number.startsWith(u'-') ? std::numeric_limits<qint64>::min()
                                       : std::numeric_limits<qint64>::max();
    }
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::LongLong:
        return static_cast<double>(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::QString: {
        const QString number = leadingNumber(v.toString(), true);
        return number.isEmpty() ? 0.0 : number.toDouble();
    }
    default:
        return 0.0;
    }
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& element : v.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    QVariant n = normalized(value);
    if (!n.isValid()) {
        Logger::warn(QStringLiteral("User defaults: refused a value of type %1 for %2")
                         .arg(QString::fromLatin1(value.typeName()), key));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stored.insert(key, n);
    }
    persist();
    notify(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        std::lock_guard lock(m_mutex);
        m_stored.remove(key);
    }
    persist();
    notify(key);
}

void UserDefaults::persist()
{
    if (!m_filePath)
        return;
    // The content is taken under the file lock, so the file always ends with the newest state
    // whatever order concurrent writers reach this point in.
    std::lock_guard fileLock(m_fileMutex);
    QByteArray bytes;
    {
        std::lock_guard lock(m_mutex);
        bytes = json::write(toJson(QVariant(m_stored)));
    }
    const auto setProblem = [this](std::optional<QString> problem) {
        std::lock_guard lock(m_mutex);
        m_saveProblem = std::move(problem);
    };
    if (auto clear = m_damagedFile->clearForWrite(); !clear) {
        if (!std::exchange(m_refusalLogged, true))
            Logger::warn(QStringLiteral("User defaults: not saved: the damaged %1 still cannot be set aside (%2); "
                                        "changes last for this session only")
                             .arg(*m_filePath, clear.error().message));
        setProblem(QStringLiteral("%1 is damaged and cannot be set aside").arg(*m_filePath));
        return;
    }
    // A file its owner made read-only is a choice the rename would overrule: it is kept.
    if (const auto protection = io::writeProtection(*m_filePath)) {
        const QString problem = QStringLiteral("%1 is kept as it is: %2").arg(*m_filePath, *protection);
        if (!std::exchange(m_refusalLogged, true))
            Logger::warn(QStringLiteral("User defaults: not saved: %1; changes last for this session only").arg(problem));
        setProblem(problem);
        return;
    }
    m_refusalLogged = false;
    const QString folder = QFileInfo(*m_filePath).absolutePath();
    auto made = io::ensureDirectory(folder);
    if (!made) {
        Logger::warn(QStringLiteral("User defaults: could not save: %1").arg(made.error().message));
        setProblem(QStringLiteral("could not save: ") + made.error().message);
        return;
    }
    auto written = io::atomicWrite(*m_filePath, bytes, 0600);
    if (!written) {
        Logger::warn(QStringLiteral("User defaults: could not save: %1").arg(written.error().message));
        setProblem(QStringLiteral("could not save: ") + written.error().message);
        return;
    }
    setProblem(std::nullopt);
}

std::optional<QString> UserDefaults::saveProblem() const
{
    std::lock_guard lock(m_mutex);
    return m_saveProblem;
}

void UserDefaults::notify(const QString& key)
{
    std::vector<std::shared_ptr<std::function<void(const QString&)>>> listeners;
    {
        std::lock_guard lock(m_listeners->mutex);
        for (const auto& [id, fn] : m_listeners->byId)
            listeners.push_back(fn);
    }
    for (const auto& fn : listeners)
        (*fn)(key);
}

Subscription UserDefaults::observeChanges(std::function<void(const QString& key)> listener)
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_listeners->mutex);
        id = m_listeners->nextId++;
        m_listeners->byId.emplace(id, std::make_shared<std::function<void(const QString&)>>(std::move(listener)));
    }
    std::weak_ptr<Listeners> weak = m_listeners;
    return Subscription([weak, id] {
        if (auto listeners = weak.lock()) {
            std::lock_guard lock(listeners->mutex);
            listeners->byId.erase(id);
        }
    });
}

} // namespace qb::base
