#include "AutoCompleteCore/learning/LearningEligibility.h"

#include "AutoCompleteCore/accessibility/SecretShapeGate.h"
#include "AutoCompleteCore/learning/LearningText.h"
#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"

#include <QStringList>

#include <vector>

#include <unicode/uchar.h>

namespace qb::core {

namespace {

namespace lt = learningtext;
using base::text::graphemeList;

bool isWordCharacter(const QString& c)
{
    return lt::isLetter(c) || lt::isDigit(c) || c == QLatin1String("'") || c == QStringLiteral("\u2019") ||
           c == QLatin1String("-");
}

QString joinRange(const QStringList& chars, qsizetype start, qsizetype end)
{
    QString out;
    for (qsizetype i = start; i < end; ++i)
        out += chars[i];
    return out;
}

// Characters position -> index of the character where snapToWordEnd lands.
qsizetype snapIndex(const QStringList& chars, qsizetype n)
{
    qsizetype i = n;
    if (i <= 0 || i >= chars.size())
        return std::clamp<qsizetype>(i, 0, chars.size());
    if (!isWordCharacter(chars[i - 1]) || !isWordCharacter(chars[i]))
        return i;
    while (i < chars.size() && isWordCharacter(chars[i]))
        ++i;
    return i;
}

} // namespace

std::optional<QString> LearningEligibility::evaluate(const LearningFieldFacts& facts, const LearningAppGates& gates)
{
    if (gates.learningDisabled)
        return QStringLiteral("learning-off-for-app");
    if (gates.suggestionsSuppressed)
        return QStringLiteral("suggestions-off-for-app");
    if (facts.isSecure)
        return QStringLiteral("secure-field");
    if (facts.isHardSuppressed)
        return QStringLiteral("hard-suppressed-field");
    if (facts.isTerminal && !gates.terminalOptedIn)
        return QStringLiteral("terminal");
    if (facts.isLikelyCodeEditorSurface && !gates.editorOptedIn)
        return QStringLiteral("code-editor");
    if (facts.role && *facts.role == comboBoxRole)
        return QStringLiteral("combo-box");
    if (facts.isLikelyFormField)
        return QStringLiteral("form-field");
    if (facts.isLikelySearchField)
        return QStringLiteral("search-field");
    if (facts.isLikelyUtilityField)
        return QStringLiteral("utility-field");
    return std::nullopt;
}

qsizetype LearningEligibility::snapToWordEnd(const QString& text, qsizetype n)
{
    const QStringList chars = graphemeList(text);
    const qsizetype index = snapIndex(chars, n);
    qsizetype offset = 0;
    for (qsizetype i = 0; i < index; ++i)
        offset += chars[i].size();
    return offset;
}

std::optional<QString> LearningEligibility::addedText(const QString& focusText, const QString& finalText)
{
    if (focusText.isEmpty())
        return finalText;
    const QStringList f = graphemeList(focusText);
    const QStringList t = graphemeList(finalText);
    if (finalText.startsWith(focusText) && t.size() >= f.size() && joinRange(t, 0, f.size()) == focusText)
        return joinRange(t, snapIndex(t, f.size()), t.size());
    qsizetype p = 0;
    while (p < f.size() && p < t.size() && f[p] == t[p])
        ++p;
    qsizetype s = 0;
    while (s < f.size() && s < t.size() && f[f.size() - 1 - s] == t[t.size() - 1 - s])
        ++s;
    const qsizetype removed = f.size() - p - s;
    if (removed > 0 && removed >= f.size() / 4)
        return std::nullopt;
    const qsizetype end = t.size() - std::min(t.size() - p, s);
    qsizetype start = snapIndex(t, p);
    if (start > end)
        start = end;
    return joinRange(t, start, end);
}

QString LearningEligibility::keepLearnableSentences(const QString& text, const std::optional<QString>& language)
{
    const QStringList lines = lt::lines(text);

    // Each line's sentences, and the line without its secret-looking ones for the neighbouring-line
    // rule: a label and its value on two lines ("wifi password:" over the passphrase) are secret
    // only together, and both lines go.
    std::vector<QStringList> sentencesOf;
    QStringList withoutSecrets;
    for (const QString& line : lines) {
        QStringList sentences = PhraseMiner::sentences(line);
        QStringList harmless;
        for (const QString& sentence : sentences)
            if (!SecretShapeGate::looksLikeSecret(sentence))
                harmless << sentence;
        withoutSecrets << harmless.join(QLatin1Char(' '));
        sentencesOf.push_back(std::move(sentences));
    }
    const std::vector<bool> paired = SecretShapeGate::secretLinePairs(withoutSecrets);

    bool droppedAny = false;
    QStringList output;
    for (std::size_t i = 0; i < sentencesOf.size(); ++i) {
        if (paired[i]) {
            droppedAny = true;
            output << QString();
            continue;
        }
        QStringList group;
        for (const QString& sentence : sentencesOf[i]) {
            const bool drop =
                SecretShapeGate::looksLikeSecret(sentence) || !PhraseMiner::isMineable(sentence, language);
            if (!drop) {
                group << sentence;
                continue;
            }
            droppedAny = true;
            if (!group.isEmpty()) {
                output << group.join(QLatin1Char(' '));
                group.clear();
            }
        }
        output << group.join(QLatin1Char(' '));
    }
    return droppedAny ? output.join(QLatin1Char('\n')) : text;
}

std::optional<QString> LearningEligibility::learnableText(const QString& text, const std::optional<QString>& language)
{
    const QString kept = keepLearnableSentences(text, language);
    const QString trimmed = base::text::trimmed(kept);
    if (base::text::graphemeCount(trimmed) < minimumLearnableLength || !looksLikeNaturalText(trimmed))
        return std::nullopt;
    return kept;
}

bool LearningEligibility::looksLikeNaturalText(const QString& text)
{
    if (text.isEmpty())
        return false;
    qsizetype letters = 0, wordScalars = 0, punctuation = 0, symbols = 0, junk = 0;
    for (char32_t c : text.toUcs4()) {
        const auto u = static_cast<UChar32>(c);
        const auto type = static_cast<UCharCategory>(u_charType(u));
        if (u == 0xFFFC || u == 0xFFFD || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR) {
            ++junk;
        } else if (u_isUAlphabetic(u)) {
            ++letters;
            ++wordScalars;
        } else if (u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            ++wordScalars;
        } else if (u_isUWhiteSpace(u) || type == U_NON_SPACING_MARK) {
        } else if (type == U_CONNECTOR_PUNCTUATION || type == U_DASH_PUNCTUATION || type == U_START_PUNCTUATION ||
                   type == U_END_PUNCTUATION || type == U_INITIAL_PUNCTUATION || type == U_FINAL_PUNCTUATION ||
                   type == U_OTHER_PUNCTUATION) {
            ++punctuation;
        } else {
            ++symbols;
        }
    }
    return letters >= 4 && 2 * wordScalars >= punctuation + 2 * symbols && wordScalars >= 5 * junk;
}

} // namespace qb::core
