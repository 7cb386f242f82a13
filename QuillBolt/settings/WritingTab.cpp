#include "QuillBolt/settings/WritingTab.h"

#include "Base/runtime/MainLoop.h"
#include "QuillBolt/settings/StyleDetailEditor.h"
#include "QuillBolt/settings/StyleRail.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QHBoxLayout>
#include <QScopedValueRollback>

namespace qb::app {

WritingTab::WritingTab(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_model({m_services.styles.store, m_services.styles.notifications, m_services.openAppSettings,
               m_services.randomIndex}),
      m_rail(new StyleRail(this)), m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("writingTab"));
    if (!m_services.applications)
        m_services.applications = desktopEntryApplications();
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_rail);
    m_rail->setFixedWidth(WritingTabModel::railWidth(width()));

    connect(m_rail, &StyleRail::styleSelected, this, [this](const QUuid& id) {
        m_model.selectStyle(id);
        refresh();
    });
    connect(m_rail, &StyleRail::styleActivated, this, [this](const QUuid& id) {
        m_model.makeDefaultStyle(id);
        refresh();
    });
    connect(m_rail, &StyleRail::createRequested, this, [this] {
        m_model.createStyle();
        refresh();
    });

    using WP = WritingConfigStore::Property;
    for (const WP p : {WP::styles, WP::activeStyleID})
        m_subscriptions.push_back(m_services.styles.store.observe(p, [this] { refresh(); }));
    refresh();
}

WritingTab::~WritingTab()
{
    m_subscriptions.clear();
}

void WritingTab::refresh()
{
    // A new editor may save while it is being made (an own instruction equal to the generated
    // text is stored as automatic), which calls back here before m_editor is set.
    if (m_refreshing) {
        m_rail->setStyles(m_model.railStyles(), m_model.resolvedSelectedID(), m_services.styles.store.activeStyleID());
        return;
    }
    const QScopedValueRollback<bool> guard(m_refreshing, true);
    const QUuid resolved = m_model.resolvedSelectedID();
    m_rail->setStyles(m_model.railStyles(), resolved, m_services.styles.store.activeStyleID());
    if (m_editor && m_editor->styleID() == resolved)
        return;
    if (m_editor) {
        // The old editor may be the sender of the click being handled (its delete confirmation).
        m_layout->removeWidget(m_editor);
        m_editor->hide();
        m_editor->deleteLater();
    }
    StyleDetailEditor::Inputs inputs;
    inputs.styleID = resolved;
    inputs.focusNameOnAppear = m_model.focusNameOnAppear();
    inputs.onDelete = [this] {
        m_model.selectStyle(core::WritingStyle::defaultStyleID());
        refresh();
    };
    inputs.onOpenApp = [this](const QString& bundleID) { m_model.openAppSettings(bundleID); };
    m_editor = new StyleDetailEditor(m_services.styles, m_services.loop, m_services.applications, inputs, this);
    m_layout->addWidget(m_editor, 1);
}

void WritingTab::showEvent(QShowEvent* event)
{
    m_model.ensureSelection();
    refresh();
    QWidget::showEvent(event);
}

void WritingTab::resizeEvent(QResizeEvent* event)
{
    m_rail->setFixedWidth(WritingTabModel::railWidth(width()));
    QWidget::resizeEvent(event);
}

} // namespace qb::app
