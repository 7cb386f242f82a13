#pragma once
// Locale services from the POSIX locale environment and ICU.
//
// Preferred languages: the entries of LANGUAGE (a colon-separated priority list), then the locale
// that governs messages, which is the first set one of LC_ALL, LC_MESSAGES and LANG. Each value
// loses its encoding (".UTF-8") and modifier ("@euro"), "_" becomes "-", and "C"/"POSIX" are
// skipped; duplicates keep their first place.
// Regional setting: the locale that governs formats, the first set one of LC_ALL, LC_TIME and
// LANG, cleaned the same way but keeping "_" ("en_US").
// Current locale: ICU's default locale. Language names: ICU's English display names.
// The environment is read on every call through the lookup given at construction. Any thread.
#include "Platform/LocaleServices.h"

#include <functional>

namespace qb::platform {

class LinuxLocaleServices final : public LocaleServices {
public:
    // Reads one environment variable; none when unset.
    using EnvironmentLookup = std::function<std::optional<QString>(const char* name)>;

    // Defaults to the process environment.
    explicit LinuxLocaleServices(EnvironmentLookup environment = {});

    QStringList preferredLanguages() const override;
    std::optional<QString> regionalLocale() const override;
    QString currentLocaleIdentifier() const override;
    std::optional<QString> englishLanguageName(const QString& code) const override;

    // "de_DE.UTF-8@euro" → "de_DE"; none for empty, "C" and "POSIX" values.
    static std::optional<QString> cleanLocaleValue(const QString& value);

private:
    std::optional<QString> firstSet(std::initializer_list<const char*> names) const;
    EnvironmentLookup m_environment;
};

} // namespace qb::platform
