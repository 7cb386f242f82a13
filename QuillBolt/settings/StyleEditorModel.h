#pragma once
// What the style editor shows and does, without widgets: it edits a private copy of one writing
// style (the draft) and, once the editor has been shown, hands the whole draft to the
// writing-configuration store after every change that alters it — every keystroke, colour, emoji,
// language, instruction edit and override, no debounce — each followed by
// "ai.quillbolt.writingConfigDidChange". The draft is taken once, when the model is made, and is
// not re-read from the store. For the built-in style the suggestion controls edit the global
// settings instead (written through the settings store; nothing is posted).
//
// The instruction: an empty stored prompt means automatic; the editor then shows the generated
// instruction for the draft's language, and editing the text back to exactly that text makes the
// style automatic again, so showing the generated text never stores it. Main thread.
#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace qb::base { class NotificationCenter; }
namespace qb::llm { class LanguageResolver; }
namespace qb::platform { class UserAccount; }

namespace qb::app {

class SettingsManager;
class WritingConfigStore;

// The shared services of the writing screens; all outlive the screens.
struct StyleScreenServices {
    WritingConfigStore& store;
    SettingsManager& settings;
    base::NotificationCenter& notifications;
    const llm::LanguageResolver& languages;
    const platform::UserAccount& account;
};

// The five suggestion controls, in the order the "Suggestions" section shows them.
enum class SuggestionControl { timing, frequency, length, continuation, trailingSpace };

// One row of the "Suggestions" section as shown: a picker (options, selected index, -1 when the
// value is none of them) or, for the built-in style's two switches, a toggle.
struct SuggestionRow {
    SuggestionControl control;
    QString label;
    bool isToggle = false;
    bool toggleOn = false;
    QStringList options;
    int selectedIndex = -1;
    QString caption;
};

// 2 "Short", 4 "Medium", 8 "Long", any other count "Very Long" (localized).
QString completionLengthName(qint64 words);
// The word counts the length picker offers, in order.
inline constexpr qint64 kCompletionLengthChoices[] = {2, 4, 8, 16};

class StyleEditorModel {
public:
    // An id the store does not know edits the built-in style as the store holds it, or a fresh
    // built-in style when the store has none, so that an edit never writes stale defaults over it.
    StyleEditorModel(StyleScreenServices services, const QUuid& styleID);

    const core::WritingStyle& draft() const { return m_draft; }
    bool isLoaded() const { return m_loaded; }

    // The editor came on screen: fills the instruction text, then starts saving. An own
    // instruction that equals the generated text exactly is stored as empty (automatic) here.
    void show();

    // --- Header ------------------------------------------------------------------------------------
    void setName(const QString& name); // stored exactly as typed
    void setColorID(const QString& colorID);
    // The emoji popup's text: its last grapheme becomes the emoji; an empty text changes nothing.
    void captureEmoji(const QString& text);
    // Local styles other than the built-in one.
    bool isDeletable() const;
    // The store's default (active) style is this one.
    bool isDefaultStyle() const;
    void setAsDefault();
    // Deletes the style through the store and posts, whether or not the store found it.
    void deleteStyle();
    // "Delete “<display name>”?"
    QString deleteConfirmationTitle() const;

    // --- Language and instruction -----------------------------------------------------------------
    // The language picker's selection: "auto" for inherit, else the stored code.
    QString languageSelection() const;
    // "auto" stores inherit; any other code is stored as the value. An automatic instruction then
    // follows the new language.
    void setLanguageSelection(const QString& code);
    // The generated instruction for the draft's current language (computed afresh).
    QString autoText() const;
    const QString& promptText() const { return m_promptText; }
    // The stored instruction is empty.
    bool isAutomaticPrompt() const { return m_draft.prompt.isEmpty(); }
    void setPromptText(const QString& text);
    void resetToAuto();

    // --- Suggestions ----------------------------------------------------------------------------------
    // The built-in style edits the global settings.
    bool isGlobalMode() const { return m_draft.isDefault; }
    std::vector<SuggestionRow> suggestionRows() const;
    // Chooses option `index` of a picker row (out-of-range indexes do nothing).
    void chooseSuggestionOption(SuggestionControl control, int index);
    // The built-in style's two switches.
    void setSuggestionToggle(SuggestionControl control, bool on);

    // --- Used in ---------------------------------------------------------------------------------------
    // Bundle identifiers of every application override assigned this style, in plain ascending
    // order (hidden overrides included).
    QStringList usedInBundleIDs() const;

private:
    template <class Change>
    void changeDraft(Change change);
    std::vector<std::optional<qint64>> optionValues(SuggestionControl control) const;
    std::optional<qint64> currentValue(SuggestionControl control) const;
    qint64 globalValue(SuggestionControl control) const;
    QString valueName(SuggestionControl control, qint64 value) const;
    QString captionFor(SuggestionControl control, qint64 value) const;

    StyleScreenServices m_s;
    core::WritingStyle m_draft;
    QString m_promptText;
    bool m_loaded = false;
};

} // namespace qb::app
