#include "QuillBolt/learning/LearningIntroViews.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/learning/LearningPaint.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qb::app {

namespace {

const QColor kMint(0, 199, 190);

const LearningPitchRows::Row kRows[LearningPitchRows::kRowCount] = {
    {QT_TRANSLATE_NOOP("QuillBolt", "Finish your go-to lines in one tap"),
     QT_TRANSLATE_NOOP("QuillBolt", "Start a line you've sent before and Tab writes the rest.")},
    {QT_TRANSLATE_NOOP("QuillBolt", "Sounds like you, not a template"),
     QT_TRANSLATE_NOOP("QuillBolt", "Suggestions pick up your tone, phrasing and sign-offs.")},
    {QT_TRANSLATE_NOOP("QuillBolt", "Never retype your details"),
     QT_TRANSLATE_NOOP("QuillBolt", "Your address and phone number, ready as you start them.")},
    {QT_TRANSLATE_NOOP("QuillBolt", "Knows the words only you use"),
     QT_TRANSLATE_NOOP("QuillBolt", "Names and terms your computer has never seen, spelled your way.")},
};
const LearningGlyph kGlyphs[LearningPitchRows::kRowCount] = {LearningGlyph::textAppend, LearningGlyph::quoteBubble,
                                                            LearningGlyph::personCard, LearningGlyph::book};

QFont scaled(QFont f, qreal pointSize, QFont::Weight weight = QFont::Normal)
{
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

QString colorCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QWidget* titleBlock(QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* title = new QLabel(localized("QuillBolt Learns How You Write"), block);
    title->setFont(scaled(parent->font(), 21, QFont::DemiBold));
    title->setWordWrap(true);
    auto* subtitle = new QLabel(localized("Suggestions that read like your own next words."), block);
    subtitle->setFont(scaled(parent->font(), 11.5));
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(parent->palette()))));
    v->addWidget(title);
    v->addWidget(subtitle);
    return block;
}

// "Your writing never leaves this computer." in bold, then `rest` in regular weight.
QLabel* footnote(const QString& rest, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setText(QStringLiteral("<b>%1</b>%2").arg(localized("Your writing never leaves this computer.").toHtmlEscaped(), rest));
    label->setFont(scaled(parent->font(), std::max<qreal>(parent->font().pointSizeF() - 1, 8)));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(parent->palette()))));
    return label;
}

} // namespace

// ---- Badge ---------------------------------------------------------------------------------------------

LearningStepBadge::LearningStepBadge(QWidget* parent) : QWidget(parent)
{
    setFixedSize(66, 66);
}

void LearningStepBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kMint, 0.16));
    p.drawEllipse(QRectF(0, 0, 66, 66));
    paintLearningGlyph(p, LearningGlyph::brain, QRectF(19, 19, 28, 28), kMint);
}

// ---- Pitch rows ----------------------------------------------------------------------------------------

LearningPitchRows::LearningPitchRows(QWidget* parent) : QWidget(parent)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (int i = 0; i < kRowCount; ++i) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(14, 10, 14, 10);
        h->setSpacing(12);
        auto* symbol = new QLabel(row);
        symbol->setFixedSize(26, 26);
        symbol->setAlignment(Qt::AlignCenter);
        symbol->setPixmap(learningGlyph(kGlyphs[i], palette().color(QPalette::Highlight), 18).pixmap(18, 18));
        h->addWidget(symbol, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(localized(kRows[i].title), row);
        title->setFont(scaled(font(), font().pointSizeF(), QFont::Medium));
        title->setWordWrap(true);
        auto* detail = new QLabel(localized(kRows[i].detail), row);
        detail->setWordWrap(true);
        detail->setFont(scaled(font(), std::max<qreal>(font().pointSizeF() - 1, 8)));
        detail->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(palette()))));
        texts->addWidget(title);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        v->addWidget(row);
        if (i + 1 < kRowCount) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60); margin-left: 52px;"));
            v->addWidget(line);
        }
    }
}

void LearningPitchRows::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    p.setPen(QPen(withAlpha(text, 0.08), 1));
    p.setBrush(withAlpha(text, 0.04));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- Onboarding learning step --------------------------------------------------------------------------

LearningStepView::LearningStepView(SettingsManager& settings, QWidget* parent) : QWidget(parent), m_settings(settings)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(22);
    v->addWidget(new LearningStepBadge(this));
    v->addWidget(titleBlock(this));
    v->addWidget(new LearningPitchRows(this));

    auto* row = new QFrame(this);
    row->setObjectName(QStringLiteral("learningSwitchRow"));
    row->setStyleSheet(QStringLiteral("#learningSwitchRow { background: %1; border-radius: 12px; }")
                           .arg(colorCss(withAlpha(palette().color(QPalette::WindowText), 0.04))));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(14, 12, 14, 12);
    h->setSpacing(12);
    h->addWidget(new QLabel(localized("Learn from What I Write"), row));
    h->addStretch(1);
    m_switch = new NativeSwitch(localized("Learn from What I Write"), QString(), row);
    h->addWidget(m_switch);
    v->addWidget(row);
    v->addWidget(footnote(localized(" Change anything in Settings.").toHtmlEscaped(), this));
    v->addStretch(1);

    m_subscription = m_settings.observe(SettingsManager::Property::learningEnabled, [this] { refresh(); });
    refresh();
}

void LearningStepView::refresh()
{
    m_switch->setBinding(m_settings.learningEnabled(), [this](bool on) { m_settings.setLearningEnabled(on); });
}

// ---- Learning introduction -----------------------------------------------------------------------------

LearningIntroView::LearningIntroView(Actions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions))
{
    setFixedSize(kWidth, kHeight);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* content = new QWidget(this);
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(36, 36, 36, 16);
    c->setSpacing(22);
    c->addWidget(new LearningStepBadge(content));
    c->addWidget(titleBlock(content));
    c->addWidget(new LearningPitchRows(content));
    // The link's words are a localizable text of their own; the URL is not localized.
    const QString link = QStringLiteral("<a href=\"quillbolt://learning-settings\" style=\"color: %1; text-decoration: none;\">%2</a>")
                             .arg(palette().color(QPalette::Highlight).name(), localized("Settings \u25B8 Learning").toHtmlEscaped());
    m_privacy = footnote(localized(" Change anything in %1.").toHtmlEscaped().arg(link), content);
    m_privacy->setObjectName(QStringLiteral("learningIntro.openSettings"));
    m_privacy->setOpenExternalLinks(false);
    m_privacy->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_privacy, &QLabel::linkActivated, this, [this](const QString& href) {
        const QUrl url(href);
        if (!followLink(url))
            QDesktopServices::openUrl(url);
    });
    c->addWidget(m_privacy);
    c->addStretch(1);
    main->addWidget(content, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,50);"));
    main->addWidget(line);

    auto* buttons = new QWidget(this);
    auto* b = new QVBoxLayout(buttons);
    b->setContentsMargins(24, 20, 24, 22);
    b->setSpacing(10);
    m_keepOn = new QPushButton(localized("Keep Learning On"), buttons);
    m_keepOn->setObjectName(QStringLiteral("learningIntro.keepOn"));
    m_keepOn->setAccessibleName(localized("Keep Learning On"));
    m_keepOn->setDefault(true);
    m_keepOn->setMinimumHeight(32);
    m_keepOn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 6px; }")
                                .arg(palette().color(QPalette::Highlight).name()));
    m_turnOff = new QPushButton(localized("Turn Off for Now"), buttons);
    m_turnOff->setObjectName(QStringLiteral("learningIntro.turnOff"));
    m_turnOff->setAccessibleName(localized("Turn Off for Now"));
    m_turnOff->setAutoDefault(false);
    m_turnOff->setMinimumHeight(32);
    b->addWidget(m_keepOn);
    b->addWidget(m_turnOff);
    main->addWidget(buttons);

    // The "What's New" badge in the top trailing corner, in front of the content.
    auto* badge = new QLabel(localized("What's New"), this);
    QFont f = font();
    f.setPointSizeF(std::max<qreal>(f.pointSizeF() - 1.5, 8));
    f.setWeight(QFont::DemiBold);
    badge->setFont(f);
    const QColor accent = palette().color(QPalette::Highlight);
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: 6px 10px;")
                             .arg(accent.name(), colorCss(withAlpha(accent, 0.12)))
                             .arg(QFontMetrics(f).height() / 2 + 6));
    badge->adjustSize();
    badge->move(kWidth - 24 - badge->width(), 26);
    badge->raise();

    connect(m_keepOn, &QPushButton::clicked, this, [this] {
        if (m_actions.onKeepOn)
            m_actions.onKeepOn();
    });
    connect(m_turnOff, &QPushButton::clicked, this, [this] {
        if (m_actions.onTurnOff)
            m_actions.onTurnOff();
    });
}

bool LearningIntroView::followLink(const QUrl& url)
{
    if (url.host().isEmpty() || url.host() != QStringLiteral("learning-settings"))
        return false;
    if (m_actions.onOpenSettings)
        m_actions.onOpenSettings();
    return true;
}

void LearningIntroView::keyPressEvent(QKeyEvent* event)
{
    const auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    if (event->matches(QKeySequence::Quit) ||
        (event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier)) {
        call(m_actions.onQuit);
    } else if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        call(m_actions.onDismiss);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
               (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        call(m_actions.onKeepOn);
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LearningIntroView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.fillRect(rect(), QColor(255, 255, 255, 13));
}

} // namespace qb::app
