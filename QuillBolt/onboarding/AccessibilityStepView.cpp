#include "QuillBolt/onboarding/AccessibilityStepView.h"

#include "Base/io/Resources.h"
#include "QuillBolt/app/SymbolImages.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/onboarding/OnboardingPreview.h"
#include "QuillBolt/onboarding/StepBadge.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace qb::app {

namespace {

const QColor kGreen(0x34, 0xc7, 0x59);

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor secondary(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.62);
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = parent->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// A capsule of the primary colour at 4 % with a symbol and a word.
QWidget* productLabel(const QString& icon, const QString& text, QWidget* parent)
{
    class Capsule final : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(palette().color(QPalette::WindowText), 0.04));
            p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
    };
    auto* capsule = new Capsule(parent);
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(6);
    const QColor color = secondary(parent->palette());
    auto* symbol = new QLabel(capsule);
    symbol->setPixmap(QPixmap::fromImage(onboardingSymbol(icon, color, 14, capsule->devicePixelRatioF())));
    row->addWidget(symbol);
    row->addWidget(label(text, 13, QFont::DemiBold, color, capsule));
    return capsule;
}

// The waiting indicator: a faint disc with a turning arc. The turning is only a look.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(34, 34);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    void setSpinning(bool on) { on ? m_timer.start() : m_timer.stop(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = palette().color(QPalette::WindowText);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.08));
        p.drawEllipse(rect());
        p.setPen(QPen(withAlpha(primary, 0.55), 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(10, 10, 14, 14), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 90;
};

class StatusIcon final : public QWidget {
public:
    explicit StatusIcon(QWidget* parent) : QWidget(parent), m_spinner(new Spinner(this)) { setFixedSize(34, 34); }
    void setGranted(bool granted)
    {
        m_granted = granted;
        m_spinner->setVisible(!granted);
        m_spinner->setSpinning(!granted && isVisible());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_granted)
            return;
        QPainter p(this);
        const QImage check = onboardingSymbol(QStringLiteral("checkmark.circle.fill"), kGreen, 24, devicePixelRatioF());
        p.drawImage(QPointF(5, 5), check);
    }
    void showEvent(QShowEvent*) override { m_spinner->setSpinning(!m_granted); }
    void hideEvent(QHideEvent*) override { m_spinner->setSpinning(false); }

private:
    Spinner* m_spinner;
    bool m_granted = false;
};

class StatusCard final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(palette().color(QPalette::WindowText), isDown() ? 0.08 : 0.04));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The preview's frame: clips nothing itself, but casts the soft shadow of the dark appearance.
class PreviewFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isDark(palette()))
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF box = QRectF(rect()).adjusted(6, 4, -6, -8);
        for (int i = 6; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, int(0.2 * 255 / 6)));
            p.drawRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), 10 + i, 10 + i);
        }
    }
};

} // namespace

AccessibilityStepView::AccessibilityStepView(AccessibilityEnableHint hint, std::function<void()> openSystemSettings,
                                             QWidget* parent)
    : QWidget(parent), m_hint(std::move(hint)), m_openSystemSettings(std::move(openSystemSettings))
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto* logo = new QLabel(this);
    logo->setFixedSize(86, 86);
    if (const auto icon = base::findResource(QStringLiteral("icons/quillbolt.svg")))
        logo->setPixmap(QPixmap::fromImage(renderSvg(*icon, QSizeF(76, 76), devicePixelRatioF())));
    logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    page->addWidget(logo);
    page->addSpacing(-8);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(label(localized("Welcome to QuillBolt"), 31, QFont::DemiBold, palette().color(QPalette::WindowText), this));
    titles->addWidget(label(localized("Autocomplete everywhere on your desktop."), 21, QFont::Normal, secondary(palette()), this));
    page->addLayout(titles);

    auto* labels = new QHBoxLayout;
    labels->setSpacing(8);
    labels->addWidget(productLabel(QStringLiteral("lock.fill"), localized("Private"), this));
    labels->addWidget(productLabel(QStringLiteral("rectangle.on.rectangle"), localized("Works in Your Apps"), this));
    labels->addWidget(productLabel(QStringLiteral("cpu.fill"), localized("Local AI"), this));
    labels->addStretch(1);
    page->addLayout(labels);

    m_previewFrame = new PreviewFrame(this);
    m_previewFrame->setFixedHeight(176);
    auto* frameLayout = new QVBoxLayout(m_previewFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_preview = new OnboardingPreview(m_previewFrame);
    frameLayout->addWidget(m_preview);
    page->addWidget(m_previewFrame);

    m_card = new StatusCard(this);
    m_card->setObjectName(QStringLiteral("accessibilityStatusCard"));
    m_card->setMinimumHeight(76);
    m_card->setCursor(Qt::PointingHandCursor);
    auto* cardRow = new QHBoxLayout(m_card);
    cardRow->setContentsMargins(14, 10, 14, 10);
    cardRow->setSpacing(10);
    auto* icon = new StatusIcon(m_card);
    m_statusIcon = icon;
    cardRow->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = label({}, 18, QFont::DemiBold, palette().color(QPalette::WindowText), m_card);
    m_message = label({}, 14, QFont::Normal, secondary(palette()), m_card);
    m_command = label(m_hint.command, 11, QFont::Normal, palette().color(QPalette::WindowText), m_card);
    QFont mono = m_command->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_command->setFont(mono);
    m_command->setWordWrap(true);
    for (QLabel* l : {m_title, m_message, m_command}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(l);
    }
    cardRow->addLayout(texts, 1);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_card, &QAbstractButton::clicked, this, [this] {
        if (!m_state.axGranted && m_openSystemSettings)
            m_openSystemSettings();
    });
    page->addWidget(m_card);
    page->addStretch(1);
    refresh();
}

void AccessibilityStepView::setState(State state)
{
    if (state.axGranted == m_state.axGranted && state.commandCopied == m_state.commandCopied)
        return;
    m_state = state;
    refresh();
}

void AccessibilityStepView::refresh()
{
    static_cast<StatusIcon*>(m_statusIcon)->setGranted(m_state.axGranted);
    if (m_state.axGranted) {
        m_title->setText(localized("Accessibility Enabled"));
        m_message->setText(localized("You are ready to continue."));
    } else {
        m_title->setText(localized("Please Enable Desktop Accessibility"));
        m_message->setText(m_state.commandCopied ? localized("Copied. Paste it into a terminal and press Enter:")
                                                 : localized("Run this in a terminal to continue (click to copy):"));
    }
    m_command->setVisible(!m_state.axGranted);
    m_card->setCursor(m_state.axGranted ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const QString name = m_title->text() + QStringLiteral(". ") + m_message->text()
                         + (m_state.axGranted ? QString() : QStringLiteral(" ") + m_hint.command);
    m_card->setAccessibleName(name);
}

void AccessibilityStepView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_previewFrame->update();
}

} // namespace qb::app
