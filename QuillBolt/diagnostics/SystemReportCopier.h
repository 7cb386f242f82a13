#pragma once
// Copying the system report, with a recent engine benchmark in it.
//
// copySystemReport() reuses a benchmark younger than 30 minutes; otherwise it starts one (waking a
// model that was put to sleep for idleness or unloaded for low memory) and waits for it, looking
// every 0.25 s for at most 30 s, before it puts the report on the clipboard. The benchmark's
// outcome and the running flag live in AppState, so the status tab follows them and a result that
// lands after the wait is reused by the next copy.
//
// Lifetime: owned by the engine host. A later copy cancels an earlier wait (whose completion then
// never runs); destroying the copier cancels the wait the same way. Engine replies that arrive
// after the copier is gone only settle AppState's flags. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/diagnostics/DiagnosticsHost.h"

#include <QString>

#include <functional>
#include <memory>

namespace qb::app {

// Where the report goes: the desktop clipboard (QtReportClipboard) or a test's record.
class ReportClipboard {
public:
    virtual ~ReportClipboard() = default;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual void setText(const QString& text) = 0;
};

// The application's clipboard (QClipboard::Clipboard mode). Needs a QGuiApplication.
class QtReportClipboard final : public ReportClipboard {
public:
    void setText(const QString& text) override;
};

class SystemReportCopier {
public:
    static constexpr double kBenchmarkReuseSeconds = 1800;
    static constexpr double kWaitLimitSeconds = 30;
    static constexpr double kWaitCheckSeconds = 0.25;

    struct Services {
        AppState& state;
        base::MainLoop& loop;
        ReportClipboard& clipboard;
        // Builds the report text at the moment of copying.
        std::function<QString()> buildReport;
        // The engine host; null runs without an engine (every benchmark is notReady).
        DiagnosticsHost* host = nullptr;
    };

    // Every reference must outlive the copier.
    explicit SystemReportCopier(Services services);
    ~SystemReportCopier();
    SystemReportCopier(const SystemReportCopier&) = delete;
    SystemReportCopier& operator=(const SystemReportCopier&) = delete;

    // Puts the report on the clipboard, then runs `completion` (at once when no benchmark is
    // running, else when it ends or after 30 s). Cancels a wait started by an earlier call.
    void copySystemReport(std::function<void()> completion);
    // Starts a benchmark when the engine can run one, waking a model put away automatically;
    // otherwise records notReady.
    void startReportBenchmark();
    // A copy is waiting for the benchmark.
    bool isWaiting() const { return m_wait.isValid(); }

private:
    void copyNow(const std::function<void()>& completion);
    void recordNotReady();
    void runBenchmark(const std::shared_ptr<EngineDiagnostics>& engine);

    Services m_s;
    base::Timer m_wait;
    // Engine replies hold this weakly: expired once the copier is gone.
    std::shared_ptr<SystemReportCopier*> m_self;
};

} // namespace qb::app
