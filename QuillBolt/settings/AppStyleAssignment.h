#pragma once
// The "Writing Style" row of the per-application pane: which writing style the application uses
// (avatar, title, one-line summary) and, when clicked, a popup listing "Auto" (follow the default
// style) and every style, default first. Picking writes the assignment and closes the popup; the
// row keeps no copy and reads the assignment on every refresh. Main thread only.
#include "AutoCompleteCore/configuration/WritingStyle.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

namespace qb::app {

struct AppStyleAssignment {
    static constexpr int kGistLength = 72;
    // The instruction text standing in for a style without one (from the style's language).
    using AutoPrompt = std::function<QString(const core::OverrideValue<QString>& language)>;

    // The first non-empty line of the style's instruction (or of the generated one when it is
    // empty), trimmed of spaces and tabs, cut to `maxLength` user-perceived characters plus "…".
    static QString gist(const core::WritingStyle& style, int maxLength, const AutoPrompt& autoPrompt);
    // Stable: default styles first, then ascending sortIndex; ties keep their order.
    static void sortDefaultFirst(QList<core::WritingStyle>& styles);
    // The assigned style when it exists, else the store's active style.
    static core::WritingStyle selectedStyle(const WritingConfigStore& store, const std::optional<QUuid>& assigned);
    static QString title(const WritingConfigStore& store, const std::optional<QUuid>& assigned);
    static QString summary(const WritingConfigStore& store, const std::optional<QUuid>& assigned,
                           const AutoPrompt& autoPrompt);
    // Where the popup hangs from, in unit coordinates of the trigger: 7 in from the trailing edge,
    // 16 below the middle; sizes under 1 count as 1.
    static QPointF anchorUnitPoint(const QSizeF& triggerSize);
};

class AppStylePickerList;

class AppStyleAssignmentRow final : public QAbstractButton {
    Q_OBJECT
public:
    AppStyleAssignmentRow(WritingConfigStore& store, std::function<std::optional<QUuid>()> read,
                          std::function<void(const std::optional<QUuid>&)> write,
                          AppStyleAssignment::AutoPrompt autoPrompt = {}, QWidget* parent = nullptr);
    ~AppStyleAssignmentRow() override;

    void refresh();
    QString titleText() const;
    QString summaryText() const;
    // The open popup, or null.
    AppStylePickerList* picker() const;
    void openPicker();
    void pick(const std::optional<QUuid>& id);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    WritingConfigStore& m_store;
    std::function<std::optional<QUuid>()> m_read;
    std::function<void(const std::optional<QUuid>&)> m_write;
    AppStyleAssignment::AutoPrompt m_autoPrompt;
    bool m_hovering = false;
    QPointer<AppStylePickerList> m_picker;
    base::Subscription m_stylesSubscription;
};

// The popup's list: "Auto", a divider, then one entry per style; the picked entry carries a
// check mark.
class AppStylePickerList final : public QFrame {
    Q_OBJECT
public:
    struct Entry {
        std::optional<QUuid> id; // none: "Auto"
        QString name;
        QString gist;
        bool isSelected = false;
    };
    AppStylePickerList(QList<Entry> entries, int width, std::function<void(const std::optional<QUuid>&)> onPick,
                       QWidget* parent = nullptr);
    const QList<Entry>& entries() const { return m_entries; }
    void pick(int index);

private:
    QList<Entry> m_entries;
    std::function<void(const std::optional<QUuid>&)> m_onPick;
};

} // namespace qb::app
