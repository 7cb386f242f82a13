#include "QuillBolt/stores/SettingsManager.h"

#include "Base/io/Paths.h"
#include "Base/log/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qb::app {

namespace {

using P = SettingsManager::Property;

struct KeyRow {
    P property;
    const char* key;
};

// Every managed key, in registration order; the last three are not registered.
constexpr std::array<KeyRow, 36> kKeys{{
    {P::isEnabled, "quillbolt.isEnabled"},
    {P::overlayEnabled, "quillbolt.overlayEnabled"},
    {P::overlayMode, "quillbolt.overlayMode"},
    {P::suggestionFrequency, "quillbolt.suggestionFrequency"},
    {P::suggestionCadence, "quillbolt.suggestionCadence"},
    {P::completionMaxWords, "quillbolt.completionMaxWords"},
    {P::continueAfterSentenceEnd, "quillbolt.continueAfterSentenceEnd"},
    {P::spaceAfterAcceptedWord, "quillbolt.spaceAfterAcceptedWord"},
    {P::userPrompt, "quillbolt.userPrompt"},
    {P::suggestionLanguage, "quillbolt.suggestionLanguage"},
    {P::appLanguage, "quillbolt.appLanguage"},
    {P::startAtLogin, "quillbolt.startAtLogin"},
    {P::showInTaskbar, "quillbolt.showInDock"}, // the stored key keeps its first name: saved settings still apply
    {P::disableInFullScreenApps, "quillbolt.disableInFullScreenApps"},
    {P::hasCompletedOnboarding, "quillbolt.hasCompletedOnboarding"},
    {P::acceptAllKeyCode, "quillbolt.acceptAllKeyCode"},
    {P::acceptAllModifiers, "quillbolt.acceptAllModifiers"},
    {P::acceptWordKeyCode, "quillbolt.acceptWordKeyCode"},
    {P::acceptWordModifiers, "quillbolt.acceptWordModifiers"},
    {P::dismissKeyCode, "quillbolt.dismissKeyCode"},
    {P::dismissModifiers, "quillbolt.dismissModifiers"},
    {P::windowContextEnabled, "quillbolt.windowContextEnabled"},
    {P::clipboardContextEnabled, "quillbolt.clipboardContextEnabled"},
    {P::ghostTextColorMode, "quillbolt.ghostTextColorMode"},
    {P::ghostTextCustomColorHex, "quillbolt.ghostTextCustomColorHex"},
    {P::ghostTextVisibility, "quillbolt.ghostTextVisibility"},
    {P::ghostTextBold, "quillbolt.ghostTextBold"},
    {P::learningEnabled, "quillbolt.learning.enabled"},
    {P::learningRecallEnabled, "quillbolt.learning.recallEnabled"},
    {P::learningVoiceEnabled, "quillbolt.learning.voiceEnabled"},
    {P::learningIntroShown, "quillbolt.learning.introShown"},
    {P::learningRecallSameDay, "quillbolt.learning.recallSameDay"},
    {P::learningRecentContext, "quillbolt.learning.recentContext"},
    {P::inputFieldPolicy, "quillbolt.inputFieldPolicy"},
    {P::modelPath, "quillbolt.modelPath"},
    {P::suppressedBundleIDs, "quillbolt.suppressedBundleIDs"},
}};

constexpr double kMinVisibility = 0.2;
constexpr double kMaxVisibility = 1.0;
constexpr qint64 kDefaultMaxWords = 4;

QString keyOf(P p) { return SettingsManager::key(p); }

QString upperFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
                               ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                               : text.at(0).unicode();
    const qsizetype width = first > 0xFFFF ? 2 : 1;
    const char32_t upper = QChar::toUpper(first);
    return QString::fromUcs4(&upper, 1) + text.mid(width);
}

// The ICU display name, or none when ICU has no name (it then echoes the code).
std::optional<QString> icuDisplayName(const QString& code, const QByteArray& displayLocale, bool wholeLocale)
{
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray id = code.toUtf8();
    const int32_t length = wholeLocale
        ? uloc_getDisplayName(id.constData(), displayLocale.constData(), buffer, 256, &status)
        : uloc_getDisplayLanguage(id.constData(), displayLocale.constData(), buffer, 256, &status);
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0)
        return std::nullopt;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), std::min<int32_t>(length, 256));
}

} // namespace

QString SettingsManager::key(Property property)
{
    for (const KeyRow& row : kKeys)
        if (row.property == property)
            return QString::fromLatin1(row.key);
    return {};
}

QVariantMap SettingsManager::registeredDefaults()
{
    return {
        {keyOf(P::isEnabled), true},
        {keyOf(P::overlayEnabled), true},
        {keyOf(P::overlayMode), QStringLiteral("auto")},
        {keyOf(P::suggestionFrequency), QStringLiteral("standard")},
        {keyOf(P::suggestionCadence), QStringLiteral("balanced")},
        {keyOf(P::completionMaxWords), kDefaultMaxWords},
        {keyOf(P::continueAfterSentenceEnd), true},
        {keyOf(P::spaceAfterAcceptedWord), true},
        {keyOf(P::userPrompt), QString()},
        {keyOf(P::suggestionLanguage), QStringLiteral("auto")},
        {keyOf(P::appLanguage), systemLanguageCode},
        {keyOf(P::startAtLogin), true},
        {keyOf(P::showInTaskbar), false},
        {keyOf(P::disableInFullScreenApps), false},
        {keyOf(P::hasCompletedOnboarding), false},
        {keyOf(P::acceptAllKeyCode), qint64(48)},
        {keyOf(P::acceptAllModifiers), qint64(0)},
        {keyOf(P::acceptWordKeyCode), qint64(124)},
        {keyOf(P::acceptWordModifiers), qint64(0)},
        {keyOf(P::dismissKeyCode), qint64(53)},
        {keyOf(P::dismissModifiers), qint64(0)},
        {keyOf(P::windowContextEnabled), true},
        {keyOf(P::clipboardContextEnabled), false},
        {keyOf(P::ghostTextColorMode), automaticColorMode},
        {keyOf(P::ghostTextCustomColorHex), defaultGhostTextCustomColorHex},
        {keyOf(P::ghostTextVisibility), defaultGhostTextVisibility},
        {keyOf(P::ghostTextBold), false},
        {keyOf(P::learningEnabled), true},
        {keyOf(P::learningRecallEnabled), true},
        {keyOf(P::learningVoiceEnabled), true},
        {keyOf(P::learningIntroShown), false},
        {keyOf(P::learningRecallSameDay), true},
        {keyOf(P::learningRecentContext), false},
    };
}

SettingsManager::SettingsManager(base::UserDefaults& defaults, LoginItemService& loginItems,
                                 QString modelsFolder, ModelCatalogFiles catalog)
    : m_defaults(defaults), m_loginItems(loginItems), m_modelsFolder(std::move(modelsFolder)),
      m_catalog(std::move(catalog))
{
    m_defaults.registerDefaults(registeredDefaults());

    // Before onboarding the key only carries the user's intention; the service is asked only
    // once the login item may have been registered.
    if (hasCompletedOnboarding()) {
        m_cachedStartAtLogin = m_loginItems.isEnabled();
    } else {
        const QVariant stored = m_defaults.object(keyOf(P::startAtLogin));
        m_cachedStartAtLogin = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
    }

    if (!m_defaults.object(keyOf(P::inputFieldPolicy)).isValid())
        m_defaults.setString(keyOf(P::inputFieldPolicy), core::toString(core::InputFieldPolicy::balanced));
}

QString SettingsManager::defaultModelsFolder() { return base::io::dataRoot() + QStringLiteral("/Models"); }

void SettingsManager::write(Property property, const QVariant& value)
{
    m_defaults.set(keyOf(property), value);
    m_observers.notify(property);
}

// --- Plain properties --------------------------------------------------------------------------

bool SettingsManager::isEnabled() const { return m_defaults.boolValue(keyOf(P::isEnabled)); }
void SettingsManager::setIsEnabled(bool v) { write(P::isEnabled, v); }
bool SettingsManager::overlayEnabled() const { return m_defaults.boolValue(keyOf(P::overlayEnabled)); }
void SettingsManager::setOverlayEnabled(bool v) { write(P::overlayEnabled, v); }

QString SettingsManager::overlayMode() const
{
    return m_defaults.stringValue(keyOf(P::overlayMode)).value_or(QStringLiteral("auto"));
}
void SettingsManager::setOverlayMode(const QString& v) { write(P::overlayMode, v); }

core::SuggestionFrequency SettingsManager::suggestionFrequency() const
{
    const auto text = m_defaults.stringValue(keyOf(P::suggestionFrequency));
    return core::fromString<core::SuggestionFrequency>(text.value_or(QString()))
        .value_or(core::SuggestionFrequency::standard);
}
void SettingsManager::setSuggestionFrequency(core::SuggestionFrequency v)
{
    write(P::suggestionFrequency, core::toString(v));
}

core::SuggestionCadence SettingsManager::suggestionCadence() const
{
    const auto text = m_defaults.stringValue(keyOf(P::suggestionCadence));
    return core::fromString<core::SuggestionCadence>(text.value_or(QString()))
        .value_or(core::SuggestionCadence::balanced);
}
void SettingsManager::setSuggestionCadence(core::SuggestionCadence v) { write(P::suggestionCadence, core::toString(v)); }

qint64 SettingsManager::completionMaxWords() const
{
    const qint64 stored = m_defaults.integerValue(keyOf(P::completionMaxWords));
    return stored <= 0 ? kDefaultMaxWords : stored;
}
void SettingsManager::setCompletionMaxWords(qint64 v) { write(P::completionMaxWords, v); }

bool SettingsManager::continueAfterSentenceEnd() const { return m_defaults.boolValue(keyOf(P::continueAfterSentenceEnd)); }
void SettingsManager::setContinueAfterSentenceEnd(bool v) { write(P::continueAfterSentenceEnd, v); }
bool SettingsManager::spaceAfterAcceptedWord() const { return m_defaults.boolValue(keyOf(P::spaceAfterAcceptedWord)); }
void SettingsManager::setSpaceAfterAcceptedWord(bool v) { write(P::spaceAfterAcceptedWord, v); }

QString SettingsManager::userPrompt() const { return m_defaults.stringValue(keyOf(P::userPrompt)).value_or(QString()); }
void SettingsManager::setUserPrompt(const QString& v) { write(P::userPrompt, v); }
QString SettingsManager::suggestionLanguage() const
{
    return m_defaults.stringValue(keyOf(P::suggestionLanguage)).value_or(QStringLiteral("auto"));
}
void SettingsManager::setSuggestionLanguage(const QString& v) { write(P::suggestionLanguage, v); }

QString SettingsManager::appLanguage() const
{
    return m_defaults.stringValue(keyOf(P::appLanguage)).value_or(systemLanguageCode);
}

void SettingsManager::setAppLanguage(const QString& code)
{
    m_defaults.setString(keyOf(P::appLanguage), code);
    if (code == systemLanguageCode)
        m_defaults.remove(appleLanguagesKey);
    else
        m_defaults.setStringList(appleLanguagesKey, {code});
    m_observers.notify(P::appLanguage);
}

bool SettingsManager::showInTaskbar() const { return m_defaults.boolValue(keyOf(P::showInTaskbar)); }
void SettingsManager::setShowInTaskbar(bool v) { write(P::showInTaskbar, v); }
bool SettingsManager::disableInFullScreenApps() const { return m_defaults.boolValue(keyOf(P::disableInFullScreenApps)); }
void SettingsManager::setDisableInFullScreenApps(bool v) { write(P::disableInFullScreenApps, v); }
bool SettingsManager::hasCompletedOnboarding() const { return m_defaults.boolValue(keyOf(P::hasCompletedOnboarding)); }
void SettingsManager::setHasCompletedOnboarding(bool v) { write(P::hasCompletedOnboarding, v); }

qint64 SettingsManager::acceptAllKeyCode() const { return m_defaults.integerValue(keyOf(P::acceptAllKeyCode)); }
void SettingsManager::setAcceptAllKeyCode(qint64 v) { write(P::acceptAllKeyCode, v); }
qint64 SettingsManager::acceptAllModifiers() const { return m_defaults.integerValue(keyOf(P::acceptAllModifiers)); }
void SettingsManager::setAcceptAllModifiers(qint64 v) { write(P::acceptAllModifiers, v); }
qint64 SettingsManager::acceptWordKeyCode() const { return m_defaults.integerValue(keyOf(P::acceptWordKeyCode)); }
void SettingsManager::setAcceptWordKeyCode(qint64 v) { write(P::acceptWordKeyCode, v); }
qint64 SettingsManager::acceptWordModifiers() const { return m_defaults.integerValue(keyOf(P::acceptWordModifiers)); }
void SettingsManager::setAcceptWordModifiers(qint64 v) { write(P::acceptWordModifiers, v); }
qint64 SettingsManager::dismissKeyCode() const { return m_defaults.integerValue(keyOf(P::dismissKeyCode)); }
void SettingsManager::setDismissKeyCode(qint64 v) { write(P::dismissKeyCode, v); }
qint64 SettingsManager::dismissModifiers() const { return m_defaults.integerValue(keyOf(P::dismissModifiers)); }
void SettingsManager::setDismissModifiers(qint64 v) { write(P::dismissModifiers, v); }

bool SettingsManager::windowContextEnabled() const { return m_defaults.boolValue(keyOf(P::windowContextEnabled)); }
void SettingsManager::setWindowContextEnabled(bool v) { write(P::windowContextEnabled, v); }
bool SettingsManager::clipboardContextEnabled() const { return m_defaults.boolValue(keyOf(P::clipboardContextEnabled)); }
void SettingsManager::setClipboardContextEnabled(bool v) { write(P::clipboardContextEnabled, v); }

QString SettingsManager::ghostTextColorMode() const
{
    return m_defaults.stringValue(keyOf(P::ghostTextColorMode)).value_or(automaticColorMode);
}
void SettingsManager::setGhostTextColorMode(const QString& v) { write(P::ghostTextColorMode, v); }
QString SettingsManager::ghostTextCustomColorHex() const
{
    return m_defaults.stringValue(keyOf(P::ghostTextCustomColorHex)).value_or(defaultGhostTextCustomColorHex);
}
void SettingsManager::setGhostTextCustomColorHex(const QString& v) { write(P::ghostTextCustomColorHex, v); }
double SettingsManager::ghostTextVisibility() const
{
    return std::clamp(m_defaults.doubleValue(keyOf(P::ghostTextVisibility)), kMinVisibility, kMaxVisibility);
}
void SettingsManager::setGhostTextVisibility(double v) { write(P::ghostTextVisibility, v); }
bool SettingsManager::ghostTextBold() const { return m_defaults.boolValue(keyOf(P::ghostTextBold)); }
void SettingsManager::setGhostTextBold(bool v) { write(P::ghostTextBold, v); }

bool SettingsManager::learningEnabled() const { return m_defaults.boolValue(keyOf(P::learningEnabled)); }
void SettingsManager::setLearningEnabled(bool v) { write(P::learningEnabled, v); }
bool SettingsManager::learningRecallEnabled() const { return m_defaults.boolValue(keyOf(P::learningRecallEnabled)); }
void SettingsManager::setLearningRecallEnabled(bool v) { write(P::learningRecallEnabled, v); }
bool SettingsManager::learningVoiceEnabled() const { return m_defaults.boolValue(keyOf(P::learningVoiceEnabled)); }
void SettingsManager::setLearningVoiceEnabled(bool v) { write(P::learningVoiceEnabled, v); }
bool SettingsManager::learningIntroShown() const { return m_defaults.boolValue(keyOf(P::learningIntroShown)); }
void SettingsManager::setLearningIntroShown(bool v) { write(P::learningIntroShown, v); }
bool SettingsManager::learningRecallSameDay() const { return m_defaults.boolValue(keyOf(P::learningRecallSameDay)); }
void SettingsManager::setLearningRecallSameDay(bool v) { write(P::learningRecallSameDay, v); }
bool SettingsManager::learningRecentContext() const { return m_defaults.boolValue(keyOf(P::learningRecentContext)); }
void SettingsManager::setLearningRecentContext(bool v) { write(P::learningRecentContext, v); }

core::InputFieldPolicy SettingsManager::inputFieldPolicy() const
{
    const auto text = m_defaults.stringValue(keyOf(P::inputFieldPolicy));
    return text == QStringLiteral("everywhere") ? core::InputFieldPolicy::everywhere
                                                : core::InputFieldPolicy::balanced;
}
void SettingsManager::setInputFieldPolicy(core::InputFieldPolicy v) { write(P::inputFieldPolicy, core::toString(v)); }

std::optional<QString> SettingsManager::modelPath() const { return m_defaults.stringValue(keyOf(P::modelPath)); }
void SettingsManager::setModelPath(const std::optional<QString>& v)
{
    write(P::modelPath, v ? QVariant(*v) : QVariant());
}

QStringList SettingsManager::suppressedBundleIDs() const
{
    return m_defaults.stringListValue(keyOf(P::suppressedBundleIDs)).value_or(QStringList());
}
void SettingsManager::setSuppressedBundleIDs(const QStringList& v) { write(P::suppressedBundleIDs, v); }

// --- Start at login ----------------------------------------------------------------------------

bool SettingsManager::startAtLogin() const { return m_cachedStartAtLogin; }

void SettingsManager::setCachedStartAtLogin(bool v)
{
    if (m_cachedStartAtLogin == v)
        return;
    m_cachedStartAtLogin = v;
    m_observers.notify(P::cachedStartAtLogin);
}

void SettingsManager::setStartAtLogin(bool v)
{
    const auto result = v ? m_loginItems.registerItem() : m_loginItems.unregisterItem();
    const bool state = result ? v : m_loginItems.isEnabled();
    setCachedStartAtLogin(state);
    write(P::startAtLogin, state);
    if (!result)
        base::Logger::warn(QStringLiteral("Failed to %1 login item: %2")
                               .arg(v ? QStringLiteral("register") : QStringLiteral("unregister"), result.error()));
}

// --- Ghost-text appearance ---------------------------------------------------------------------

std::optional<QString> SettingsManager::presetColorHex(const QString& preset)
{
    static const std::array<std::pair<const char*, const char*>, 7> presets{{
        {"blue", "#0072B2"}, {"skyBlue", "#56B4E9"}, {"green", "#009E73"}, {"yellow", "#F0E442"},
        {"amber", "#E69F00"}, {"orange", "#D55E00"}, {"pink", "#CC79A7"},
    }};
    for (const auto& [name, hex] : presets)
        if (preset == QLatin1String(name))
            return QString::fromLatin1(hex);
    return std::nullopt;
}

GhostTextAppearanceChoice SettingsManager::ghostTextAppearance() const
{
    GhostTextAppearanceChoice appearance;
    const QString mode = ghostTextColorMode();
    if (mode == customColorMode)
        appearance.colorHex = ghostTextCustomColorHex();
    else if (mode != automaticColorMode)
        appearance.colorHex = presetColorHex(mode);
    appearance.visibility = ghostTextVisibility();
    appearance.bold = ghostTextBold();
    return appearance;
}

void SettingsManager::resetGhostTextAppearance()
{
    setGhostTextColorMode(automaticColorMode);
    setGhostTextVisibility(defaultGhostTextVisibility);
    setGhostTextBold(false);
}

bool SettingsManager::isGhostTextAppearanceCustomized() const
{
    if (ghostTextColorMode() != automaticColorMode)
        return true;
    const double stored = m_defaults.doubleValue(keyOf(P::ghostTextVisibility));
    if (stored <= kMinVisibility)
        return true;
    if (std::abs(std::min(stored, kMaxVisibility) - defaultGhostTextVisibility) > 0.001)
        return true;
    return ghostTextBold();
}

// --- Model file --------------------------------------------------------------------------------

std::optional<QString> SettingsManager::resolvedModelPath() const
{
    const auto stored = modelPath();
    if (!stored || stored->isEmpty())
        return std::nullopt;
    QString path = *stored;
    if (path == u'~')
        path = QDir::homePath();
    else if (path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

std::optional<QString> SettingsManager::effectiveModelPath() const
{
    if (auto resolved = resolvedModelPath())
        return resolved;
    return discoverDownloadedModel();
}

std::optional<QString> SettingsManager::discoverDownloadedModel(const QString& modelsFolder,
                                                               const ModelCatalogFiles& catalog)
{
    QDir folder(modelsFolder);
    if (modelsFolder.isEmpty() || !folder.exists() || !folder.isReadable())
        return std::nullopt;
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    QStringList models;
    for (const QString& name : names)
        if (name.endsWith(QStringLiteral(".gguf"), Qt::CaseSensitive))
            models.append(name);
    if (models.isEmpty())
        return std::nullopt;
    const QString base = QDir::cleanPath(folder.absolutePath());
    if (!catalog.defaultFileName.isEmpty() && models.contains(catalog.defaultFileName))
        return base + u'/' + catalog.defaultFileName;
    for (const QString& file : catalog.fileNames)
        if (models.contains(file))
            return base + u'/' + file;
    return std::nullopt;
}

// --- Languages ---------------------------------------------------------------------------------

QStringList SettingsManager::availableInterfaceLanguages(const QStringList& shippedLocalizations)
{
    QStringList codes;
    for (const QString& code : shippedLocalizations)
        if (code != QStringLiteral("Base"))
            codes.append(code);
    std::sort(codes.begin(), codes.end());
    return codes;
}

QString languageDisplayName(const QString& code, const std::optional<QString>& displayLocale)
{
    if (code == QStringLiteral("auto"))
        return QCoreApplication::translate("QuillBolt", "Automatic");
    if (code == SettingsManager::systemLanguageCode)
        return QCoreApplication::translate("QuillBolt", "System");

    QString base = code;
    for (const QString& piece : code.split(u'-'))
        if (!piece.isEmpty()) {
            base = piece;
            break;
        }
    if (base == QStringLiteral("nb") || base == QStringLiteral("nn"))
        base = QStringLiteral("no");

    const QByteArray locale = displayLocale ? displayLocale->toUtf8() : QByteArray(icu::Locale::getDefault().getName());
    std::optional<QString> name = icuDisplayName(base, locale, false);
    if (!name)
        name = icuDisplayName(code, locale, true);
    return upperFirst(name.value_or(code));
}

} // namespace qb::app
