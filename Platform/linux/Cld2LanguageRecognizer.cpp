#include "Platform/linux/Cld2LanguageRecognizer.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <climits>

namespace qb::platform {

std::optional<QString> Cld2LanguageRecognizer::engineCode(const QString& cld2Code)
{
    if (cld2Code.isEmpty() || cld2Code == QLatin1String("un") || cld2Code.startsWith(QLatin1String("xx")))
        return std::nullopt;
    if (cld2Code == QLatin1String("no"))
        return QStringLiteral("nb");
    if (cld2Code == QLatin1String("iw"))
        return QStringLiteral("he");
    if (cld2Code == QLatin1String("jw"))
        return QStringLiteral("jv");
    return cld2Code;
}

double Cld2LanguageRecognizer::probability(int percent, bool reliable)
{
    const double share = std::clamp(percent, 0, 100) / 100.0;
    return reliable ? share : share * 0.5;
}

std::optional<LanguageHypothesis> Cld2LanguageRecognizer::dominantLanguage(const QString& text) const
{
    // QString → UTF-8 always yields valid UTF-8 (lone surrogates become U+FFFD), which is what
    // CLD2's unchecked entry point requires.
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || utf8.size() > INT_MAX)
        return std::nullopt;

    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language3[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent3[3] = {0, 0, 0};
    double normalizedScore3[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    const CLD2::Language summary = CLD2::ExtDetectLanguageSummary(
        utf8.constData(), static_cast<int>(utf8.size()), /*is_plain_text=*/true, &hints, /*flags=*/0,
        language3, percent3, normalizedScore3, /*resultchunkvector=*/nullptr, &textBytes, &reliable);

    const auto code = engineCode(QString::fromLatin1(CLD2::LanguageCode(summary)));
    if (!code)
        return std::nullopt;
    // The summary language is normally language3[0]; its share is the percentage CLD2 gave it.
    for (int i = 0; i < 3; ++i) {
        if (language3[i] == summary)
            return LanguageHypothesis{*code, probability(percent3[i], reliable)};
    }
    return std::nullopt;
}

} // namespace qb::platform
