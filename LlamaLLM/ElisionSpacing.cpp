#include "LlamaLLM/ElisionSpacing.h"

#include "Base/text/Regex.h"

#include <algorithm>

namespace qb::llm::ElisionSpacing {

const QStringList& elisionLanguages()
{
    static const QStringList languages{QStringLiteral("fr"), QStringLiteral("it"), QStringLiteral("ca")};
    return languages;
}

const QStringList& elidedWords()
{
    static const QStringList words = QStringLiteral(
        "c d j l m n s t v qu jusqu lorsqu puisqu quoiqu quelqu presqu aujourd entr prud un dell all nell dall "
        "sull coll quell bell sant dott anch dov gl nessun ciascun tutt quest vent cent")
                                         .split(QLatin1Char(' '));
    return words;
}

const QString& elisionExpression()
{
    static const QString expression = [] {
        QStringList sorted = elidedWords();
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return QStringLiteral("(?<![\\p{L}'’])(") + sorted.join(QLatin1Char('|'))
               + QStringLiteral(")[ \\t]*(['’])[ \\t]*(?=\\p{L})");
    }();
    return expression;
}

bool isElisionLanguage(const std::optional<QString>& languageCode)
{
    if (!languageCode)
        return false;
    return elisionLanguages().contains(languageCode->left(2));
}

QString apply(const QString& text, const std::optional<QString>& languageCode)
{
    if (!isElisionLanguage(languageCode))
        return text;
    if (!text.contains(QLatin1Char('\'')) && !text.contains(QChar(0x2019)))
        return text;
    return qb::base::text::cachedRegex(elisionExpression(), qb::base::text::regexCaseInsensitive)
        .replaceAll(text, QStringLiteral("$1$2"));
}

} // namespace qb::llm::ElisionSpacing
