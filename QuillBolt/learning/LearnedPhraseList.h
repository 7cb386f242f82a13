#pragma once
// The learned-phrases list: a list model over the visible phrases (plus the capped-load note as a
// last row) and the delegate that draws one phrase row: the text (at most two lines), the "Your
// details" badge, the strength meter with the offer state, up to three application icons and the
// Forget button. Rows are laid out and drawn only as they scroll into view. Main thread only.
#include "AutoCompleteCore/learning/LearningTypes.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace qb::app {

class LearnedPhrasesSheet;

class LearnedPhraseListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setPhrases(std::vector<core::LearnedPhrase> phrases, bool showCappedNote);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Null for the note row.
    const core::LearnedPhrase* phrase(int row) const;
    const std::vector<core::LearnedPhrase>& phrases() const { return m_phrases; }

private:
    std::vector<core::LearnedPhrase> m_phrases;
    bool m_note = false;
};

class LearnedPhraseRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    LearnedPhraseRowDelegate(LearnedPhrasesSheet& sheet, QObject* parent);

    struct Geometry {
        QRectF text, badge, meter, stateLabel, dot, forget;
        std::vector<QRectF> icons;
        qreal height = 0;
    };
    Geometry layout(const QStyleOptionViewItem& option, const core::LearnedPhrase& phrase) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    static QString cappedNoteText();

private:
    LearnedPhrasesSheet& m_sheet;
};

} // namespace qb::app
