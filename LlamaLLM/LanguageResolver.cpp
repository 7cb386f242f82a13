#include "LlamaLLM/LanguageResolver.h"

#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Platform/LanguageRecognizer.h"
#include "Platform/LocaleServices.h"

#include <algorithm>

namespace qb::llm {

namespace text = qb::base::text;

namespace {

constexpr qsizetype minimumSampleCharacters = 12;
constexpr qsizetype maximumSampleCharacters = 1000;
constexpr double minimumDetectionProbability = 0.62;

// Every whitespace-delimited word gets an upper-case first letter and lower-case other letters.
QString capitalized(const QString& s)
{
    QString out;
    bool wordStart = true;
    for (const QString& ch : text::graphemeList(s)) {
        if (text::isWhitespace(ch)) {
            out += ch;
            wordStart = true;
            continue;
        }
        out += wordStart ? text::uppercased(ch) : text::lowercased(ch);
        wordStart = false;
    }
    return out;
}

bool allLetters(const QStringList& chars)
{
    return std::all_of(chars.begin(), chars.end(), [](const QString& ch) { return text::isLetter(ch); });
}

bool isAsciiDigits(const QString& s)
{
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

QString sourceRawValue(ResolvedLanguage::Source source)
{
    switch (source) {
    case ResolvedLanguage::Source::explicit_: return QStringLiteral("explicit");
    case ResolvedLanguage::Source::detected: return QStringLiteral("detected");
    case ResolvedLanguage::Source::system: break;
    }
    return QStringLiteral("system");
}

QString ResolvedLanguage::localeIdentifier() const
{
    if (regionCode && !regionCode->isEmpty())
        return code + QLatin1Char('_') + *regionCode;
    return code;
}

QString ResolvedLanguage::spellingInstruction() const
{
    if (code == QLatin1String("en")) {
        if (regionCode && text::uppercased(*regionCode) == QLatin1String("US"))
            return QStringLiteral("Use American English spelling and punctuation.");
        return QStringLiteral("Use British English spelling (including -ise endings) and punctuation.");
    }
    return QStringLiteral("Use standard ") + displayName + QStringLiteral(" spelling and punctuation.");
}

ResolvedLanguage ResolvedLanguage::make(const QString& code, std::optional<QString> region, Source source,
                                        const platform::LocaleServices& locale)
{
    ResolvedLanguage language;
    language.code = code.isEmpty() ? QStringLiteral("en") : code;
    language.regionCode = std::move(region);
    language.displayName = LanguageResolver::displayNameFor(code, locale);
    language.source = source;
    return language;
}

const std::vector<LanguageResolver::Option>& LanguageResolver::options()
{
    static const std::vector<Option> list = [] {
        const char* rows[][2] = {
            {"auto", "Automatic"}, {"en", "English"}, {"ca", "Catalan"}, {"da", "Danish"},
            {"nl", "Dutch"}, {"fr", "French"}, {"de", "German"}, {"hi", "Hindi"},
            {"id", "Indonesian"}, {"it", "Italian"}, {"nb", "Norwegian"}, {"pl", "Polish"},
            {"pt-BR", "Portuguese (Brazil)"}, {"ru", "Russian"}, {"es", "Spanish"},
            {"sv", "Swedish"}, {"tr", "Turkish"},
        };
        std::vector<Option> v;
        for (const auto& row : rows)
            v.push_back({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
        return v;
    }();
    return list;
}

LanguageResolver::LanguageResolver(const platform::LanguageRecognizer& recognizer,
                                   const platform::LocaleServices& locale)
    : m_recognizer(recognizer), m_locale(locale)
{
}

QString LanguageResolver::normalizedIdentifier(const QString& identifier)
{
    QString s = text::trimmed(identifier);
    if (s.isEmpty())
        return QStringLiteral("en-GB");
    s.replace(QLatin1Char('_'), QLatin1Char('-'));
    return s;
}

QString LanguageResolver::baseLanguageCode(const QString& identifier)
{
    const QStringList pieces = identifier.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : text::lowercased(pieces.first());
}

std::optional<QString> LanguageResolver::regionCode(const QString& identifier)
{
    const QStringList pieces = identifier.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        const QStringList chars = text::graphemeList(piece);
        if (chars.size() == 2 && allLetters(chars))
            return text::uppercased(piece);
        if (piece.size() == 3 && isAsciiDigits(piece))
            return piece;
    }
    return std::nullopt;
}

QString LanguageResolver::systemLocaleIdentifier(const QStringList& preferredLanguages,
                                                 const std::optional<QString>& regionalLocale,
                                                 const QString& currentLocaleIdentifier)
{
    const QString first = preferredLanguages.isEmpty() ? QString() : text::trimmed(preferredLanguages.first());
    const QString regional = regionalLocale ? text::trimmed(*regionalLocale) : QString();
    if (!first.isEmpty()) {
        const QString firstNormalized = normalizedIdentifier(first);
        if (regionCode(firstNormalized))
            return first;
        if (!regional.isEmpty()
            && baseLanguageCode(normalizedIdentifier(regional)) == baseLanguageCode(firstNormalized))
            return regional;
        return first;
    }
    return regional.isEmpty() ? currentLocaleIdentifier : regional;
}

QString LanguageResolver::systemLocaleIdentifier() const
{
    return systemLocaleIdentifier(m_locale.preferredLanguages(), m_locale.regionalLocale(),
                                  m_locale.currentLocaleIdentifier());
}

std::optional<QString> LanguageResolver::detectLanguageCode(const std::optional<QString>& sample) const
{
    if (!sample)
        return std::nullopt;
    QString s = text::trimmed(*sample);
    const qsizetype count = text::graphemeCount(s);
    if (count < minimumSampleCharacters)
        return std::nullopt;
    if (count > maximumSampleCharacters)
        s = text::graphemePrefix(s, maximumSampleCharacters);
    const auto hypothesis = m_recognizer.dominantLanguage(s);
    if (!hypothesis || hypothesis->probability < minimumDetectionProbability)
        return std::nullopt;
    const QString base = baseLanguageCode(hypothesis->code);
    if (base.isEmpty())
        return std::nullopt;
    return base;
}

QString LanguageResolver::displayNameFor(const QString& code, const platform::LocaleServices& locale)
{
    const QString base = baseLanguageCode(code);
    if (base.isEmpty())
        return QStringLiteral("English");
    const auto name = locale.englishLanguageName(base);
    if (name && !text::trimmed(*name).isEmpty())
        return capitalized(*name);
    return base;
}

QString LanguageResolver::displayName(const QString& code) const
{
    return displayNameFor(code, m_locale);
}

ResolvedLanguage LanguageResolver::resolve(const std::optional<QString>& firstSample,
                                           const std::optional<QString>& secondSample,
                                           const std::optional<QString>& explicitSetting,
                                           const std::optional<QString>& systemIdentifier) const
{
    const QString system = systemIdentifier ? *systemIdentifier : systemLocaleIdentifier();
    const QString systemNormalized = normalizedIdentifier(system);
    const QString systemBase = baseLanguageCode(systemNormalized);

    // The "empty" and "auto" tests look at the setting as given: a setting of only spaces is
    // explicit and normalises to the default identifier.
    if (explicitSetting && !explicitSetting->isEmpty() && *explicitSetting != automaticCode) {
        const QString e = normalizedIdentifier(*explicitSetting);
        const QString code = baseLanguageCode(e);
        std::optional<QString> region = regionCode(e);
        if (!region && code == systemBase)
            region = regionCode(systemNormalized);
        return ResolvedLanguage::make(code, region, ResolvedLanguage::Source::explicit_, m_locale);
    }

    std::optional<QString> detected = detectLanguageCode(firstSample);
    if (!detected)
        detected = detectLanguageCode(secondSample);
    if (detected) {
        const std::optional<QString> region =
            *detected == systemBase ? regionCode(systemNormalized) : std::nullopt;
        return ResolvedLanguage::make(*detected, region, ResolvedLanguage::Source::detected, m_locale);
    }

    return ResolvedLanguage::make(systemBase, regionCode(systemNormalized), ResolvedLanguage::Source::system,
                                  m_locale);
}

} // namespace qb::llm
