#include "QuillBolt/settings/AppsTab.h"

#include "QuillBolt/app/Text.h"

#include <QCollator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qb::app {

namespace {

// Spaces and tabs, not line breaks.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    return text.mid(b, e - b);
}

QIcon appIcon(const AppRowModel& row)
{
    if (!row.found || row.iconName.isEmpty())
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (QFileInfo(row.iconName).isAbsolute())
        return QIcon(row.iconName);
    return QIcon::fromTheme(row.iconName, QIcon::fromTheme(QStringLiteral("application-x-executable")));
}

} // namespace

// --- AppsTabModel -------------------------------------------------------------------------------

AppsTabModel::AppsTabModel(Inputs inputs) : m_in(std::move(inputs)) {}

void AppsTabModel::notify()
{
    if (changed)
        changed();
}

AppRowModel AppsTabModel::makeAppRowModel(const QString& bundleID) const
{
    AppRowModel row{bundleID, bundleID, {}, false, !m_in.store.isSuggestionsEnabled(bundleID)};
    if (const auto app = m_in.catalogue.find(bundleID)) {
        row.name = app->name;
        row.name.remove(QStringLiteral(".app"));
        row.iconName = app->iconName;
        row.found = true;
    }
    return row;
}

QList<AppRowModel> AppsTabModel::allRows() const
{
    QStringList ids; // insertion order, no repeats
    QSet<QString> seen;
    auto add = [&](const QString& id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    };
    const auto locator = [this](const QString& id) { return m_in.catalogue.isInstalled(id); };
    if (m_in.installedSeeds)
        for (const AppSeed& seed : m_in.installedSeeds())
            if (const auto id = seed.installedBundleID(locator))
                add(*id);
    for (const auto& [id, ov] : m_in.store.appOverrides())
        add(id);
    for (const QString& id : m_pendingAdded)
        add(id);
    if (m_selection)
        add(*m_selection);
    const QSet<QString> hidden = m_in.store.hiddenBundleIDs();
    const auto& overrides = m_in.store.appOverrides();
    const auto& own = m_in.appState.ownBundleID();
    QList<AppRowModel> rows;
    for (const QString& id : ids) {
        // The program is not one of the applications it writes in.
        if (own && id == *own)
            continue;
        if (m_pendingAdded.contains(id)) {
            rows.append(makeAppRowModel(id));
            continue;
        }
        if (passwordAppBundleIDs.contains(id) && !overrides.count(id))
            continue;
        if (hidden.contains(id))
            continue;
        rows.append(makeAppRowModel(id));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rows.begin(), rows.end(), [&](const AppRowModel& a, const AppRowModel& b) {
        if (a.isOff != b.isOff)
            return !a.isOff;
        return collator.compare(a.name, b.name) < 0;
    });
    return rows;
}

QList<AppRowModel> AppsTabModel::filteredRows() const
{
    const QList<AppRowModel> rows = allRows();
    const QString needle = trimSpacesAndTabs(m_searchText);
    if (rows.size() < kSearchThreshold || needle.isEmpty())
        return rows;
    QList<AppRowModel> kept;
    for (const AppRowModel& row : rows)
        if (row.name.contains(needle, Qt::CaseInsensitive))
            kept.append(row);
    return kept;
}

std::optional<QString> AppsTabModel::defaultSelection() const
{
    const QList<AppRowModel> rows = allRows();
    for (const QString& recent : m_in.appState.recentBundleIDs())
        for (const AppRowModel& row : rows)
            if (row.bundleID == recent)
                return recent;
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().bundleID;
}

bool AppsTabModel::consumePendingSelection()
{
    const auto pending = m_in.appState.pendingAppSelection();
    if (!pending)
        return false;
    m_pendingAdded.insert(*pending);
    m_selection = *pending;
    m_in.appState.setPendingAppSelection(std::nullopt);
    notify();
    return true;
}

void AppsTabModel::onShown()
{
    if (consumePendingSelection())
        return;
    if (!m_selection) {
        m_selection = defaultSelection();
        notify();
    }
}

void AppsTabModel::select(const std::optional<QString>& bundleID)
{
    m_selection = bundleID;
    notify();
}

void AppsTabModel::setSearchText(const QString& text)
{
    m_searchText = text;
    notify();
}

void AppsTabModel::addApp(const QString& bundleID, const QString& displayName)
{
    m_in.store.addApp(bundleID, displayName);
    m_pendingAdded.insert(bundleID);
    m_selection = bundleID;
    notify();
}

void AppsTabModel::removeApp(const QString& bundleID)
{
    if (AppSeed::seed(bundleID))
        m_in.store.hideApp(bundleID, QString());
    else
        m_in.store.removeOverride(bundleID);
    m_pendingAdded.remove(bundleID);
    m_selection.reset();
    m_selection = defaultSelection();
    notify();
}

void AppsTabModel::resetAppToDefaults(const QString& bundleID)
{
    m_in.store.removeOverride(bundleID);
    if (!AppSeed::seed(bundleID))
        m_in.store.addApp(bundleID, QString());
    m_pendingAdded.insert(bundleID);
    notify();
}

// --- The chooser --------------------------------------------------------------------------------

QDialog* openInstalledApplicationChooser(DesktopAppCatalogue& catalogue, QWidget* parent,
                                         std::function<void(std::optional<DesktopApp>)> chosen,
                                         const std::optional<QString>& exclude)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("addAppChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(localized("Add App"));
    auto* layout = new QVBoxLayout(dialog);
    auto* filter = new QLineEdit(dialog);
    filter->setPlaceholderText(localized("Search"));
    layout->addWidget(filter);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("applications"));
    QList<DesktopApp> apps = catalogue.installedApplications();
    if (exclude)
        apps.removeIf([&exclude](const DesktopApp& app) { return app.id == *exclude; });
    // Every row carries a picture of one size (the application's icon, else its initial on a
    // tile), so rows without an icon are as tall as the others.
    constexpr int kIconSize = 24;
    list->setIconSize(QSize(kIconSize, kIconSize));
    for (const DesktopApp& app : apps) {
        const QIcon icon(applicationTile(appIcon({app.id, app.name, app.iconName, true, false}), app.name, kIconSize,
                                         list->palette()));
        auto* item = new QListWidgetItem(icon, app.name, list);
        item->setData(Qt::UserRole, app.id);
        item->setToolTip(app.id);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
    QObject::connect(filter, &QLineEdit::textChanged, dialog, [list](const QString& text) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setHidden(!list->item(i)->text().contains(text.trimmed(), Qt::CaseInsensitive));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [list, apps, chosen = std::move(chosen)](int result) mutable {
        std::optional<DesktopApp> app;
        if (result == QDialog::Accepted && list->currentItem()) {
            const QString id = list->currentItem()->data(Qt::UserRole).toString();
            for (const DesktopApp& a : apps)
                if (a.id == id)
                    app = a;
        }
        // Once, whatever finishes the dialog again.
        if (auto answer = std::exchange(chosen, nullptr))
            answer(app);
    });
    dialog->resize(420, 520);
    dialog->open();
    return dialog;
}

// --- AppsTab ------------------------------------------------------------------------------------

AppsTab::AppsTab(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_in(std::move(inputs)),
      m_model({m_in.store, m_in.appState, m_in.catalogue, m_in.installedSeeds})
{
    setObjectName(QStringLiteral("appsTab"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setAutoFillBackground(true);
    auto* side = new QVBoxLayout(m_sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    m_add = new QPushButton(QStringLiteral("+  ") + localized("Add App"), m_sidebar);
    m_add->setObjectName(QStringLiteral("addApp"));
    m_add->setAccessibleName(localized("Add App"));
    m_add->setDefault(true);
    m_add->setMinimumHeight(32);
    auto* addBox = new QWidget(m_sidebar);
    auto* addLayout = new QVBoxLayout(addBox);
    addLayout->setContentsMargins(14, 20, 14, 12);
    addLayout->addWidget(m_add);
    side->addWidget(addBox);
    m_searchBox = new QWidget(m_sidebar);
    auto* searchLayout = new QHBoxLayout(m_searchBox);
    searchLayout->setContentsMargins(14, 14, 14, 12);
    m_search = new QLineEdit(m_searchBox);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(localized("Search"));
    m_search->setClearButtonEnabled(true);
    m_search->installEventFilter(this);
    searchLayout->addWidget(m_search);
    side->addWidget(m_searchBox);
    m_list = new QListWidget(m_sidebar);
    m_list->setObjectName(QStringLiteral("appList"));
    m_list->setIconSize(QSize(28, 28));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(1);
    side->addWidget(m_list, 1);
    auto* noResults = new QLabel(localized("No Results"), m_sidebar);
    noResults->setAlignment(Qt::AlignHCenter);
    noResults->setForegroundRole(QPalette::PlaceholderText);
    noResults->setContentsMargins(0, 18, 0, 0);
    m_noResults = noResults;
    side->addWidget(m_noResults);
    row->addWidget(m_sidebar);
    auto* rail = new QFrame(this);
    rail->setFrameShape(QFrame::VLine);
    row->addWidget(rail);

    m_detail = new QStackedWidget(this);
    m_empty = new QWidget(m_detail);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->addStretch(1);
    auto* symbol = new QLabel(QStringLiteral("\u25A6"), m_empty);
    QFont big = symbol->font();
    big.setPixelSize(34);
    symbol->setFont(big);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setForegroundRole(QPalette::PlaceholderText);
    empty->addWidget(symbol);
    auto* title = new QLabel(localized("Customize Apps"), m_empty);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title);
    auto* text = new QLabel(localized("Give an app its own style, instructions, or no suggestions at all. Apps you "
                                      "haven't customized use your defaults."),
                            m_empty);
    text->setObjectName(QStringLiteral("emptyStateText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(380);
    text->setForegroundRole(QPalette::PlaceholderText);
    // Centred by stretches, not by an alignment in the column: an aligned item gets its width hint
    // alone and no height for that width, which cut the wrapped text off.
    auto* textRow = new QHBoxLayout;
    textRow->addStretch(1);
    textRow->addWidget(text, 100);
    textRow->addStretch(1);
    empty->addLayout(textRow);
    empty->addStretch(1);
    m_detail->addWidget(m_empty);
    row->addWidget(m_detail, 1);

    connect(m_add, &QPushButton::clicked, this, &AppsTab::addAppFromPanel);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!m_refreshing)
            m_model.setSearchText(t);
    });
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { m_model.select(item->data(Qt::UserRole).toString()); });

    m_model.changed = [this] {
        refreshList();
        refreshDetail();
    };
    m_subscriptions.push_back(m_in.store.observe(WritingConfigStore::Property::appOverrides, [this] { refreshList(); }));
    m_subscriptions.push_back(m_in.appState.observe(AppState::Property::recentBundleIDs, [this] { refreshList(); }));
    m_subscriptions.push_back(
        m_in.appState.observe(AppState::Property::pendingAppSelection, [this] { m_model.consumePendingSelection(); }));
    m_model.onShown();
    refreshList();
    refreshDetail();
}

AppsTab::~AppsTab()
{
    m_model.changed = nullptr;
    // The chooser answers into this tab: it goes first, without an answer.
    delete m_chooser.data();
}

void AppsTab::resizeEvent(QResizeEvent* event)
{
    m_sidebar->setFixedWidth(std::min(320, std::max(230, int(0.25 * width()))));
    QWidget::resizeEvent(event);
}

bool AppsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_search->clear();
        m_search->clearFocus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AppsTab::addAppFromPanel()
{
    if (m_chooser) {
        m_chooser->raise();
        m_chooser->activateWindow();
        return;
    }
    // The tab may be rebuilt (deleted) while the user chooses: the answer only lands in a live tab.
    QPointer<AppsTab> self = this;
    auto add = [self](std::optional<DesktopApp> chosen) {
        if (!self || !chosen || chosen->id.isEmpty())
            return;
        QString name = chosen->name;
        name.remove(QStringLiteral(".app"));
        self->m_model.addApp(chosen->id, name);
    };
    if (m_in.chooseApplication)
        m_in.chooseApplication(this, std::move(add));
    else
        m_chooser = openInstalledApplicationChooser(m_in.catalogue, this, std::move(add), m_in.appState.ownBundleID());
}

void AppsTab::refreshList()
{
    m_refreshing = true;
    const QList<AppRowModel> all = m_model.allRows();
    const bool search = all.size() >= AppsTabModel::kSearchThreshold;
    m_searchBox->setVisible(search);
    m_add->parentWidget()->layout()->setContentsMargins(14, 20, 14, search ? 0 : 12);
    const QList<AppRowModel> rows = m_model.filteredRows();
    m_list->clear();
    for (const AppRowModel& r : rows) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, r.bundleID);
        item->setText(r.name);
        item->setSizeHint(QSize(0, 40));
        const QPixmap tile = applicationTile(appIcon(r), r.name, 28, palette());
        QPixmap shown(tile.size());
        shown.fill(Qt::transparent);
        QPainter p(&shown);
        p.setOpacity(r.isOff ? 0.45 : 1.0);
        p.drawPixmap(0, 0, tile);
        p.end();
        item->setIcon(QIcon(shown));
        QFont font = item->font();
        font.setPixelSize(14);
        font.setStrikeOut(r.isOff);
        font.setWeight(m_model.selection() == r.bundleID ? QFont::Medium : QFont::Normal);
        item->setFont(font);
        if (r.isOff)
            item->setForeground(palette().color(QPalette::PlaceholderText));
        item->setData(Qt::AccessibleTextRole, r.name);
        item->setData(Qt::AccessibleDescriptionRole, r.isOff ? localized("Disabled") : QString());
        if (m_model.selection() == r.bundleID)
            m_list->setCurrentItem(item);
    }
    m_noResults->setVisible(m_model.showsNoResults());
    m_refreshing = false;
}

void AppsTab::refreshDetail()
{
    const auto selection = m_model.selection();
    if (selection == m_paneBundleID && (m_pane || !selection))
        return;
    if (m_pane) {
        m_detail->removeWidget(m_pane);
        m_pane->deleteLater();
        m_pane = nullptr;
    }
    m_paneBundleID = selection;
    if (!selection) {
        m_detail->setCurrentWidget(m_empty);
        return;
    }
    const AppRowModel row = m_model.makeAppRowModel(*selection);
    const QString id = *selection;
    m_pane = new AppDetailPane({m_in.store, m_in.settings, m_in.appState, m_in.notifications, m_in.learning, id,
                                row.name, appIcon(row), [this, id] { m_model.removeApp(id); },
                                [this, id] { m_model.resetAppToDefaults(id); }, m_in.autoPrompt},
                               m_detail);
    m_detail->addWidget(m_pane);
    m_detail->setCurrentWidget(m_pane);
}

} // namespace qb::app
