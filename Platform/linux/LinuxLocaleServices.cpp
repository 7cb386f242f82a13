#include "Platform/linux/LinuxLocaleServices.h"

#include <QByteArray>

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <cstdlib>

namespace qb::platform {

namespace {

std::optional<QString> processEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return QString::fromLocal8Bit(value);
}

} // namespace

LinuxLocaleServices::LinuxLocaleServices(EnvironmentLookup environment)
    : m_environment(environment ? std::move(environment) : EnvironmentLookup(processEnvironment))
{
}

std::optional<QString> LinuxLocaleServices::cleanLocaleValue(const QString& value)
{
    QString v = value.trimmed();
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('.') || v[i] == QLatin1Char('@')) {
            v.truncate(i);
            break;
        }
    }
    if (v.isEmpty() || v == QLatin1String("C") || v == QLatin1String("POSIX"))
        return std::nullopt;
    return v;
}

std::optional<QString> LinuxLocaleServices::firstSet(std::initializer_list<const char*> names) const
{
    // An empty variable counts as unset, as the C library treats it.
    for (const char* name : names) {
        const auto value = m_environment(name);
        if (value && !value->isEmpty())
            return value;
    }
    return std::nullopt;
}

QStringList LinuxLocaleServices::preferredLanguages() const
{
    QStringList result;
    auto add = [&result](const QString& raw) {
        if (auto cleaned = cleanLocaleValue(raw)) {
            cleaned->replace(QLatin1Char('_'), QLatin1Char('-'));
            if (!result.contains(*cleaned))
                result.append(*cleaned);
        }
    };
    if (const auto list = m_environment("LANGUAGE")) {
        for (const QString& entry : list->split(QLatin1Char(':'), Qt::SkipEmptyParts))
            add(entry);
    }
    if (const auto messages = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"}))
        add(*messages);
    return result;
}

std::optional<QString> LinuxLocaleServices::regionalLocale() const
{
    const auto formats = firstSet({"LC_ALL", "LC_TIME", "LANG"});
    return formats ? cleanLocaleValue(*formats) : std::nullopt;
}

QString LinuxLocaleServices::currentLocaleIdentifier() const
{
    const char* name = icu::Locale::getDefault().getName();
    const QString id = name ? QString::fromLatin1(name) : QString();
    return id.isEmpty() ? QStringLiteral("en_US_POSIX") : id;
}

std::optional<QString> LinuxLocaleServices::englishLanguageName(const QString& code) const
{
    QString id = code.trimmed();
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (id.isEmpty())
        return std::nullopt;
    const QByteArray locale = id.toLatin1();
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(locale.constData(), "en", buffer, 128, &status);
    // ICU answers an unknown code with the code itself and a "used default" warning; that is no
    // name.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > 128)
        return std::nullopt;
    const QString name = QString(reinterpret_cast<const QChar*>(buffer), length);
    const QString language = id.section(QLatin1Char('_'), 0, 0);
    if (name.trimmed().isEmpty() || name.compare(language, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return name;
}

} // namespace qb::platform
