#include "AutoCompleteCore/accessibility/SecretShapeGate.h"

#include "AutoCompleteCore/learning/PhraseMiner.h"
#include "Base/text/CharacterProperties.h"
#include "Base/text/Graphemes.h"
#include "Base/text/Regex.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace qb::core {

namespace {

using base::text::cachedRegex;
using base::text::firstScalar;
using base::text::graphemeCount;
using base::text::graphemeList;
using base::text::isLetter;
using base::text::isNumber;
using base::text::isWhitespace;
using base::text::lowercased;

const QStringList& coreWords()
{
    static const QStringList words = {
        QStringLiteral("password"), QStringLiteral("passphrase"), QStringLiteral("pass phrase"), QStringLiteral("pw"),
        QStringLiteral("pwd"), QStringLiteral("creds"), QStringLiteral("credentials"), QStringLiteral("seed phrase"),
        QStringLiteral("seed words"), QStringLiteral("recovery phrase"), QStringLiteral("recovery words"),
        QStringLiteral("recovery key"), QStringLiteral("backup phrase"), QStringLiteral("backup words"),
        QStringLiteral("mnemonic phrase"), QStringLiteral("passwort"), QStringLiteral("kennwort"),
        QStringLiteral("seed-phrase"), QStringLiteral("mot de passe"), QString::fromUtf8("phrase de récupération"),
        QString::fromUtf8("contraseña"), QStringLiteral("frase semilla"), QStringLiteral("senha"),
        QString::fromUtf8("frase de recuperação"), QStringLiteral("parola d'ordine"),
        QString::fromUtf8("parola d\u2019ordine"), QStringLiteral("wachtwoord"),
    };
    return words;
}

const QStringList& codeWords()
{
    static const QStringList words = {QStringLiteral("pin"), QStringLiteral("pin code"), QStringLiteral("passcode"),
                                      QStringLiteral("pass code"), QStringLiteral("security code")};
    return words;
}

const QStringList& keyWords()
{
    static const QStringList words = {QStringLiteral("private key"), QStringLiteral("secret key"),
                                      QStringLiteral("mnemonic"), QStringLiteral("clave")};
    return words;
}

const QString kWeakWord = QStringLiteral("pass");

// Compared case-sensitively at the start of a token.
const QStringList& vendorTokenPrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("sk-"),                                                          // OpenAI-style secret keys
        QStringLiteral("sk_live_"), QStringLiteral("pk_live_"), QStringLiteral("rk_live_"), // Stripe live keys
        QStringLiteral("ghp_"), QStringLiteral("gho_"), QStringLiteral("ghu_"), QStringLiteral("ghs_"),
        QStringLiteral("github_pat_"),                                                  // GitHub tokens
        QStringLiteral("xoxb-"), QStringLiteral("xoxp-"), QStringLiteral("xoxa-"), QStringLiteral("xoxs-"), // Slack
        QStringLiteral("glpat-"),                                                       // GitLab
        QStringLiteral("hf_"),                                                          // Hugging Face
        QStringLiteral("npm_"),                                                         // npm
        QStringLiteral("AKIA"), QStringLiteral("ASIA"),                                 // AWS access key ids
        QStringLiteral("AIza"),                                                         // Google API keys
        QStringLiteral("ya29."),                                                        // Google OAuth access tokens
    };
    return prefixes;
}

const QSet<QString>& valueStopWords()
{
    static const QSet<QString> set = [] {
        const QString listed = QString::fromUtf16(
        u"the,a,an,in,on,at,by,for,with,from,into,about,of,to,over,under,after,before,during,until,since,"
        u"than,as,and,or,but,so,if,because,while,i,you,we,they,he,she,it,me,my,your,our,their,us,them,"
        u"this,that,these,those,what,which,who,whose,where,when,why,how,there,here,not,no,never,none,"
        u"neither,nor,be,see,two,three,four,five,six,seven,eight,nine,ten,twelve,sixteen,twenty,stored,"
        u"saved,kept,reset,changed,updated,displayed,shown,hidden,required,needed,wrong,incorrect,invalid,"
        u"valid,expired,missing,empty,optional,mandatory,encrypted,hashed,protected,managed,set,unset,"
        u"still,now,also,being,going,used,only,always,too,fine,ok,okay,case-sensitive,temporary,unknown,"
        u"known,gone,lost,safe,secure,unsafe,insecure,public,private,shared,long,short,longer,shorter,"
        u"strong,weak,good,bad,easy,hard,easier,harder,new,old,different,same,already,currently,probably,"
        u"definitely,really,just,very,either,both,all,usually,often,sometimes,one,something,nothing,"
        u"anything,everything,someone,somewhere,whatever,important,sent,written,printed,typed,entered,"
        u"checked,verified,confirmed,accepted,rejected,blocked,locked,unlocked,enabled,disabled,memorable,"
        u"generated,compromised,ready,loaded,derived,rotated,renewed,expire,expires,match,stuck,broken,"
        u"due,up,down,out,off,back,in-app,per,eleven,thirteen,fourteen,fifteen,seventeen,eighteen,"
        u"nineteen,thirty,forty,fifty,sixty,seventy,eighty,ninety,hundred,thousand,zero,leaked,exposed,"
        u"visible,hardcoded,hard-coded,unchanged,blank,ancient,finally,documented,held,injected,split,"
        u"bent,loose,mailed,emailed,texted,posted,bypassed,randomly,yours,mine,ours,theirs,working,done,"
        u"dead,live,active,inactive,cached,rotate,auto-generate,auto-generated,read-only,tbd,tba,n/a,ask,"
        u"check,it's,that's,there's,here's,isn't,what's,please,between,separately,pending,redacted,"
        u"removed,gespeichert,falsch,richtig,abgelaufen,ungültig,gleich,geheim,sicher,unsicher,neu,alt,"
        u"leer,noch,wieder,im,zu,trop,faux,fausse,incorrect,incorrecte,expiré,expirée,stocké,stockée,"
        u"enregistré,enregistrée,vide,obligatoire,requis,identique,même,incorrecta,incorrecto,demasiado,"
        u"caducada,caducado,guardada,guardado,misma,mismo,segura,seguro,vacía,vacío,obligatoria,válida,"
        u"inválida,nueva,nuevo,muy,errada,errado,expirada,expirado,mesma,mesmo,vazia,obrigatória,nova,"
        u"novo,sbagliata,sbagliato,scaduta,scaduto,troppo,salvata,salvato,stessa,stesso,sicura,vuota,"
        u"obbligatoria,valida,nuova,nuovo,corretta,hetzelfde,verkeerd,fout,verlopen,opgeslagen,leeg,"
        u"veilig,te,nieuw,oud,vereist,als,");
        QSet<QString> s;
        for (const QString& w : listed.split(QLatin1Char(','), Qt::SkipEmptyParts))
            s.insert(w);
        for (const QString& w : PhraseMiner::allFunctionWords())
            s.insert(w);
        return s;
    }();
    return set;
}

bool inSet(char16_t c, const char16_t* set)
{
    for (; *set; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

const char16_t kValueTrailing[] = u".,;:!?)\u00BB\u201D\"'";
const char16_t kTokenTrailing[] = u".,;:!?)\u00BB\u201D\"'`*]>";
const char16_t kTokenLeading[] = u"([\"'`*\u00AB\u201C\u2018<";
const char16_t kCardSeparators[] = u" -.";

bool allNumbers(const QStringList& chars)
{
    return !chars.isEmpty() && std::all_of(chars.begin(), chars.end(), [](const QString& c) { return isNumber(c); });
}

bool allLetters(const QStringList& chars)
{
    return !chars.isEmpty() && std::all_of(chars.begin(), chars.end(), [](const QString& c) { return isLetter(c); });
}

qsizetype numberCount(const QStringList& chars)
{
    return std::count_if(chars.begin(), chars.end(), [](const QString& c) { return isNumber(c); });
}

// The decimal value of a run of number characters; absent when one has no digit value or the
// value does not fit an int (a token may carry any number of digits).
std::optional<int> decimalValue(const QStringList& chars)
{
    int value = 0;
    for (const QString& c : chars) {
        const int d = QChar::digitValue(firstScalar(c));
        if (d < 0 || value > (std::numeric_limits<int>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

const QString& statementPattern()
{
    static const QString p = QStringLiteral("\\b(") + SecretShapeGate::credentialAlternation() +
                             QString::fromUtf8(")(?:\\s+(is|was|ist|est|es|é|è|equals)\\b\\s*:?|\\s*([:=]|[—–]|\\s-\\s))"
                                               "\\s*(\\S+)(?:\\s+(\\S+))?");
    return p;
}

const QString& settingPattern()
{
    static const QString p =
        QStringLiteral("\\b(?:set|setze|setzen|stel|zet|mets|mettez|pon|ponga|define|defina|imposta)\\s+"
                       "(?:(?:the|my|your|our|their|his|her|a|new|das|dein|mein|le|mon|ton|la|mi|tu|o|il|het|je|mijn)"
                       "\\s+)*(") +
        SecretShapeGate::credentialAlternation() + QString::fromUtf8(")\\s+(?:to|auf|à|a|en|op|su)\\s+(\\S+)(?:\\s+(\\S+))?");
    return p;
}

const QString& usagePattern()
{
    static const QString p =
        QStringLiteral("\\buse\\s+(\\S+(?:\\s+\\S+){0,5}?)\\s+as\\s+(?:(?:the|my|your|our|their|his|her|a)\\s+)*(") +
        SecretShapeGate::credentialAlternation() +
        QStringLiteral(")\\b(?!\\s+(?:manager|field|hint|policy|prompt|reset|screen|page|form|input|box))");
    return p;
}

const QString kShapeExclusion = QStringLiteral(
    "^(?:\\d{4}-\\d{2}-\\d{2}|\\d{1,2}[./]\\d{1,2}[./]\\d{2,4}|v?\\d+(?:\\.\\d+){1,3}(?:-[a-z]+\\d*)?|"
    "[$€£]?\\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?%?|\\d+(?:\\.\\d+)?%)$");

bool groupMatched(const base::text::RegexMatch& m, int g)
{
    return g < static_cast<int>(m.groups.size()) && m.groups[g].first >= 0;
}

QString group(const base::text::RegexMatch& m, int g, const QString& text)
{
    return lowercased(m.captured(g, text));
}

bool passSeparatorAccepted(const base::text::RegexMatch& m)
{
    if (!groupMatched(m, 3))
        return false;
    const QString sep = m.text.mid(m.groups[3].first - m.start, m.groups[3].second - m.groups[3].first);
    if (sep == QLatin1String("="))
        return true;
    static const char16_t dashes[] = u"\u2014\u2013-";
    if (std::none_of(sep.begin(), sep.end(), [](QChar c) { return inSet(c.unicode(), dashes); }))
        return false;
    if (m.groups[1].second < m.groups[3].first)
        return true;
    return !sep.isEmpty() && isWhitespace(QString(sep.front()));
}

QString rejoinedWord(const QString& word)
{
    return SecretShapeGate::splitWords(word).join(QLatin1Char(' '));
}

bool notStopValue(const QString& raw)
{
    const QString v = SecretShapeGate::stripTrailingPunctuation(raw);
    return !v.isEmpty() && !valueStopWords().contains(v);
}

[[maybe_unused]] const bool kRegexesDeclared = base::text::declareRegexes([] {
    cachedRegex(kShapeExclusion, base::text::regexCaseInsensitive);
    cachedRegex(statementPattern(), base::text::regexCaseInsensitive);
    cachedRegex(settingPattern(), base::text::regexCaseInsensitive);
    cachedRegex(usagePattern(), base::text::regexCaseInsensitive);
});

} // namespace

const QString& SecretShapeGate::credentialAlternation()
{
    static const QString alternation = [] {
        QStringList words = coreWords();
        QStringList codes = codeWords();
        QStringList keys = keyWords();
        std::sort(codes.begin(), codes.end());
        std::sort(keys.begin(), keys.end());
        words << codes << keys << kWeakWord;
        std::stable_sort(words.begin(), words.end(),
                         [](const QString& a, const QString& b) { return graphemeCount(a) > graphemeCount(b); });
        QStringList escaped;
        for (const QString& w : words)
            escaped << base::text::regexEscape(w);
        return escaped.join(QLatin1Char('|'));
    }();
    return alternation;
}

bool SecretShapeGate::isValueStopWord(const QString& lowercasedWord)
{
    return valueStopWords().contains(lowercasedWord);
}

QStringList SecretShapeGate::splitWords(const QString& text)
{
    QStringList words;
    QString current;
    for (const QString& c : graphemeList(text)) {
        if (isWhitespace(c)) {
            if (!current.isEmpty())
                words << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        words << current;
    return words;
}

QStringList SecretShapeGate::splitTokens(const QString& text)
{
    QStringList tokens;
    QString current;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\n' || u == u'\t' || u == u'\r') {
            if (!current.isEmpty())
                tokens << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        tokens << current;
    return tokens;
}

QString SecretShapeGate::stripTrailingPunctuation(const QString& value)
{
    QString v = value;
    while (!v.isEmpty() && inSet(v.back().unicode(), kValueTrailing))
        v.chop(1);
    return v;
}

bool SecretShapeGate::isClockTime(const QString& token)
{
    QString s = lowercased(token);
    bool twelveHour = false;
    if (s.endsWith(QLatin1String("am")) || s.endsWith(QLatin1String("pm"))) {
        s.chop(2);
        twelveHour = true;
    }
    QStringList pieces;
    QString current;
    for (QChar c : s) {
        if (c == u':' || c == u'.') {
            pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    pieces << current;
    if (pieces.size() != 2 && pieces.size() != 3)
        return false;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QStringList chars = graphemeList(pieces[i]);
        // Lengths first: an hour has one or two characters, minutes and seconds exactly two.
        if (!allNumbers(chars) || chars.size() > 2 || (i > 0 && chars.size() != 2))
            return false;
        const std::optional<int> value = decimalValue(chars);
        if (!value)
            return false;
        if (i == 0 ? (twelveHour ? (*value < 1 || *value > 12) : (*value > 23)) : (*value > 59))
            return false;
    }
    return true;
}

QString SecretShapeGate::tokenCore(const QString& token)
{
    QString core = token;
    while (!core.isEmpty() && inSet(core.back().unicode(), kTokenTrailing))
        core.chop(1);
    while (!core.isEmpty() && inSet(core.front().unicode(), kTokenLeading))
        core.remove(0, 1);
    if (isClockTime(core))
        return {};
    if (numberCount(graphemeList(core)) < 13 && cachedRegex(kShapeExclusion, base::text::regexCaseInsensitive).contains(core))
        return {};
    return core;
}

bool SecretShapeGate::isSSNShape(const QString& core)
{
    const QStringList pieces = core.split(QLatin1Char('-'));
    if (pieces.size() != 3)
        return false;
    static const int lengths[] = {3, 2, 4};
    for (int i = 0; i < 3; ++i) {
        const QStringList chars = graphemeList(pieces[i]);
        if (chars.size() != lengths[i] || !allNumbers(chars))
            return false;
    }
    return true;
}

bool SecretShapeGate::isDashedCode(const QString& core)
{
    const QStringList pieces = core.split(QLatin1Char('-'));
    if (pieces.size() < 3)
        return false;
    qsizetype firstLength = -1;
    bool sameLength = true;
    for (const QString& piece : pieces) {
        const QStringList chars = graphemeList(piece);
        if (chars.size() < 3 || chars.size() > 6)
            return false;
        if (!std::all_of(chars.begin(), chars.end(), [](const QString& c) { return isLetter(c) || isNumber(c); }))
            return false;
        if (firstLength < 0)
            firstLength = chars.size();
        else if (chars.size() != firstLength)
            sameLength = false;
    }
    return sameLength || numberCount(graphemeList(core)) > 0;
}

bool SecretShapeGate::tokenLooksLikeSecret(const QString& core)
{
    const QStringList chars = graphemeList(core);
    if (chars.size() < 6)
        return false;
    if (core.contains(QLatin1String("://")))
        return core.contains(QLatin1Char('@'));
    if (core.startsWith(QLatin1String("www.")))
        return false;
    for (const QString& prefix : vendorTokenPrefixes()) {
        if (core.startsWith(prefix))
            return true;
    }
    if (core.startsWith(QLatin1String("eyJ")) && core.split(QLatin1Char('.'), Qt::SkipEmptyParts).size() == 3)
        return true;
    if (isSSNShape(core) || isDashedCode(core))
        return true;
    const qsizetype numbers = numberCount(chars);
    if (numbers > 0 && numbers < chars.size())
        return true;
    if (chars.size() < 20)
        return false;
    return std::any_of(chars.begin(), chars.end(), [](const QString& c) {
        return !isLetter(c) && c != QLatin1String(".") && c != QLatin1String("/");
    });
}

bool SecretShapeGate::isSecretValue(const QString& word, bool verbForm, const QString& value,
                                    const std::optional<QString>& second)
{
    const QString v = stripTrailingPunctuation(value);
    if (v.isEmpty() || valueStopWords().contains(v))
        return false;
    if (!verbForm)
        return true;
    if (keyWords().contains(word))
        return false;
    if (!codeWords().contains(word))
        return true;
    const QStringList chars = graphemeList(v);
    if (isNumber(chars.front()))
        return true;
    const bool hasLetter = std::any_of(chars.begin(), chars.end(), [](const QString& c) { return isLetter(c); });
    const qsizetype numbers = numberCount(chars);
    const bool lettersAndNumbersOnly =
        std::all_of(chars.begin(), chars.end(), [](const QString& c) { return isLetter(c) || isNumber(c); });
    if (chars.size() >= 4 && hasLetter && numbers > 0 && lettersAndNumbersOnly)
        return true;
    if (allLetters(chars)) {
        if (!second)
            return false;
        const QString s = stripTrailingPunctuation(*second);
        if (s.isEmpty() || !allLetters(graphemeList(s)))
            return false;
        return !valueStopWords().contains(s);
    }
    return false;
}

bool SecretShapeGate::matchesCredentialPhrase(const QString& text)
{
    const unsigned options = base::text::regexCaseInsensitive;
    const base::text::Regex& statement = cachedRegex(statementPattern(), options);
    for (const auto& m : statement.allMatches(text)) {
        if (!groupMatched(m, 1) || !groupMatched(m, 4))
            continue;
        QString word = group(m, 1, text);
        if (word == kWeakWord && !passSeparatorAccepted(m))
            continue;
        word = rejoinedWord(word);
        const bool verbForm = groupMatched(m, 2);
        const std::optional<QString> second = groupMatched(m, 5) ? std::optional<QString>(group(m, 5, text)) : std::nullopt;
        if (isSecretValue(word, verbForm, group(m, 4, text), second))
            return true;
    }
    const base::text::Regex& setting = cachedRegex(settingPattern(), options);
    for (const auto& m : setting.allMatches(text)) {
        if (!groupMatched(m, 1) || !groupMatched(m, 2) || group(m, 1, text) == kWeakWord)
            continue;
        if (notStopValue(group(m, 2, text)))
            return true;
    }
    const base::text::Regex& usage = cachedRegex(usagePattern(), options);
    for (const auto& m : usage.allMatches(text)) {
        if (!groupMatched(m, 1) || !groupMatched(m, 2) || group(m, 2, text) == kWeakWord)
            continue;
        const QStringList words = splitWords(group(m, 1, text));
        if (!words.isEmpty() && notStopValue(words.front()))
            return true;
    }
    return false;
}

bool SecretShapeGate::passesLuhn(const QString& digits)
{
    const QStringList chars = graphemeList(digits);
    int sum = 0;
    bool doubled = false;
    for (auto it = chars.crbegin(); it != chars.crend(); ++it) {
        int d = QChar::digitValue(firstScalar(*it));
        if (d < 0)
            return false;
        if (doubled) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum = (sum + d) % 10; // only the remainder matters, and it never overflows
        doubled = !doubled;
    }
    return sum == 0;
}

bool SecretShapeGate::containsCardNumber(const QString& text)
{
    const QStringList chars = graphemeList(text);
    const qsizetype n = chars.size();
    const auto isLetterOrNumber = [&](qsizetype i) {
        if (i < 0 || i >= n)
            return false;
        const char32_t c = firstScalar(chars[i]);
        return QChar::isLetterOrNumber(c);
    };
    const auto isSeparator = [&](qsizetype i) {
        return i >= 0 && i < n && chars[i].size() == 1 && inSet(chars[i].front().unicode(), kCardSeparators);
    };
    qsizetype i = 0;
    while (i < n) {
        if (!isNumber(chars[i]) || isLetterOrNumber(i - 1)) {
            ++i;
            continue;
        }
        // A run of digit groups joined by single separators, starting at a word boundary.
        QString digits;
        qsizetype j = i;
        while (j < n) {
            if (isNumber(chars[j])) {
                digits += chars[j];
                ++j;
            } else if (isSeparator(j) && j + 1 < n && isNumber(chars[j + 1])) {
                ++j;
            } else {
                break;
            }
        }
        const qsizetype count = graphemeCount(digits);
        if (!isLetterOrNumber(j) && count >= 13 && count <= 19 && passesLuhn(digits))
            return true;
        i = j + 1;
    }
    return false;
}

bool SecretShapeGate::looksLikeSecret(const QString& text)
{
    const QString trimmed = base::text::trimmed(text);
    if (trimmed.isEmpty())
        return false;
    const QString lower = lowercased(trimmed);
    if (trimmed.contains(QLatin1String("-----BEGIN")))
        return true;
    static const char* const needles[] = {"ssh-rsa ", "ssh-ed25519 ", "authorization: bearer", "api_key=", "apikey=",
                                          "password="};
    for (const char* needle : needles) {
        if (lower.contains(QLatin1String(needle)))
            return true;
    }
    if (matchesCredentialPhrase(trimmed))
        return true;
    for (const QString& token : splitTokens(trimmed)) {
        const QString core = tokenCore(token);
        if (core.isEmpty())
            continue;
        if (tokenLooksLikeSecret(core))
            return true;
        const QStringList chars = graphemeList(core);
        if (allNumbers(chars)) {
            if (chars.size() >= 6 && chars.size() <= 8)
                return true;
            if (chars.size() >= 13 && chars.size() <= 19 && passesLuhn(core))
                return true;
        }
    }
    const QStringList chars = graphemeList(trimmed);
    if (allNumbers(chars) && chars.size() >= 4 && chars.size() <= 8)
        return true;
    QString digits;
    qsizetype kept = 0;
    for (const QString& c : chars) {
        if (isNumber(c))
            digits += c;
        if (!(c.size() == 1 && inSet(c.front().unicode(), kCardSeparators)))
            ++kept;
    }
    const qsizetype digitCount = graphemeCount(digits);
    if (digitCount == kept && digitCount >= 13 && digitCount <= 19)
        return passesLuhn(digits);
    return containsCardNumber(trimmed);
}

std::vector<bool> SecretShapeGate::secretLinePairs(const QStringList& lines)
{
    std::vector<bool> paired(static_cast<std::size_t>(lines.size()), false);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (base::text::trimmed(lines[i]).isEmpty() || base::text::trimmed(lines[i + 1]).isEmpty())
            continue;
        if (looksLikeSecret(lines[i] + QLatin1Char(' ') + lines[i + 1]))
            paired[static_cast<std::size_t>(i)] = paired[static_cast<std::size_t>(i + 1)] = true;
    }
    return paired;
}

QString SecretShapeGate::redactSecretLines(const QString& text)
{
    if (text.isEmpty())
        return text;
    QStringList kept;
    bool changed = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!looksLikeSecret(line)) {
            kept << line;
            continue;
        }
        changed = true;
        QStringList sentences;
        for (const QString& sentence : PhraseMiner::sentences(line))
            if (!looksLikeSecret(sentence))
                sentences << sentence;
        const QString rest = sentences.join(QLatin1Char(' '));
        if (!base::text::trimmed(rest).isEmpty() && !looksLikeSecret(rest))
            kept << rest;
    }
    const std::vector<bool> paired = secretLinePairs(kept);
    QStringList out;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (paired[static_cast<std::size_t>(i)])
            changed = true;
        else
            out << kept[i];
    }
    return changed ? out.join(QLatin1Char('\n')) : text;
}

} // namespace qb::core
