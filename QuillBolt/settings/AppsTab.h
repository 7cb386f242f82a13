#pragma once
// The Apps tab: a sidebar ("Add App", a search box once 15 or more applications are listed, the
// list) beside the detail pane of the selected application, or an empty state.
//
// Listed are the installed known applications, every application with an override, the ones
// added or requested during this visit (`pendingAdded`) and the selection — less the two keychain
// applications until customised or added, less hidden applications not pending, and never the
// program itself. Rows with
// suggestions on come first, each group by name (case-insensitive, current locale). Names and
// icons come from the desktop entries (DesktopAppCatalogue); an application without one shows its
// identifier. The tab opens on a pending selection request, else on the most recently used listed
// application, else the first row.
//
// AppsTabModel holds these rules and the visit's state (selection, pendingAdded, searchText) and
// is driven by tests without a screen; AppsTab draws it. Main thread only.
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/settings/AppDetailPane.h"
#include "QuillBolt/settings/DesktopAppCatalogue.h"
#include "QuillBolt/stores/AppSeed.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace qb::app {

struct AppRowModel {
    QString bundleID;
    QString name;
    QString iconName; // the desktop entry's icon; empty when the application was not found
    bool found = false;
    bool isOff = false;
    bool operator==(const AppRowModel&) const = default;
};

class AppsTabModel {
public:
    static constexpr int kSearchThreshold = 15;
    static inline const QSet<QString> passwordAppBundleIDs{QStringLiteral("com.apple.keychainaccess"),
                                                           QStringLiteral("com.apple.Passwords")};

    struct Inputs {
        WritingConfigStore& store;
        AppState& appState;
        DesktopAppCatalogue& catalogue;
        // The known applications that are installed (cached by the caller).
        std::function<QList<AppSeed>()> installedSeeds;
    };

    explicit AppsTabModel(Inputs inputs);

    QList<AppRowModel> allRows() const;
    QList<AppRowModel> filteredRows() const;
    AppRowModel makeAppRowModel(const QString& bundleID) const;
    std::optional<QString> defaultSelection() const;
    bool consumePendingSelection();
    // The tab was shown: a pending request wins, else the default selection.
    void onShown();

    const std::optional<QString>& selection() const { return m_selection; }
    void select(const std::optional<QString>& bundleID);
    const QSet<QString>& pendingAdded() const { return m_pendingAdded; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool showsSearch() const { return allRows().size() >= kSearchThreshold; }
    bool showsNoResults() const { return filteredRows().isEmpty() && !m_searchText.isEmpty(); }

    // "Add App": registers the application (keeping an existing override), lists and selects it.
    void addApp(const QString& bundleID, const QString& displayName);
    // The pane's confirmed removal: a known application is hidden (its customisation discarded),
    // any other loses its override; then the selection moves to a remaining application.
    void removeApp(const QString& bundleID);
    // The pane's reset: drops the override, keeps the application listed and selected.
    void resetAppToDefaults(const QString& bundleID);

    // Called after a change of the visit's state.
    std::function<void()> changed;

private:
    void notify();

    Inputs m_in;
    std::optional<QString> m_selection;
    QSet<QString> m_pendingAdded;
    QString m_searchText;
};

class AppsTab final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        WritingConfigStore& store;
        SettingsManager& settings;
        AppState& appState;
        DesktopAppCatalogue& catalogue;
        std::function<QList<AppSeed>()> installedSeeds;
        base::NotificationCenter* notifications;
        AppLearningSource* learning;
        AppStyleAssignment::AutoPrompt autoPrompt;
        // Asks the user for an application to add and answers through `chosen` (nothing when the
        // user cancels), possibly later; it must not wait in a loop of its own. Empty: the
        // built-in chooser of installed applications.
        std::function<void(QWidget* parent, std::function<void(std::optional<DesktopApp>)> chosen)> chooseApplication;
    };

    explicit AppsTab(Inputs inputs, QWidget* parent = nullptr);
    ~AppsTab() override;

    AppsTabModel& model() { return m_model; }
    QListWidget* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    QPushButton* addButton() const { return m_add; }
    // The pane of the selected application, or null (empty state).
    AppDetailPane* detailPane() const { return m_pane; }
    QWidget* emptyState() const { return m_empty; }
    // "Add App": opens the chooser (or brings the open one forward); the chosen application is
    // added when the user picks one.
    void addAppFromPanel();
    // The built-in chooser while it is open, else null.
    QDialog* chooser() const { return m_chooser; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshList();
    void refreshDetail();

    Inputs m_in;
    AppsTabModel m_model;
    QWidget* m_sidebar;
    QPushButton* m_add;
    QWidget* m_searchBox;
    QLineEdit* m_search;
    QListWidget* m_list;
    QWidget* m_noResults;
    QStackedWidget* m_detail;
    QWidget* m_empty;
    AppDetailPane* m_pane = nullptr;
    std::optional<QString> m_paneBundleID;
    bool m_refreshing = false;
    QPointer<QDialog> m_chooser;
    std::vector<base::Subscription> m_subscriptions;
};

// The built-in chooser of "Add App": the installed applications of `catalogue` (less `exclude`,
// the program itself) with a filter, opened window-modal over `parent` without a loop of its own.
// It answers `chosen` once when the user picks an application or cancels, then deletes itself;
// it goes with `parent` if that goes first (and then answers nothing).
QDialog* openInstalledApplicationChooser(DesktopAppCatalogue& catalogue, QWidget* parent,
                                         std::function<void(std::optional<DesktopApp>)> chosen,
                                         const std::optional<QString>& exclude = std::nullopt);

} // namespace qb::app
