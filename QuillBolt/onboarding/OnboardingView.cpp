#include "QuillBolt/onboarding/OnboardingView.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/download/ModelDownloadPage.h"
#include "QuillBolt/download/ModelDownloadPageModel.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/onboarding/AccessibilityStepView.h"
#include "QuillBolt/onboarding/ReadyStepView.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <algorithm>

namespace qb::app {

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

class ProgressDots final : public QWidget {
public:
    ProgressDots(const OnboardingFlow& flow, QWidget* parent) : QWidget(parent), m_flow(flow)
    {
        setFixedSize(int(kOnboardingSteps.size()) * 8 + (int(kOnboardingSteps.size()) - 1) * 8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor accent = palette().color(QPalette::Highlight);
        const QColor secondary = palette().color(QPalette::WindowText);
        qreal x = 0;
        for (const OnboardingStep step : kOnboardingSteps) {
            switch (m_flow.dotState(step)) {
            case OnboardingFlow::DotState::current: p.setBrush(accent); break;
            case OnboardingFlow::DotState::done: p.setBrush(withAlpha(accent, 0.35)); break;
            case OnboardingFlow::DotState::upcoming: p.setBrush(withAlpha(secondary, 0.25)); break;
            }
            p.drawEllipse(QRectF(x, 0, 8, 8));
            x += 16;
        }
    }

private:
    const OnboardingFlow& m_flow;
};

QPushButton* button(const QString& title, bool prominent, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setMinimumHeight(32);
    b->setAutoDefault(false);
    if (prominent) {
        const QPalette pal = parent->palette();
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                        "padding: 6px 14px; font-weight: 600; }"
                                        "QPushButton:disabled { background: %3; color: %4; }")
                             .arg(pal.color(QPalette::Highlight).name(), pal.color(QPalette::HighlightedText).name(),
                                  withAlpha(pal.color(QPalette::WindowText), 0.12).name(QColor::HexArgb),
                                  withAlpha(pal.color(QPalette::WindowText), 0.4).name(QColor::HexArgb)));
    }
    return b;
}

} // namespace

OnboardingView::OnboardingView(Dependencies deps, QWidget* parent) : QWidget(parent)
{
    setFixedWidth(kWidth);
    setMinimumHeight(kMinimumHeight);
    setMaximumHeight(kHeight);
    resize(kWidth, kHeight);
    setWindowTitle(localized("Welcome to QuillBolt"));
    SettingsManager& settings = *deps.flow.settings;
    base::NotificationCenter* notifications = deps.flow.notifications;
    m_flow = std::make_unique<OnboardingFlow>(std::move(deps.flow));
    OnboardingFlow* flow = m_flow.get();
    m_modelModel = deps.makeModelPage([flow](bool ready) { flow->setModelReady(ready); },
                                      [flow] { flow->advanceAfterModelReady(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pageArea = new QWidget(this);
    auto* area = new QVBoxLayout(m_pageArea);
    area->setContentsMargins(36, 36, 36, 16);
    m_pages = new QStackedWidget(m_pageArea);
    area->addWidget(m_pages);
    column->addWidget(m_pageArea, 1);

    m_accessibility = new AccessibilityStepView(flow->enableHint(), [flow] { flow->openAccessibilitySettings(); }, m_pages);
    m_model = new ModelDownloadPage(*m_modelModel, std::move(deps.chooseModelFile), m_pages);
    m_learning = new LearningStepView(settings, m_pages);
    ReadyStepView::UpdateChoice updates;
    if (flow->offersUpdateSwitch()) {
        updates.get = [flow] { return flow->automaticallyChecksForUpdates(); };
        updates.set = [flow](bool on) { flow->setAutomaticallyChecksForUpdates(on); };
    }
    m_ready = new ReadyStepView(settings, notifications, std::move(updates), m_pages);
    for (QWidget* page : {static_cast<QWidget*>(m_accessibility), static_cast<QWidget*>(m_model),
                          static_cast<QWidget*>(m_learning), static_cast<QWidget*>(m_ready)})
        addPage(page);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color: %1; background: %1; border: none;")
                               .arg(withAlpha(palette().color(QPalette::WindowText), 0.5 * 0.25).name(QColor::HexArgb)));
    column->addWidget(divider);

    // Only the current footer takes room: the ready step's two stacked buttons are taller.
    m_footers = new QStackedWidget(this);
    auto* navigation = new QWidget(m_footers);
    auto* row = new QHBoxLayout(navigation);
    row->setContentsMargins(24, 20, 24, 22);
    row->setSpacing(16);
    m_back = button(localized("Back"), false, navigation);
    m_back->setFixedWidth(74);
    row->addWidget(m_back, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addStretch(1);
    m_dots = new ProgressDots(*flow, navigation);
    row->addWidget(m_dots, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_continue = button(localized("Continue"), true, navigation);
    m_continue->setFixedWidth(96);
    row->addWidget(m_continue, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_footers->addWidget(navigation);

    auto* finish = new QWidget(m_footers);
    auto* buttons = new QVBoxLayout(finish);
    buttons->setContentsMargins(24, 20, 24, 22);
    buttons->setSpacing(10);
    m_start = button(localized("Start QuillBolt"), true, finish);
    m_openSettings = button(localized("Open Settings"), false, finish);
    buttons->addWidget(m_start);
    buttons->addWidget(m_openSettings);
    m_footers->addWidget(finish);
    column->addWidget(m_footers);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("onboardingVersionBadge"));
    {
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        f.setStyleHint(QFont::Monospace);
        m_version->setFont(f);
        const QColor primary = palette().color(QPalette::WindowText);
        m_version->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 11px; padding: 4px 10px; }")
                                     .arg(withAlpha(primary, 0.62).name(QColor::HexArgb), withAlpha(primary, 0.05).name(QColor::HexArgb)));
    }
    if (!deps.appVersion.isEmpty())
        m_version->setText(QStringLiteral("v") + deps.appVersion);
    m_version->adjustSize();
    placeVersionBadge();
    m_version->raise();

    connect(m_back, &QPushButton::clicked, flow, &OnboardingFlow::goBack);
    connect(m_continue, &QPushButton::clicked, flow, &OnboardingFlow::goNext);
    connect(m_start, &QPushButton::clicked, flow, [flow] { flow->finishOnboarding(false); });
    connect(m_openSettings, &QPushButton::clicked, flow, [flow] { flow->finishOnboarding(true); });
    connect(flow, &OnboardingFlow::changed, this, &OnboardingView::refresh);
    refresh();
}

OnboardingView::~OnboardingView()
{
    // The pages hold the model page's model and the flow by reference: they go first.
    delete m_pages;
    m_pages = nullptr;
}

// Each page scrolls on its own, vertically only (its text wraps to the width), so a short page is
// not stretched to the tallest one and a step change cannot inherit another page's position.
void OnboardingView::addPage(QWidget* page)
{
    auto* scroller = new QScrollArea(m_pages);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control (the area scrolls each into view); the area itself is no
    // stop, it would hold the focus with nothing to show for it.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setBackgroundRole(QPalette::Window);
    scroller->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    scroller->setWidget(page);
    m_pages->addWidget(scroller);
    // The first page's scroll bar comes and goes with the window's height; the badge keeps clear of it.
    if (m_pages->count() == 1)
        scroller->verticalScrollBar()->installEventFilter(this);
}

void OnboardingView::placeVersionBadge()
{
    if (!m_version)
        return;
    int right = kWidth - 24;
    if (m_pages && m_pages->count() > 0) {
        const QScrollBar* bar = static_cast<QScrollArea*>(m_pages->widget(0))->verticalScrollBar();
        if (bar->isVisibleTo(this))
            right = std::min(right, bar->mapTo(this, QPoint(0, 0)).x() - 8);
    }
    m_version->move(right - m_version->width(), 26);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
        placeVersionBadge();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QScrollArea* OnboardingView::pageScroller() const
{
    return static_cast<QScrollArea*>(m_pages->currentWidget());
}

QWidget* OnboardingView::currentPage() const
{
    return pageScroller()->widget();
}

void OnboardingView::refresh()
{
    const OnboardingFlow& flow = *m_flow;
    const OnboardingStep step = flow.step();
    m_accessibility->setState({flow.axGranted(), flow.commandCopied()});
    m_pages->setCurrentIndex(int(step));
    if (step != m_shownStep) {
        m_shownStep = step;
        pageScroller()->verticalScrollBar()->setValue(0);
    }
    m_pageArea->layout()->setContentsMargins(36, step == OnboardingStep::ready ? 48 : 36, 36, 16);
    const bool ready = step == OnboardingStep::ready;
    m_footers->setCurrentIndex(ready ? 1 : 0);
    for (int i = 0; i < m_footers->count(); ++i)
        m_footers->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == m_footers->currentIndex() ? QSizePolicy::Preferred
                                                                                                  : QSizePolicy::Ignored);
    m_footers->setFixedHeight(m_footers->currentWidget()->sizeHint().height());
    // Invisible but still holding its place on the first step.
    QSizePolicy keep = m_back->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_back->setSizePolicy(keep);
    m_back->setVisible(flow.backVisible());
    m_back->setEnabled(flow.backEnabled());
    m_continue->setEnabled(flow.continueEnabled());
    m_version->setVisible(step == OnboardingStep::accessibility && !m_version->text().isEmpty());
    m_ready->refresh();
    m_dots->update();
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.fillRect(rect(), QColor(255, 255, 255, 13));
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        m_flow->defaultAction();
        return;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_W) {
        m_flow->closeWithoutFinishing();
        return;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_Q) {
        m_flow->quit();
        return;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_Comma) {
        m_flow->openSettings();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OnboardingView::event(QEvent* event)
{
    // Ctrl+, is the program's settings shortcut elsewhere too; in this window it is this window's
    // (the settings window comes in front of it).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Comma && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_flow->appeared();
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_flow->disappeared();
}

void OnboardingView::closeEvent(QCloseEvent* event)
{
    // The window manager's close button: the same as Ctrl+W. The host then deletes the window.
    m_flow->closeWithoutFinishing();
    event->accept();
}

} // namespace qb::app
