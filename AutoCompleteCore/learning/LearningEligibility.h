#pragma once
// Whether a text field may be learned from, and which part of a text is learnable. Pure functions
// and constants; safe on any thread. Lengths count user-perceived characters.
#include <QString>

#include <optional>

namespace qb::core {

// Facts about the focused field, filled by the engine controller from the field snapshot.
struct LearningFieldFacts {
    bool isSecure = false;
    bool isTerminal = false;
    bool isLikelyCodeEditorSurface = false;
    bool isLikelySearchField = false;
    bool isLikelyUtilityField = false;
    bool isLikelyFormField = false;
    bool isHardSuppressed = false;
    std::optional<QString> role;

    friend bool operator==(const LearningFieldFacts&, const LearningFieldFacts&) = default;
};

// Per-application switches.
struct LearningAppGates {
    bool suggestionsSuppressed = false;
    bool learningDisabled = false;
    bool terminalOptedIn = false;
    bool editorOptedIn = false;

    friend bool operator==(const LearningAppGates&, const LearningAppGates&) = default;
};

class LearningEligibility {
public:
    LearningEligibility() = delete;

    static constexpr qsizetype minimumLearnableLength = 12;
    static inline const QString comboBoxRole = QStringLiteral("AXComboBox");

    // The first reason that rules the field out ("learning-off-for-app", "suggestions-off-for-app",
    // "secure-field", "hard-suppressed-field", "terminal", "code-editor", "combo-box", "form-field",
    // "search-field", "utility-field"), or absent when the field is eligible.
    static std::optional<QString> evaluate(const LearningFieldFacts& facts, const LearningAppGates& gates);
    static bool isEligible(const LearningFieldFacts& facts, const LearningAppGates& gates)
    {
        return !evaluate(facts, gates).has_value();
    }

    // What the user added to a field that held `focusText` when the session began and now holds
    // `finalText`; absent when a quarter or more of the focus text was changed.
    static std::optional<QString> addedText(const QString& focusText, const QString& finalText);
    // Drops secret-shaped and machine-like sentences, and both lines of a pair of neighbouring lines
    // that reads as a secret only together (a label over its value). Returns the input unchanged
    // when nothing was dropped; otherwise each line rebuilt from its kept runs of sentences (a
    // dropped line leaves an empty one).
    static QString keepLearnableSentences(const QString& text, const std::optional<QString>& language);
    // keepLearnableSentences() (untrimmed) when, trimmed, it has at least 12 characters and looks
    // like natural text; otherwise absent.
    static std::optional<QString> learnableText(const QString& text, const std::optional<QString>& language);
    static bool isLearnable(const QString& text) { return learnableText(text, std::nullopt).has_value(); }
    static bool looksLikeNaturalText(const QString& text);
    // The UTF-16 offset of the position `n` characters in, moved forward to the end of a word it
    // falls inside. Word characters: letters, numbers, ' U+2019 and -.
    static qsizetype snapToWordEnd(const QString& text, qsizetype n);
};

} // namespace qb::core
