#include "QuillBolt/settings/SettingsWindow.h"

#include "QuillBolt/app/SymbolImages.h"
#include "QuillBolt/app/Text.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPalette>
#include <QToolBar>
#include <QVBoxLayout>

namespace qb::app {

SettingsWindow::SettingsWindow(std::map<SettingsTab, SettingsTabFactory> factories, QWidget* parent)
    : QMainWindow(parent), m_factories(std::move(factories)),
      m_selection(new SettingsTabSelection(SettingsTab::general, this)), m_toolbar(new QToolBar(this)),
      m_group(new QActionGroup(this)), m_content(new QWidget(this)), m_contentLayout(new QVBoxLayout(m_content))
{
    setObjectName(QStringLiteral("QuillBoltSettingsWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // No toolbar customisation: no context menu to hide or move it.
    setContextMenuPolicy(Qt::PreventContextMenu);

    m_toolbar->setObjectName(QStringLiteral("QuillBoltSettingsToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(24, 24));
    m_group->setExclusive(true);
    const QColor iconColor = palette().color(QPalette::WindowText);
    for (const SettingsTab tab : kAllSettingsTabs) {
        QAction* action = m_toolbar->addAction(symbolIcon(symbolName(tab), iconColor), title(tab));
        action->setObjectName(rawValue(tab));
        action->setData(rawValue(tab));
        action->setCheckable(true);
        m_group->addAction(action);
    }
    connect(m_group, &QActionGroup::triggered, this, &SettingsWindow::toolbarItemClicked);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_content->setMinimumSize(kMinContentWidth, kMinContentHeight);
    m_content->setMaximumWidth(kMaxContentWidth);
    setCentralWidget(m_content);
    connect(m_selection, &SettingsTabSelection::tabChanged, this, &SettingsWindow::rebuildContent);

    rebuildContent();
    select(SettingsTab::general);
    resize(kInitialContentWidth, kInitialContentHeight + m_toolbar->sizeHint().height());
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::select(SettingsTab tab)
{
    m_selection->setTab(tab);
    setWindowTitle(title(tab));
    if (QAction* action = toolbarAction(rawValue(tab)))
        action->setChecked(true);
}

SettingsTab SettingsWindow::selectedTab() const
{
    return m_selection->tab();
}

QAction* SettingsWindow::toolbarAction(const QString& raw) const
{
    for (QAction* action : m_group->actions())
        if (action->data().toString() == raw)
            return action;
    return nullptr;
}

void SettingsWindow::toolbarItemClicked(QAction* action)
{
    if (const auto tab = settingsTabFromRawValue(action->data().toString()))
        select(*tab);
}

void SettingsWindow::rebuildContent()
{
    const SettingsTab tab = m_selection->tab();
    if (m_view) {
        m_contentLayout->removeWidget(m_view);
        delete m_view;
    }
    const auto it = m_factories.find(tab);
    m_view = it != m_factories.end() && it->second ? it->second() : nullptr;
    if (!m_view)
        m_view = makePlaceholder(tab);
    m_view->setParent(m_content);
    m_contentLayout->addWidget(m_view);
}

QWidget* SettingsWindow::makePlaceholder(SettingsTab tab)
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("placeholder.") + rawValue(tab));
    auto* layout = new QVBoxLayout(panel);
    layout->addStretch(1);
    auto* symbol = new QLabel(panel);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setProperty("symbolName", symbolName(tab));
    symbol->setPixmap(symbolIcon(symbolName(tab), panel->palette().color(QPalette::PlaceholderText)).pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel(title(tab), panel);
    heading->setObjectName(QStringLiteral("title"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    layout->addWidget(heading);
    layout->addStretch(2);
    return panel;
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    if (onWindowWillClose)
        onWindowWillClose();
    QMainWindow::closeEvent(event);
}

} // namespace qb::app
