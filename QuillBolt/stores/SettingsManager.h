#pragma once
// The application's store of user preferences over the user-defaults domain. Every preference
// lives only in the domain under a "quillbolt." key; the store keeps no copy except the
// login-item state. Each property has a fixed type, a registered default (33 of them) and a read
// rule that resolves absent, unrecognised or out-of-range stored values; writes store the
// property's own type and are neither validated nor clamped.
//
// The store posts nothing: the host listens to the domain's change signal. Views subscribe per
// property with observe(); each write through the store notifies that property's observers once,
// after the value is stored. A write made straight to the domain reaches no observer of the store.
//
// Created once at start-up and passed to its users. Threads: reads and writes go straight to the
// domain and are safe from any thread; startAtLogin is written from the main thread only.
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "Base/defaults/UserDefaults.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/PropertyObservers.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb::app {

// The user's ghost-text appearance choice as the engine takes it: colour hex (none follows the
// field's own colour), visibility in 0.2 ... 1.0, bold.
struct GhostTextAppearanceChoice {
    std::optional<QString> colorHex;
    double visibility = 0.4;
    bool bold = false;
    bool operator==(const GhostTextAppearanceChoice&) const = default;
};

// The model catalogue's file names, as model discovery needs them.
struct ModelCatalogFiles {
    QString defaultFileName;  // file of the catalogue's default entry
    QStringList fileNames;    // every entry's file, catalogue order
};

class SettingsManager {
public:
    enum class Property {
        isEnabled, overlayEnabled, overlayMode, suggestionFrequency, suggestionCadence,
        completionMaxWords, continueAfterSentenceEnd, spaceAfterAcceptedWord, userPrompt,
        suggestionLanguage, appLanguage, startAtLogin, showInTaskbar, disableInFullScreenApps,
        hasCompletedOnboarding, acceptAllKeyCode, acceptAllModifiers, acceptWordKeyCode,
        acceptWordModifiers, dismissKeyCode, dismissModifiers, windowContextEnabled,
        clipboardContextEnabled, ghostTextColorMode, ghostTextCustomColorHex, ghostTextVisibility,
        ghostTextBold, learningEnabled, learningRecallEnabled, learningVoiceEnabled,
        learningIntroShown, learningRecallSameDay, learningRecentContext, inputFieldPolicy,
        modelPath, suppressedBundleIDs,
        cachedStartAtLogin, // the login-item state as last learned
    };

    static inline const QString systemLanguageCode = QStringLiteral("system");
    static inline const QString automaticColorMode = QStringLiteral("automatic");
    static inline const QString customColorMode = QStringLiteral("custom");
    // The platform key that selects the interface language at the next launch.
    static inline const QString appleLanguagesKey = QStringLiteral("AppleLanguages");
    static constexpr double defaultGhostTextVisibility = 0.4;
    static inline const QString defaultGhostTextCustomColorHex = QStringLiteral("#0072B2");

    // Registers the 33 defaults, learns the login-item state (asking the service only once
    // onboarding is complete) and seeds "quillbolt.inputFieldPolicy" with "balanced" when unset.
    // `modelsFolder` is where downloaded catalogue models live ("<dataRoot>/Models"). All
    // references must outlive the store.
    SettingsManager(base::UserDefaults& defaults, LoginItemService& loginItems,
                    QString modelsFolder, ModelCatalogFiles catalog);
    // "<dataRoot>/Models".
    static QString defaultModelsFolder();
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    base::UserDefaults& defaults() const { return m_defaults; }
    base::Subscription observe(Property property, std::function<void()> observer)
    {
        return m_observers.observe(property, std::move(observer));
    }
    // The key of a property ("quillbolt.isEnabled"); empty for cachedStartAtLogin.
    static QString key(Property property);
    // The registered defaults, keyed by key.
    static QVariantMap registeredDefaults();

    bool isEnabled() const;
    void setIsEnabled(bool v);
    bool overlayEnabled() const;
    void setOverlayEnabled(bool v);
    // An OverlayMode raw value; any stored string is returned as stored.
    QString overlayMode() const;
    void setOverlayMode(const QString& v);
    core::SuggestionFrequency suggestionFrequency() const;
    void setSuggestionFrequency(core::SuggestionFrequency v);
    core::SuggestionCadence suggestionCadence() const;
    void setSuggestionCadence(core::SuggestionCadence v);
    // A stored 0 or less reads as 4; no upper bound.
    qint64 completionMaxWords() const;
    void setCompletionMaxWords(qint64 v);
    bool continueAfterSentenceEnd() const;
    void setContinueAfterSentenceEnd(bool v);
    bool spaceAfterAcceptedWord() const;
    void setSpaceAfterAcceptedWord(bool v);
    QString userPrompt() const;
    void setUserPrompt(const QString& v);
    QString suggestionLanguage() const;
    void setSuggestionLanguage(const QString& v);
    QString appLanguage() const;
    // Also sets "AppleLanguages" to [code], or removes it for "system"; takes effect at relaunch.
    void setAppLanguage(const QString& code);
    // The cached login-item state; never read from the domain.
    bool startAtLogin() const;
    // Registers or unregisters the login item. On failure the real state is kept (cache and key)
    // and a warning "Failed to register login item: <error>" is logged; the caller sees no error.
    void setStartAtLogin(bool v);
    bool showInTaskbar() const;
    void setShowInTaskbar(bool v);
    bool disableInFullScreenApps() const;
    void setDisableInFullScreenApps(bool v);
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool v);
    qint64 acceptAllKeyCode() const;
    void setAcceptAllKeyCode(qint64 v);
    qint64 acceptAllModifiers() const;
    void setAcceptAllModifiers(qint64 v);
    qint64 acceptWordKeyCode() const;
    void setAcceptWordKeyCode(qint64 v);
    qint64 acceptWordModifiers() const;
    void setAcceptWordModifiers(qint64 v);
    qint64 dismissKeyCode() const;
    void setDismissKeyCode(qint64 v);
    qint64 dismissModifiers() const;
    void setDismissModifiers(qint64 v);
    bool windowContextEnabled() const;
    void setWindowContextEnabled(bool v);
    bool clipboardContextEnabled() const;
    void setClipboardContextEnabled(bool v);
    QString ghostTextColorMode() const;
    void setGhostTextColorMode(const QString& v);
    QString ghostTextCustomColorHex() const;
    void setGhostTextCustomColorHex(const QString& v);
    // Clamped to 0.2 ... 1.0 on read.
    double ghostTextVisibility() const;
    void setGhostTextVisibility(double v);
    bool ghostTextBold() const;
    void setGhostTextBold(bool v);
    bool learningEnabled() const;
    void setLearningEnabled(bool v);
    bool learningRecallEnabled() const;
    void setLearningRecallEnabled(bool v);
    bool learningVoiceEnabled() const;
    void setLearningVoiceEnabled(bool v);
    bool learningIntroShown() const;
    void setLearningIntroShown(bool v);
    bool learningRecallSameDay() const;
    void setLearningRecallSameDay(bool v);
    bool learningRecentContext() const;
    void setLearningRecentContext(bool v);
    // Exactly "everywhere" gives everywhere; anything else balanced.
    core::InputFieldPolicy inputFieldPolicy() const;
    void setInputFieldPolicy(core::InputFieldPolicy v);
    std::optional<QString> modelPath() const;
    // None removes the key; an empty string is stored.
    void setModelPath(const std::optional<QString>& v);
    QStringList suppressedBundleIDs() const;
    void setSuppressedBundleIDs(const QStringList& v);

    // --- Ghost-text appearance ------------------------------------------------------------------
    GhostTextAppearanceChoice ghostTextAppearance() const;
    // Mode "automatic", visibility 0.4, bold off: three writes; the custom colour is kept.
    void resetGhostTextAppearance();
    bool isGhostTextAppearanceCustomized() const;
    // The hex of a colour preset name ("blue" → "#0072B2"); none for any other text.
    static std::optional<QString> presetColorHex(const QString& preset);

    // --- Model file -----------------------------------------------------------------------------
    // modelPath, unless none or empty, with a leading "~" expanded, when something exists there.
    std::optional<QString> resolvedModelPath() const;
    // resolvedModelPath, else discoverDownloadedModel.
    std::optional<QString> effectiveModelPath() const;
    // A downloaded catalogue model in `modelsFolder`: the default entry's file when present among
    // the ".gguf" names (case-sensitive), else the first catalogue file present; none otherwise,
    // also when the folder cannot be listed. Never logs.
    static std::optional<QString> discoverDownloadedModel(const QString& modelsFolder,
                                                          const ModelCatalogFiles& catalog);
    std::optional<QString> discoverDownloadedModel() const
    {
        return discoverDownloadedModel(m_modelsFolder, m_catalog);
    }

    // --- Interface languages --------------------------------------------------------------------
    // The shipped localisation codes without "Base", sorted by code.
    static QStringList availableInterfaceLanguages(const QStringList& shippedLocalizations);

private:
    void write(Property property, const QVariant& value);
    void setCachedStartAtLogin(bool v);

    base::UserDefaults& m_defaults;
    LoginItemService& m_loginItems;
    QString m_modelsFolder;
    ModelCatalogFiles m_catalog;
    bool m_cachedStartAtLogin = false;
    PropertyObservers<Property> m_observers;
};

// The display name of a language code for the language pickers: "auto" gives the localized
// "Automatic", "system" the localized "System"; otherwise the language named in `displayLocale`
// (default: the current locale) from the code's first "-" piece, "nb"/"nn" read as "no", falling
// back to the whole code named as a locale, then to the code; first character upper-cased.
QString languageDisplayName(const QString& code, const std::optional<QString>& displayLocale = std::nullopt);

} // namespace qb::app
