#pragma once
// What the settings window's Status tab shows, free of widgets: the accessibility permission, the
// recommendation to turn off the desktop's own inline predictions, the engine and model rows with
// their notice, the copy-report row with its benchmark message, and the version.
//
// Every row is computed from AppState when asked; the model keeps only the copy row's two flags.
// changed() is emitted after any AppState field the tab reads changes and after each step of the
// copy flow. A copy shows "Copied" for 2 s after its completion; a later completion restarts the
// 2 s. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/app/AppState.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/diagnostics/StatusActions.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qb::app {

// How a status value is drawn: a green tick, a red cross, a pause symbol, a spinner, or plain
// secondary text.
enum class StatusIndicatorKind { ok, notOk, pause, progress, plain };

struct StatusRow {
    StatusIndicatorKind kind = StatusIndicatorKind::plain;
    QString text;
    bool operator==(const StatusRow&) const = default;
};

// The row under the engine and model rows: a callout for a model error, or a plain hint.
struct StatusNotice {
    enum class Kind { warningCallout, errorCallout, text };
    Kind kind = Kind::text;
    QString title;  // callouts: the heading; text: the text
    QString detail; // callouts only
    bool operator==(const StatusNotice&) const = default;
};

class StatusTabModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusTabModel)

public:
    static constexpr double kCopiedSeconds = 2.0;

    // `state`, `actions` and `loop` must outlive the model. `version`: the program's short version.
    // `switchTurnedOnHere`: whether this program turned the desktop's accessibility switch on.
    StatusTabModel(AppState& state, StatusActions& actions, base::MainLoop& loop, std::optional<QString> version,
                   std::function<bool()> switchTurnedOnHere = {}, QObject* parent = nullptr);
    ~StatusTabModel() override;

    StatusActions& actions() const { return m_actions; }

    bool permissionGranted() const;
    // Where this program turned the accessibility switch on: applications whose toolkit reads it
    // only at start and were already open stay unreadable until restarted, and nothing the program
    // can do brings them in.
    std::optional<QString> accessibilitySwitchNote() const;
    // The recommendation section shows unless the desktop's inline predictions are known to be off.
    bool showsInlinePredictionAdvice() const;
    StatusRow engineRow() const;
    StatusRow modelRow() const;
    std::optional<StatusNotice> notice() const;
    // The benchmark's failure, while no benchmark runs.
    std::optional<QString> benchmarkMessage() const;
    QString versionText() const;

    bool isPreparingReport() const { return m_preparing; }
    // "Copied" shows: the flag is set and no new copy is being prepared.
    bool showsCopied() const { return m_copied && !m_preparing; }

    // The tab came on screen: refreshes the inline-prediction status once.
    void tabShown();
    // "Copy System Report"; ignored while a report is being prepared.
    void copyReport();

signals:
    void changed();

private:
    void copyFinished();

    AppState& m_state;
    StatusActions& m_actions;
    base::MainLoop& m_loop;
    std::optional<QString> m_version;
    std::function<bool()> m_switchTurnedOnHere;
    std::vector<base::Subscription> m_subscriptions;
    bool m_preparing = false;
    bool m_copied = false;
    base::Timer m_copyReset;
    // The copy's completion holds this weakly: the tab may be closed before the report is copied.
    std::shared_ptr<StatusTabModel*> m_self;
};

} // namespace qb::app
