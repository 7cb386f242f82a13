#pragma once
// The writer's language for one request: an explicit style setting beats a language detected in
// the writer's text, which beats the system language. Resolution never fails; the last source
// always yields a language. Any thread (the services it is given are used read-only).
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qb::platform {
class LanguageRecognizer;
class LocaleServices;
} // namespace qb::platform

namespace qb::llm {

struct ResolvedLanguage {
    // `explicit_` carries a trailing underscore only because `explicit` is a C++ keyword; its raw
    // value is "explicit".
    enum class Source { explicit_, detected, system };

    QString code;                     // lower-case base code ("en", "pt"); never empty
    std::optional<QString> regionCode; // "GB", "BR", "419"
    QString displayName;              // English, capitalized ("Portuguese")
    Source source = Source::system;

    bool operator==(const ResolvedLanguage&) const = default;

    // code + "_" + region when a non-empty region is present, else the code ("en_GB").
    QString localeIdentifier() const;
    // The spelling sentence of the English writer line.
    QString spellingInstruction() const;

    // An empty code becomes "en"; the display name comes from LanguageResolver::displayName.
    static ResolvedLanguage make(const QString& code, std::optional<QString> region, Source source,
                                 const platform::LocaleServices& locale);
};

// "explicit", "detected", "system".
QString sourceRawValue(ResolvedLanguage::Source source);

class LanguageResolver {
public:
    struct Option {
        QString code;
        QString label;
        bool operator==(const Option&) const = default;
    };

    // The setting value that means "follow the text".
    static inline const QString automaticCode = QStringLiteral("auto");
    // The 17 choices offered for a writing style, "auto" first.
    static const std::vector<Option>& options();

    // Both services must outlive the resolver.
    LanguageResolver(const platform::LanguageRecognizer& recognizer, const platform::LocaleServices& locale);

    // First sample (text before the cursor), second sample (window text), the explicit setting
    // (style language) and the system identifier (none: read from the locale services).
    ResolvedLanguage resolve(const std::optional<QString>& firstSample,
                             const std::optional<QString>& secondSample,
                             const std::optional<QString>& explicitSetting,
                             const std::optional<QString>& systemIdentifier = std::nullopt) const;

    // Base code of a sample recognised with probability 0.62 or more; none for samples under 12
    // characters after trimming. At most the first 1000 characters are examined.
    std::optional<QString> detectLanguageCode(const std::optional<QString>& sample) const;
    // The English name of a code's base language, capitalized; "English" for an empty code; the
    // base code itself when the language has no name.
    QString displayName(const QString& code) const;
    static QString displayNameFor(const QString& code, const platform::LocaleServices& locale);
    // The system identifier from the locale services' preferred languages, regional setting and
    // current locale.
    QString systemLocaleIdentifier() const;

    const platform::LocaleServices& localeServices() const { return m_locale; }

    // Pure helpers.
    static QString baseLanguageCode(const QString& identifier);
    static std::optional<QString> regionCode(const QString& identifier);
    static QString systemLocaleIdentifier(const QStringList& preferredLanguages,
                                          const std::optional<QString>& regionalLocale,
                                          const QString& currentLocaleIdentifier);
    // Trim; empty becomes "en-GB"; "_" becomes "-".
    static QString normalizedIdentifier(const QString& identifier);

private:
    const platform::LanguageRecognizer& m_recognizer;
    const platform::LocaleServices& m_locale;
};

} // namespace qb::llm
