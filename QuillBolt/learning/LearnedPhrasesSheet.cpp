#include "QuillBolt/learning/LearnedPhrasesSheet.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/learning/FullWidthPopUp.h"
#include "QuillBolt/learning/LearnedPhraseList.h"
#include "QuillBolt/learning/LearningPaint.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

namespace qb::app {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60);"));
    return line;
}

QFont scaled(QFont f, qreal delta, QFont::Weight weight = QFont::Normal)
{
    f.setPointSizeF(std::max<qreal>(f.pointSizeF() + delta, 7));
    f.setWeight(weight);
    return f;
}

QString colorCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The search box: a rounded field whose fill and border brighten while it has the focus.
class SearchBox final : public QWidget {
public:
    SearchBox(QLineEdit*& field, QToolButton*& clear, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(9, 6, 9, 6);
        row->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setPixmap(learningGlyph(LearningGlyph::magnifyingGlass, secondaryColor(palette()), 12).pixmap(12, 12));
        field = new QLineEdit(this);
        field->setFrame(false);
        field->setPlaceholderText(localized("Search"));
        field->setFont(scaled(font(), 0));
        field->setStyleSheet(QStringLiteral("background: transparent;"));
        field->installEventFilter(this);
        clear = new QToolButton(this);
        clear->setAutoRaise(true);
        clear->setIcon(learningGlyph(LearningGlyph::clearSearch, secondaryColor(palette()), 12));
        clear->setIconSize(QSize(12, 12));
        clear->setAccessibleName(localized("Clear search"));
        clear->setFocusPolicy(Qt::NoFocus);
        clear->setStyleSheet(QStringLiteral("border: none;"));
        row->addWidget(icon);
        row->addWidget(field, 1);
        row->addWidget(clear);
        m_field = field;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = m_field->hasFocus();
        const QColor text = palette().color(QPalette::WindowText);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(focused ? withAlpha(palette().color(QPalette::Highlight), 0.5) : withAlpha(text, 0.08), 1));
        p.setBrush(withAlpha(text, focused ? 0.09 : 0.06));
        p.drawRoundedRect(r, 7, 7);
    }

private:
    QLineEdit* m_field = nullptr;
};

// Six grey placeholder rows while the first load runs.
class LoadingView final : public QWidget {
public:
    explicit LoadingView(QWidget* parent) : QWidget(parent) { setAccessibleName(localized("Loading learned phrases")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFontMetricsF body(font());
        const QFontMetricsF callout(scaled(font(), -1));
        const qreal first = body.horizontalAdvance(QStringLiteral("Thanks so much for the quick turnaround on this."));
        const qreal second = callout.horizontalAdvance(QStringLiteral("Active \u00B7 Written 4 times"));
        const QColor bar = withAlpha(palette().color(QPalette::WindowText), 0.12);
        qreal y = 0;
        for (int i = 0; i < 6; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(bar);
            p.drawRoundedRect(QRectF(20, y + 12 + body.height() * 0.2, first, body.height() * 0.6), 3, 3);
            p.drawRoundedRect(QRectF(20, y + 12 + body.height() + 6 + callout.height() * 0.2, second, callout.height() * 0.6), 3, 3);
            y += 12 + body.height() + 6 + callout.height() + 12;
            p.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.12), 1));
            p.drawLine(QPointF(20, y + 0.5), QPointF(width(), y + 0.5));
        }
    }
};

} // namespace

// ---- Filter button -------------------------------------------------------------------------------------

LearnedPhrasesFilterButton::LearnedPhrasesFilterButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(26, 26);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(localized("Filters and sort"));
    setActiveCount(0);
}

void LearnedPhrasesFilterButton::setActiveCount(int count)
{
    m_count = count;
    setToolTip(count > 0 ? localized("Filters and sort applied") : localized("Filters and sort"));
    setAccessibleDescription(count > 0 ? QString::number(count) : QString());
    update();
}

void LearnedPhrasesFilterButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool active = isActiveWindow();
    const QColor color = m_count > 0 ? accentColor(palette(), active) : secondaryColor(palette());
    paintLearningGlyph(p, m_count > 0 ? LearningGlyph::filterFilled : LearningGlyph::filter, QRectF(3, 3, 20, 20), color);
    if (m_count <= 0)
        return;
    QFont f = font();
    f.setPointSizeF(7);
    f.setBold(true);
    p.setFont(f);
    const QString digits = QString::number(m_count);
    const QFontMetricsF fm(f);
    const QSizeF size(std::max(fm.horizontalAdvance(digits) + 7, fm.height() + 2), fm.height() + 2);
    // Top trailing corner, shifted right and up; it may reach outside the button's frame.
    const QRectF badge(std::min(width() - size.width(), 26 - size.width() / 2 - 1), 0, size.width(), size.height());
    p.setPen(QPen(palette().color(QPalette::Window), 1.5));
    p.setBrush(accentColor(palette(), active));
    p.drawRoundedRect(badge, size.height() / 2, size.height() / 2);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, digits);
}

// ---- Filter panel --------------------------------------------------------------------------------------

LearnedPhrasesFilterPanel::LearnedPhrasesFilterPanel(QWidget* parent) : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* title = new QLabel(localized("Filters"), this);
    title->setFont(scaled(font(), 0, QFont::Bold));
    column->addWidget(title);
    const auto section = [&](const QString& name) {
        auto* box = new QWidget(this);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        auto* label = new QLabel(name, box);
        label->setFont(scaled(font(), -1));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(palette()))));
        auto* popUp = new FullWidthPopUp(box);
        v->addWidget(label);
        v->addWidget(popUp);
        column->addWidget(box);
        return popUp;
    };
    m_app = section(localized("App"));
    m_state = section(localized("State"));
    m_kind = section(localized("Kind"));
    m_sort = section(localized("Sort by"));
    column->addSpacing(4);
    m_reset = new QPushButton(localized("Reset"), this);
    m_reset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_reset);
}

// ---- Sheet ---------------------------------------------------------------------------------------------

LearnedPhrasesSheet::LearnedPhrasesSheet(LearningService& learning, QWidget* parent, std::function<double()> now)
    : QDialog(parent), m_learning(learning), m_model(PhraseJudge::of(learning, std::move(now)))
{
    setWindowTitle(localized("What QuillBolt Has Learned"));
    // 620 × 560 where the screen has room; smaller screens get a smaller sheet whose list scrolls.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kWidth, kHeight);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 18, 20, 14);
    headerRow->setSpacing(14);
    auto* title = new QLabel(localized("What QuillBolt Has Learned"), header);
    title->setFont(scaled(font(), 0, QFont::Bold));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    m_filterButton = new LearnedPhrasesFilterButton(header);
    headerRow->addWidget(m_filterButton);
    m_searchBox = new SearchBox(m_searchField, m_clearButton, header);
    m_searchBox->setFixedWidth(200);
    headerRow->addWidget(m_searchBox);
    column->addWidget(header);
    column->addWidget(divider(this));

    // Middle.
    m_stack = new QStackedWidget(this);
    m_loadingView = new LoadingView(m_stack);
    m_stack->addWidget(m_loadingView);

    m_nothingLearnedView = new QWidget(m_stack);
    {
        auto* v = new QVBoxLayout(m_nothingLearnedView);
        v->setContentsMargins(20, 20, 20, 20);
        v->setSpacing(10);
        v->addStretch(1);
        auto* icon = new QLabel(m_nothingLearnedView);
        icon->setPixmap(learningGlyph(LearningGlyph::brain, tertiaryColor(palette()), 34).pixmap(34, 34));
        icon->setAlignment(Qt::AlignCenter);
        auto* heading = new QLabel(localized("Nothing learned yet"), m_nothingLearnedView);
        heading->setFont(scaled(font(), 3, QFont::DemiBold));
        heading->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(localized("As you write, the phrases you come back to show up here, along with how often you use them."),
                                m_nothingLearnedView);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setMaximumWidth(360);
        text->setFont(scaled(font(), -1));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(palette()))));
        v->addWidget(icon);
        v->addWidget(heading);
        v->addWidget(text, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    m_stack->addWidget(m_nothingLearnedView);

    m_noMatchView = new QWidget(m_stack);
    {
        auto* v = new QVBoxLayout(m_noMatchView);
        v->setContentsMargins(20, 20, 20, 20);
        v->setSpacing(10);
        v->addStretch(1);
        m_noMatchLabel = new QLabel(m_noMatchView);
        m_noMatchLabel->setAlignment(Qt::AlignCenter);
        m_noMatchLabel->setWordWrap(true);
        m_noMatchLabel->setFont(scaled(font(), -1));
        m_noMatchLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(palette()))));
        m_resetFilters = new QPushButton(localized("Reset Filters"), m_noMatchView);
        v->addWidget(m_noMatchLabel);
        v->addWidget(m_resetFilters, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    m_stack->addWidget(m_noMatchView);

    m_list = new QListView(m_stack);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(40);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_listModel = new LearnedPhraseListModel(m_list);
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new LearnedPhraseRowDelegate(*this, m_list));
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);
    column->addWidget(divider(this));

    // Footer.
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 14, 20, 14);
    footerRow->setSpacing(12);
    m_footer = new QLabel(footer);
    m_footer->setFont(scaled(font(), -1));
    m_footer->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(palette()))));
    footerRow->addWidget(m_footer);
    footerRow->addStretch(1);
    m_done = new QPushButton(localized("Done"), footer);
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    footerRow->addWidget(m_done);
    column->addWidget(footer);

    m_filterPanel = new LearnedPhrasesFilterPanel(this);
    m_filterPanel->hide();

    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_filterButton, &QAbstractButton::clicked, this, [this] { setFiltersShown(!filtersShown()); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model.query = text;
        refresh();
    });
    connect(m_clearButton, &QToolButton::clicked, this, [this] { m_searchField->clear(); });
    connect(m_resetFilters, &QPushButton::clicked, this, [this] {
        m_model.resetFilters();
        refresh();
    });
    connect(m_filterPanel->resetButton(), &QPushButton::clicked, this, [this] {
        m_model.resetFilters();
        refresh();
    });

    m_statsSubscription = m_learning.observe(LearningService::Property::stats, [this] {
        if (m_started)
            reload();
    });
    refresh();
}

LearnedPhrasesSheet::~LearnedPhrasesSheet()
{
    if (m_loadCancelled)
        *m_loadCancelled = true;
}

bool LearnedPhrasesSheet::canForget() const
{
    return !m_learning.isReadOnly();
}

void LearnedPhrasesSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        reload();
    }
}

void LearnedPhrasesSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        m_filterButton->update();
        m_list->viewport()->update();
    }
}

void LearnedPhrasesSheet::reload()
{
    m_started = true;
    if (m_loadCancelled)
        *m_loadCancelled = true;
    auto cancelled = std::make_shared<bool>(false);
    m_loadCancelled = cancelled;
    QPointer<LearnedPhrasesSheet> self(this);
    m_learning.phrases(std::nullopt, LearnedPhrasesSheetModel::loadLimit,
                       [self, cancelled](std::vector<core::LearnedPhrase> list) {
                           if (*cancelled || !self)
                               return;
                           self->m_model.setLoaded(std::move(list));
                           self->refresh();
                       });
}

void LearnedPhrasesSheet::setQuery(const QString& query)
{
    m_searchField->setText(query);
}

bool LearnedPhrasesSheet::filtersShown() const
{
    return m_filterPanel->isVisible();
}

void LearnedPhrasesSheet::setFiltersShown(bool shown)
{
    if (!shown) {
        m_filterPanel->hide();
        return;
    }
    rebuildFilterPanel();
    m_filterPanel->adjustSize();
    const QPoint below = m_filterButton->mapToGlobal(QPoint(m_filterButton->width() / 2, m_filterButton->height()));
    m_filterPanel->move(below.x() - m_filterPanel->width() / 2, below.y() + 4);
    m_filterPanel->show();
}

void LearnedPhrasesSheet::rebuildFilterPanel()
{
    const auto rewrite = [this](auto apply) {
        return [this, apply](const auto& value) {
            apply(value);
            refresh();
        };
    };
    std::vector<FullWidthPopUp::Option<std::optional<QString>>> apps{{std::nullopt, localized("All Apps"), {}, false}};
    const QStringList ids = m_model.appBundleIDs();
    for (int i = 0; i < ids.size(); ++i) {
        static QHash<QString, QIcon> appIconCache;
        auto it = appIconCache.find(ids[i]);
        if (it == appIconCache.end())
            it = appIconCache.insert(ids[i], QIcon(appIconAndName(ids[i]).icon.pixmap(16, 16)));
        apps.push_back({ids[i], appIconAndName(ids[i]).name, *it, i == 0});
    }
    m_filterPanel->appPicker()->update<std::optional<QString>>(
        apps, m_model.appFilter, rewrite([this](const std::optional<QString>& v) { m_model.appFilter = v; }));

    std::vector<FullWidthPopUp::Option<PhraseStateFilter>> states;
    for (auto f : {PhraseStateFilter::any, PhraseStateFilter::active, PhraseStateFilter::learning, PhraseStateFilter::notSuggested})
        states.push_back({f, label(f), {}, false});
    m_filterPanel->statePicker()->update<PhraseStateFilter>(
        states, m_model.stateFilter, rewrite([this](const PhraseStateFilter& v) { m_model.stateFilter = v; }));

    std::vector<FullWidthPopUp::Option<PhraseKindFilter>> kinds;
    for (auto f : {PhraseKindFilter::any, PhraseKindFilter::phrases, PhraseKindFilter::details})
        kinds.push_back({f, label(f), {}, false});
    m_filterPanel->kindPicker()->update<PhraseKindFilter>(
        kinds, m_model.kindFilter, rewrite([this](const PhraseKindFilter& v) { m_model.kindFilter = v; }));

    std::vector<FullWidthPopUp::Option<LearnedPhraseSortOrder>> orders;
    for (auto o : {LearnedPhraseSortOrder::mostWritten, LearnedPhraseSortOrder::mostRecent, LearnedPhraseSortOrder::alphabetical})
        orders.push_back({o, label(o), {}, false});
    m_filterPanel->sortPicker()->update<LearnedPhraseSortOrder>(
        orders, m_model.sortOrder, rewrite([this](const LearnedPhraseSortOrder& v) { m_model.sortOrder = v; }));

    m_filterPanel->resetButton()->setEnabled(m_model.activeFilterCount() > 0);
}

LearnedPhrasesSheet::Middle LearnedPhrasesSheet::middle() const
{
    const QWidget* current = m_stack->currentWidget();
    if (current == m_loadingView)
        return Middle::loading;
    if (current == m_nothingLearnedView)
        return Middle::nothingLearned;
    if (current == m_noMatchView)
        return Middle::noMatch;
    return Middle::list;
}

void LearnedPhrasesSheet::refresh()
{
    m_model.clearJudgements();
    const bool anyLoaded = !m_model.allPhrases.empty();
    m_filterButton->setVisible(anyLoaded);
    m_searchBox->setVisible(anyLoaded);
    m_clearButton->setVisible(!m_model.query.isEmpty());
    m_filterButton->setActiveCount(m_model.activeFilterCount());

    std::int64_t shownCount = 0;
    if (!m_model.hasLoaded) {
        m_stack->setCurrentWidget(m_loadingView);
    } else {
        std::vector<core::LearnedPhrase> visible = m_model.visiblePhrases();
        shownCount = static_cast<std::int64_t>(visible.size());
        if (visible.empty()) {
            m_listModel->setPhrases({}, false);
            if (!anyLoaded) {
                m_stack->setCurrentWidget(m_nothingLearnedView);
            } else {
                m_noMatchLabel->setText(m_model.noMatchText());
                m_resetFilters->setVisible(m_model.hasActiveFilters());
                m_stack->setCurrentWidget(m_noMatchView);
            }
        } else {
            m_listModel->setPhrases(std::move(visible), m_model.isCapped());
            m_stack->setCurrentWidget(m_list);
        }
    }
    m_footer->setText(m_model.footerText(shownCount));
    m_footer->setVisible(anyLoaded);
    if (m_filterPanel->isVisible())
        rebuildFilterPanel();
}

void LearnedPhrasesSheet::forget(const core::LearnedPhrase& phrase)
{
    QPointer<LearnedPhrasesSheet> self(this);
    const std::int64_t id = phrase.id;
    m_learning.forget(id, [self, id](bool ok) {
        if (!ok || !self)
            return;
        self->m_model.removePhrase(id);
        self->refresh();
    });
}

} // namespace qb::app
