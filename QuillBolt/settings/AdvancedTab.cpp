#include "QuillBolt/settings/AdvancedTab.h"

#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/GroupedForm.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qb::app {

using P = SettingsManager::Property;

namespace {

bool readSwitch(const SettingsManager& s, P p)
{
    switch (p) {
    case P::startAtLogin: return s.startAtLogin();
    case P::showInTaskbar: return s.showInTaskbar();
    case P::disableInFullScreenApps: return s.disableInFullScreenApps();
    case P::windowContextEnabled: return s.windowContextEnabled();
    case P::clipboardContextEnabled: return s.clipboardContextEnabled();
    default: return false;
    }
}

void writeSwitch(SettingsManager& s, P p, bool v)
{
    switch (p) {
    case P::startAtLogin: s.setStartAtLogin(v); break;
    case P::showInTaskbar: s.setShowInTaskbar(v); break;
    case P::disableInFullScreenApps: s.setDisableInFullScreenApps(v); break;
    case P::windowContextEnabled: s.setWindowContextEnabled(v); break;
    case P::clipboardContextEnabled: s.setClipboardContextEnabled(v); break;
    default: break;
    }
}

} // namespace

void resetOnboarding(SettingsManager& settings, ShellActions& shell, base::MainLoop& loop,
                     std::function<void()> closeSettingsWindow)
{
    settings.setHasCompletedOnboarding(false);
    base::MainLoop* l = &loop;
    ShellActions* sh = &shell;
    loop.postAfter(0.1, [l, sh, close = std::move(closeSettingsWindow)] {
        if (close)
            close();
        l->postAfter(0.1, [sh] {
            sh->showInTaskbar();
            sh->showOnboardingPanel();
        });
    });
}

const std::array<AdvancedTab::SwitchRow, 5>& AdvancedTab::switches()
{
    static const std::array<SwitchRow, 5> rows{{
        {QT_TRANSLATE_NOOP("QuillBolt", "System"), QT_TRANSLATE_NOOP("QuillBolt", "Start QuillBolt at Login"), P::startAtLogin},
        {QT_TRANSLATE_NOOP("QuillBolt", "System"), QT_TRANSLATE_NOOP("QuillBolt", "Show in Taskbar"), P::showInTaskbar},
        {QT_TRANSLATE_NOOP("QuillBolt", "System"), QT_TRANSLATE_NOOP("QuillBolt", "Disable in Full-Screen Apps"), P::disableInFullScreenApps},
        {QT_TRANSLATE_NOOP("QuillBolt", "Context"), QT_TRANSLATE_NOOP("QuillBolt", "Include Window Context"), P::windowContextEnabled},
        {QT_TRANSLATE_NOOP("QuillBolt", "Context"), QT_TRANSLATE_NOOP("QuillBolt", "Include Clipboard Context"), P::clipboardContextEnabled},
    }};
    return rows;
}

AdvancedTab::AdvancedTab(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs))
{
    setObjectName(QStringLiteral("advancedTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new GroupedForm(this);
    layout->addWidget(form);
    QString current;
    QVBoxLayout* section = nullptr;
    for (const SwitchRow& entry : switches()) {
        if (current != QLatin1String(entry.section)) {
            current = QString::fromLatin1(entry.section);
            section = form->addSection(localized(entry.section), current);
        }
        auto* toggle = new NativeSwitch(localized(entry.title), SettingsManager::key(entry.property));
        section->addWidget(labelledRow(localized(entry.title), toggle, form->body()));
        m_toggles.emplace_back(entry.property, toggle);
        m_subscriptions.push_back(m_in.settings.observe(entry.property, [this] { refresh(); }));
    }
    // The login-item state is kept under its own property.
    m_subscriptions.push_back(m_in.settings.observe(P::cachedStartAtLogin, [this] { refresh(); }));

    QVBoxLayout* onboarding = form->addSection(localized("Onboarding"), QStringLiteral("Onboarding"));
    auto* caption = new SettingCaption(localized("Show onboarding again without resetting your app."), form->body());
    onboarding->addWidget(caption);
    m_resetButton = new QPushButton(localized("Reset Onboarding"), form->body());
    m_resetButton->setObjectName(QStringLiteral("resetOnboarding"));
    m_resetButton->setStyleSheet(QStringLiteral("color: #d70015;"));
    onboarding->addWidget(m_resetButton, 0, Qt::AlignLeft);
    connect(m_resetButton, &QPushButton::clicked, this, [this] {
        delete m_confirmation;
        m_confirmation = new QMessageBox(QMessageBox::Warning, localized("Reset Onboarding?"),
                                         localized("This will show onboarding again on next launch until you complete "
                                                   "it. Your downloaded models and current settings will stay in place."),
                                         QMessageBox::NoButton, this);
        m_confirmation->setText(localized("Reset Onboarding?"));
        m_confirmation->setInformativeText(localized("This will show onboarding again on next launch until you complete "
                                                     "it. Your downloaded models and current settings will stay in place."));
        QPushButton* reset = m_confirmation->addButton(localized("Reset Onboarding"), QMessageBox::DestructiveRole);
        m_confirmation->addButton(localized("Cancel"), QMessageBox::RejectRole);
        connect(m_confirmation, &QMessageBox::buttonClicked, this,
                [this, reset](QAbstractButton* b) { confirmReset(b == reset); });
        m_confirmation->open();
    });
    refresh();
}

NativeSwitch* AdvancedTab::toggle(SettingsManager::Property property) const
{
    for (const auto& [p, t] : m_toggles)
        if (p == property)
            return t;
    return nullptr;
}

void AdvancedTab::confirmReset(bool reset)
{
    if (m_confirmation) {
        m_confirmation->hide();
        m_confirmation->deleteLater();
        m_confirmation = nullptr;
    }
    if (reset)
        resetOnboarding(m_in.settings, m_in.shell, m_in.loop, m_in.closeSettingsWindow);
}

void AdvancedTab::refresh()
{
    SettingsManager* s = &m_in.settings;
    for (const auto& [p, t] : m_toggles)
        t->setBinding(readSwitch(*s, p), [this, s, p = p](bool v) {
            writeSwitch(*s, p, v);
            refresh();
        });
}

} // namespace qb::app
