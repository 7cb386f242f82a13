#pragma once
// The user's language and region settings and the English names of languages. Any thread.
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::platform {

class LocaleServices {
public:
    virtual ~LocaleServices() = default;
    // The user's preferred languages, most preferred first, as identifiers such as "en-GB" or
    // "de"; empty when the user has set none.
    virtual QStringList preferredLanguages() const = 0;
    // The regional-format setting ("en_US"), separate from the language list; none when unset.
    virtual std::optional<QString> regionalLocale() const = 0;
    // The identifier of the process's current locale ("en_US"); never empty.
    virtual QString currentLocaleIdentifier() const = 0;
    // The English name of a language code ("de" → "German", "pt" → "Portuguese"); none when the
    // code names no known language (an unknown code never comes back as a made-up name).
    virtual std::optional<QString> englishLanguageName(const QString& code) const = 0;
};

} // namespace qb::platform
