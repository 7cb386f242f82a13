#pragma once
// The modal sheet that shows what learning has learned: at most the 1000 most-written phrases of
// every application, with a search box, a filter panel (application, offer state, kind, order)
// and one row per phrase with its strength, its applications and a Forget button.
//
// It loads when first shown and again whenever the learning service's statistics change; a load
// overtaken by a newer one, or finishing after the sheet closed, changes nothing. The list is a
// lazily laid out view over the sheet's model (LearnedPhrasesSheetModel), so a capped load of 1000
// phrases stays cheap to show and to filter per keystroke. Main thread only.
#include "QuillBolt/learning/LearnedPhrasesSheetModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qb::app {

class FullWidthPopUp;
class LearnedPhraseListModel;

// The header's filter button: the filter symbol (filled while a choice differs from its default),
// with a badge counting those choices.
class LearnedPhrasesFilterButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit LearnedPhrasesFilterButton(QWidget* parent = nullptr);
    void setActiveCount(int count);
    int activeCount() const { return m_count; }
    QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count = 0;
};

// The panel the filter button opens: one full-width pop-up per choice and Reset.
class LearnedPhrasesFilterPanel final : public QFrame {
    Q_OBJECT
public:
    explicit LearnedPhrasesFilterPanel(QWidget* parent = nullptr);
    FullWidthPopUp* appPicker() const { return m_app; }
    FullWidthPopUp* statePicker() const { return m_state; }
    FullWidthPopUp* kindPicker() const { return m_kind; }
    FullWidthPopUp* sortPicker() const { return m_sort; }
    QPushButton* resetButton() const { return m_reset; }

private:
    FullWidthPopUp* m_app;
    FullWidthPopUp* m_state;
    FullWidthPopUp* m_kind;
    FullWidthPopUp* m_sort;
    QPushButton* m_reset;
};

class LearnedPhrasesSheet final : public QDialog {
    Q_OBJECT
public:
    enum class Middle { loading, nothingLearned, noMatch, list };

    static constexpr int kWidth = 620;
    static constexpr int kHeight = 560;
    static constexpr int kMinimumWidth = 440;
    static constexpr int kMinimumHeight = 320;

    // `now` gives the wall-clock seconds grading uses (the system clock when empty).
    explicit LearnedPhrasesSheet(LearningService& learning, QWidget* parent = nullptr, std::function<double()> now = {});
    ~LearnedPhrasesSheet() override;
    Q_DISABLE_COPY_MOVE(LearnedPhrasesSheet)

    LearnedPhrasesSheetModel& model() { return m_model; }
    // Starts a load, cancelling the one in flight.
    void reload();
    // Redraws everything from the model.
    void refresh();
    void setQuery(const QString& query);
    void setFiltersShown(bool shown);
    bool filtersShown() const;
    // Runs the sheet's forget for one phrase: the row leaves once the store reports success.
    void forget(const core::LearnedPhrase& phrase);

    Middle middle() const;
    LearnedPhrasesFilterButton* filterButton() const { return m_filterButton; }
    LearnedPhrasesFilterPanel* filterPanel() const { return m_filterPanel; }
    QLineEdit* searchField() const { return m_searchField; }
    QToolButton* clearSearchButton() const { return m_clearButton; }
    QWidget* searchBox() const { return m_searchBox; }
    QListView* listView() const { return m_list; }
    QLabel* footerLabel() const { return m_footer; }
    QLabel* noMatchLabel() const { return m_noMatchLabel; }
    QPushButton* resetFiltersButton() const { return m_resetFilters; }
    QPushButton* doneButton() const { return m_done; }
    bool canForget() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildFilterPanel();
    void rebuildFilterPanel();

    LearningService& m_learning;
    LearnedPhrasesSheetModel m_model;
    std::shared_ptr<bool> m_loadCancelled;
    bool m_started = false;
    base::Subscription m_statsSubscription;

    LearnedPhrasesFilterButton* m_filterButton;
    LearnedPhrasesFilterPanel* m_filterPanel;
    QWidget* m_searchBox;
    QLineEdit* m_searchField;
    QToolButton* m_clearButton;
    QStackedWidget* m_stack;
    QWidget* m_loadingView;
    QWidget* m_nothingLearnedView;
    QWidget* m_noMatchView;
    QLabel* m_noMatchLabel;
    QPushButton* m_resetFilters;
    QListView* m_list;
    LearnedPhraseListModel* m_listModel;
    QLabel* m_footer;
    QPushButton* m_done;
};

} // namespace qb::app
