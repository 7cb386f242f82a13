#pragma once
// The global layer of the writing configuration and the configuration in force for one
// application, as the resolver folds them. Plain values; safe to pass between threads.
#include "AutoCompleteCore/configuration/AcceptKeyOverride.h"
#include "AutoCompleteCore/configuration/ConfigEnums.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace qb::core {

// The global layer, filled by the host from the user's settings. The member defaults are those
// of EffectiveConfig::default_().
struct GlobalDefaults {
    bool enableSuggestions = true;
    SuggestionFrequency frequency = SuggestionFrequency::standard;
    std::int64_t maxWords = 4;
    SuggestionCadence cadence = SuggestionCadence::balanced;
    bool continueAfterSentenceEnd = true;
    InputFieldPolicy fieldPolicy = InputFieldPolicy::balanced;
    OverlayMode overlayMode = OverlayMode::auto_;
    bool spaceAfterAcceptedWords = true;
    bool disableWindowContext = false;
    bool disableClipboardContext = true;

    bool operator==(const GlobalDefaults&) const = default;
};

// Where the effective prompt came from: a named style's instruction, or no instruction (`auto`).
class StyleProvenance {
public:
    static StyleProvenance style(QString name) { return StyleProvenance(std::move(name)); }
    static StyleProvenance auto_() { return StyleProvenance(); }

    bool isStyle() const { return m_name.has_value(); }
    // The style's name; empty for `auto`.
    QString name() const { return m_name.value_or(QString()); }

    bool operator==(const StyleProvenance&) const = default;

private:
    StyleProvenance() = default;
    explicit StyleProvenance(QString name) : m_name(std::move(name)) {}
    std::optional<QString> m_name;
};

// The configuration in force for one application. Treated as immutable once built: the engine
// replaces it whole when a new one differs (equality below).
struct EffectiveConfig {
    QUuid activeStyleID;
    bool enableSuggestions = true;
    std::optional<QString> effectivePrompt;    // the style's instruction; absent when it has none
    std::optional<QString> customInstructions; // the application's, trimmed; absent when blank
    std::optional<QString> language;           // explicit language; absent = automatic
    SuggestionFrequency frequency = SuggestionFrequency::standard;
    std::int64_t maxWords = 4;
    SuggestionCadence cadence = SuggestionCadence::balanced;
    bool continueAfterSentenceEnd = true;
    InputFieldPolicy fieldPolicy = InputFieldPolicy::balanced;
    OverlayMode overlayMode = OverlayMode::auto_;
    bool spaceAfterAcceptedWords = true;
    bool disableWindowContext = false;
    bool disableClipboardContext = true;
    std::optional<AcceptKeyOverride> acceptKeys; // absent: the global key
    StyleProvenance promptSource = StyleProvenance::auto_();

    // Compares every field except `promptSource`: renaming the style alone is no configuration
    // change.
    bool operator==(const EffectiveConfig& other) const;

    // Built once on first use: the default style's id, suggestions on, no prompt, instructions or
    // language, standard, 4 words, balanced cadence, continue after sentence end, balanced
    // fields, auto overlay, space after words, window context on, clipboard context off, no
    // keys, `auto` provenance.
    static const EffectiveConfig& default_();
};

} // namespace qb::core
