#include "QuillBolt/settings/SettingsWindow.h"

#include "QuillBolt/app/SymbolImages.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/FocusRingOverlay.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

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
        // A tool bar keeps its buttons out of the focus chain; the tab bar is a control.
        if (auto* button = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action))) {
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleName(title(tab));
            button->installEventFilter(this);
        }
    }
    connect(m_group, &QActionGroup::triggered, this, &SettingsWindow::toolbarItemClicked);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_content->setMinimumSize(kMinContentWidth, kMinContentHeight);
    m_content->setMaximumWidth(kMaxContentWidth);
    setCentralWidget(m_content);
    connect(m_selection, &SettingsTabSelection::tabChanged, this, &SettingsWindow::rebuildContent);

    installKeyboardShortcuts();
    new FocusRingOverlay(*this);

    rebuildContent();
    select(SettingsTab::general);
    resize(kInitialContentWidth, kInitialContentHeight + m_toolbar->sizeHint().height());
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::select(SettingsTab tab)
{
    QWidget* focus = QApplication::focusWidget();
    const bool tabBarHadFocus = focus && focus->parentWidget() == m_toolbar;
    m_selection->setTab(tab);
    setWindowTitle(title(tab));
    if (QAction* action = toolbarAction(rawValue(tab)))
        action->setChecked(true);
    // The tab bar is one stop of the focus chain, at the selected tab; arrows move along it.
    for (const SettingsTab each : kAllSettingsTabs)
        if (QToolButton* button = tabButton(each))
            button->setFocusPolicy(each == tab ? Qt::TabFocus : Qt::NoFocus);
    // A focus in the tab bar moves with the selection: no other tab's button keeps it.
    if (QToolButton* button = tabButton(tab); tabBarHadFocus && button && focus != button)
        button->setFocus(Qt::TabFocusReason);
}

void SettingsWindow::selectByKeyboard(SettingsTab tab)
{
    QWidget* focus = QApplication::focusWidget();
    const bool inLeftView = focus && m_view && m_view->isAncestorOf(focus) && tab != selectedTab();
    select(tab);
    // A focus in the view just replaced went with it: the keyboard user goes on from the selected
    // tab (a focus in the tab bar moved along in select()).
    if (QToolButton* button = tabButton(tab); inLeftView && button)
        button->setFocus(Qt::TabFocusReason);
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

QToolButton* SettingsWindow::tabButton(SettingsTab tab) const
{
    QAction* action = toolbarAction(rawValue(tab));
    return action ? qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action)) : nullptr;
}

void SettingsWindow::installKeyboardShortcuts()
{
    const auto bind = [this](const QKeySequence& keys, auto fn) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, fn);
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { selectNeighbour(1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { selectNeighbour(1); });
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { selectNeighbour(-1); });
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [this] { selectNeighbour(-1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { selectNeighbour(-1); });
    // Digit n is the n-th tab, 0 the tenth.
    for (std::size_t i = 0; i < std::size(kAllSettingsTabs); ++i) {
        const int digit = int((i + 1) % 10);
        const SettingsTab tab = kAllSettingsTabs[i];
        for (const Qt::Modifier modifier : {Qt::ALT, Qt::CTRL})
            bind(QKeySequence(modifier | Qt::Key(Qt::Key_0 + digit)), [this, tab] { selectByKeyboard(tab); });
    }
    // Ctrl+W whatever keyboard scheme the platform theme follows, and that scheme's own Close.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    if (!closeKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_W)))
        closeKeys << QKeySequence(Qt::CTRL | Qt::Key_W);
    for (const QKeySequence& keys : closeKeys)
        bind(keys, [this] { close(); });
}

void SettingsWindow::selectNeighbour(int steps)
{
    const auto count = int(std::size(kAllSettingsTabs));
    int index = 0;
    while (index < count && kAllSettingsTabs[std::size_t(index)] != selectedTab())
        ++index;
    selectByKeyboard(kAllSettingsTabs[std::size_t(((index + steps) % count + count) % count)]);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Arrow keys move along the tab bar and select, as in a tab bar.
    if (event->type() != QEvent::KeyPress || !qobject_cast<QToolButton*>(watched))
        return QMainWindow::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    const auto last = int(std::size(kAllSettingsTabs)) - 1;
    int index = 0;
    while (index < last && kAllSettingsTabs[std::size_t(index)] != selectedTab())
        ++index;
    switch (key->key()) {
    case Qt::Key_Left: index = std::max(0, index - 1); break;
    case Qt::Key_Right: index = std::min(last, index + 1); break;
    case Qt::Key_Home: index = 0; break;
    case Qt::Key_End: index = last; break;
    default: return false;
    }
    const SettingsTab tab = kAllSettingsTabs[std::size_t(index)];
    select(tab);
    if (QToolButton* button = tabButton(tab))
        button->setFocus(Qt::TabFocusReason);
    return true;
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Reached only when the focused control did not want the key (a key recorder, an open list
    // and a search field that clears itself take Escape first).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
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
