#pragma once
// The writing tab's detail pane: edits one writing style through StyleEditorModel. From top to
// bottom: the header on a frosted bar (the avatar, which opens the emoji-and-colour popup; the
// name field; the default badge or "Set as Default"), the form (Suggestion Language, Writing
// Style, Suggestions, and Used in while an application uses the style), and, for styles that can
// be deleted, the bar with "Delete Style" and its confirmation. Every edit is saved at once; there
// is no Save or Cancel. The pane redraws from the stores when they change (default style,
// application overrides, global suggestion settings) but never re-reads its draft. Main thread.
#include "QuillBolt/settings/EmojiPicker.h"
#include "QuillBolt/settings/StyleAppRow.h"
#include "QuillBolt/settings/StyleColorStrip.h"
#include "QuillBolt/settings/StyleEditorModel.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

#include "Base/runtime/NotificationCenter.h"

namespace qb::base { class MainLoop; }

namespace qb::app {

class NativeSwitch;
class StyleAvatarView;

class StyleDetailEditor final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFormWidth = 760;
    static constexpr int kHeaderHeight = 96;

    struct Inputs {
        QUuid styleID;
        bool focusNameOnAppear = false;
        std::function<void()> onDelete;
        std::function<void(const QString& bundleID)> onOpenApp;
    };

    StyleDetailEditor(StyleScreenServices services, base::MainLoop& loop, ApplicationLookup applications,
                      Inputs inputs, QWidget* parent = nullptr);
    ~StyleDetailEditor() override;

    StyleEditorModel& model() { return *m_model; }
    const QUuid& styleID() const { return m_inputs.styleID; }

    // Parts, for tests and screenshots.
    QAbstractButton* avatarButton() const { return m_avatarButton; }
    QLineEdit* nameField() const { return m_name; }
    QWidget* defaultBadge() const { return m_badge; }
    QPushButton* setDefaultButton() const { return m_setDefault; }
    QComboBox* languagePicker() const { return m_language; }
    QLabel* languageCaption() const { return m_languageCaption; }
    QPlainTextEdit* promptEditor() const { return m_prompt; }
    QWidget* autoLabel() const { return m_autoLabel; }
    QPushButton* resetToAutoButton() const { return m_resetToAuto; }
    // Per suggestion row: the picker (null for a switch) or the switch (null for a picker).
    QComboBox* suggestionPicker(SuggestionControl control) const;
    NativeSwitch* suggestionSwitch(SuggestionControl control) const;
    QLabel* suggestionCaption(SuggestionControl control) const;
    QWidget* usedInSection() const { return m_usedInSection; }
    QList<StyleAppRow*> usedInRows() const;
    QWidget* deleteBar() const { return m_deleteBar; }
    QPushButton* deleteButton() const { return m_delete; }
    // The appearance popup (emoji box and colour strip); null while closed.
    QFrame* appearancePopup() const { return m_popup; }
    EmojiPickerBox* emojiBox() const { return m_emojiBox; }
    StyleColorStrip* colorStrip() const { return m_colorStrip; }
    // The open delete confirmation; null while none is shown.
    QMessageBox* deleteConfirmation() const { return m_confirmation; }

    void openAppearancePopup();
    void confirmDelete();
    // The confirmation's "Delete": deletes, posts, and calls onDelete.
    void performDelete();

    // Redraws from the model and the stores.
    void refresh();

private:
    struct SuggestionWidgets {
        SuggestionControl control;
        QComboBox* picker = nullptr;
        NativeSwitch* toggle = nullptr;
        QLabel* caption = nullptr;
    };

    QWidget* buildHeader();
    QWidget* buildLanguageSection();
    QWidget* buildWritingSection();
    QWidget* buildSuggestionsSection();
    void rebuildUsedIn();
    void refreshPromptLook();

    StyleScreenServices m_services;
    base::MainLoop& m_loop;
    ApplicationLookup m_applications;
    Inputs m_inputs;
    std::unique_ptr<StyleEditorModel> m_model;
    std::vector<base::Subscription> m_subscriptions;

    QAbstractButton* m_avatarButton = nullptr;
    StyleAvatarView* m_avatar = nullptr;
    QLineEdit* m_name = nullptr;
    QWidget* m_badge = nullptr;
    QPushButton* m_setDefault = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_languageIcon = nullptr;
    QLabel* m_languageCaption = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QWidget* m_autoLabel = nullptr;
    QPushButton* m_resetToAuto = nullptr;
    std::vector<SuggestionWidgets> m_suggestions;
    QWidget* m_usedInSection = nullptr;
    QVBoxLayout* m_formLayout = nullptr;
    QStringList m_usedInShown;
    QWidget* m_deleteBar = nullptr;
    QPushButton* m_delete = nullptr;
    QPointer<QFrame> m_popup;
    QPointer<EmojiPickerBox> m_emojiBox;
    QPointer<StyleColorStrip> m_colorStrip;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace qb::app
