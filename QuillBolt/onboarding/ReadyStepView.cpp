#include "QuillBolt/onboarding/ReadyStepView.h"

#include "QuillBolt/settings/ShortcutsTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/onboarding/StepBadge.h"
#include "QuillBolt/settings/KeyRecorder.h"
#include "QuillBolt/settings/SettingsControls.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace qb::app {

namespace {

using P = SettingsManager::Property;

const QColor kMint(0x00, 0xc7, 0xbe);

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

struct RecorderRow {
    const char* label;
    P keyCode;
    P modifiers;
    qint64 defaultKeyCode;
};

const RecorderRow kRecorders[] = {
    {"Accept Suggestion", P::acceptAllKeyCode, P::acceptAllModifiers, keycodes::tab},
    {"Accept Next Word", P::acceptWordKeyCode, P::acceptWordModifiers, keycodes::right},
    {"Dismiss Suggestion", P::dismissKeyCode, P::dismissModifiers, keycodes::escape},
};

// A rounded panel of the primary colour at 4 %, optionally with a 1-point border at 8 %.
class Card final : public QWidget {
public:
    Card(bool bordered, QWidget* parent) : QWidget(parent), m_bordered(bordered) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = palette().color(QPalette::WindowText);
        p.setPen(m_bordered ? QPen(withAlpha(primary, 0.08), 1) : Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.04));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    bool m_bordered;
};

QLabel* text(const QString& s, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(s, parent);
    QFont f = parent->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

NativeSwitch* switchRow(const QString& title, QWidget* parent, QVBoxLayout* into)
{
    auto* row = new Card(false, parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(14, 12, 14, 12);
    h->setSpacing(12);
    h->addWidget(new QLabel(title, row));
    h->addStretch(1);
    auto* toggle = new NativeSwitch(title, QString(), row);
    h->addWidget(toggle);
    into->addWidget(row);
    return toggle;
}

} // namespace

ReadyStepView::ReadyStepView(SettingsManager& settings, base::NotificationCenter* notifications, UpdateChoice updates,
                             QWidget* parent)
    : QWidget(parent), m_settings(settings), m_updateChoice(std::move(updates))
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(22);
    page->addWidget(new StepBadge(QStringLiteral("checkmark"), kMint, this));

    const QColor primary = palette().color(QPalette::WindowText);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    titles->addWidget(text(localized("You're All Set"), 28, QFont::DemiBold, primary, this));
    titles->addWidget(text(localized("Here are your keyboard shortcuts. Change them anytime in Settings."), 15,
                           QFont::Normal, withAlpha(primary, 0.62), this));
    page->addLayout(titles);

    auto* card = new Card(true, this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    SettingsManager* s = &m_settings;
    for (const RecorderRow& row : kRecorders) {
        if (!m_recorders.empty()) {
            auto* line = new QFrame(card);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,60); margin-left: 14px;"));
            column->addWidget(line);
        }
        KeyRecorderModel::Inputs inputs;
        inputs.label = QString::fromLatin1(row.label); // handed over as plain text, as the settings tab does
        inputs.keyCode = [s, p = row.keyCode] { return readShortcutSetting(*s, p); };
        inputs.setKeyCode = [s, p = row.keyCode](qint64 v) { writeShortcutSetting(*s, p, v); };
        inputs.modifiers = [s, p = row.modifiers] { return readShortcutSetting(*s, p); };
        inputs.setModifiers = [s, p = row.modifiers](qint64 v) { writeShortcutSetting(*s, p, v); };
        inputs.defaultKeyCode = row.defaultKeyCode;
        inputs.defaultModifiers = 0;
        auto* recorder = new KeyRecorderView(std::move(inputs), notifications, card);
        recorder->setContentsMargins(14, 10, 14, 10);
        column->addWidget(recorder);
        m_recorders.push_back(recorder);
        for (const P p : {row.keyCode, row.modifiers})
            m_subscriptions.push_back(m_settings.observe(p, [recorder] { recorder->refresh(); }));
    }
    page->addWidget(card);

    auto* switches = new QVBoxLayout;
    switches->setSpacing(10);
    m_login = switchRow(localized("Start QuillBolt at Login"), this, switches);
    if (m_updateChoice.get && m_updateChoice.set)
        m_updates = switchRow(localized("Automatically Check for Updates"), this, switches);
    page->addLayout(switches);
    page->addStretch(1);

    m_subscriptions.push_back(m_settings.observe(P::startAtLogin, [this] { refresh(); }));
    m_subscriptions.push_back(m_settings.observe(P::cachedStartAtLogin, [this] { refresh(); }));
    refresh();
}

void ReadyStepView::refresh()
{
    m_login->setBinding(m_settings.startAtLogin(), [this](bool on) { m_settings.setStartAtLogin(on); });
    if (m_updates)
        m_updates->setBinding(m_updateChoice.get(), [this](bool on) {
            m_updateChoice.set(on);
            refresh();
        });
}

} // namespace qb::app
