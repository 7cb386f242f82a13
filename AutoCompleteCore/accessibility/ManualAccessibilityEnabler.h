#pragma once
// Wakes the accessibility tree of applications that build it only when an assistive client asks
// (Electron applications, Chromium browsers and web-view hosts, a few native applications), by
// writing "AXManualAccessibility" / "AXEnhancedUserInterface" on their application element, and
// answers whether a process belongs to the Chromium family. (The Linux backend answers those two
// attributes with the session's accessibility switch.)
//
// One instance serves the whole process (created at start-up and passed down); its tables are
// keyed by process id, live as long as it does, and are pruned of ended processes once a table
// holds more than 50 entries. Any thread: one lock guards the tables and is never held while the
// workspace, the file system or another application is asked. Times are wall-clock seconds of
// the injected clock.
#include "Platform/Accessibility.h"
#include "Platform/FileProbe.h"
#include "Platform/Workspace.h"
#include "Base/runtime/Clock.h"

#include <QHash>

#include <mutex>
#include <optional>

namespace qb::core {

class ManualAccessibilityEnabler {
public:
    enum class WakeEligibility { ineligible, electron, chromiumBrowser, chromiumWebViewHost, enhancedUINativeApp };

    static constexpr double throttleSeconds = 1.0;
    static constexpr int pruneAbove = 50;

    ManualAccessibilityEnabler(platform::Accessibility& accessibility, const platform::Workspace& workspace,
                               const platform::FileProbe& files, base::Clock& clock);

    // Wakes the process when it needs it: at most one attempt per process per second; the
    // eligibility is decided once per process; nothing is written while "AXEnhancedUserInterface"
    // already reads true, or cannot be read for a process woken before. Callers learn nothing.
    void wakeIfNeeded(const platform::AccessibilityElement& appElement, int pid);
    // Electron applications, Chromium browsers and Chromium web-view hosts (cached per process,
    // negative answers too; a process woken as one of them answers true without a lookup).
    bool isChromiumFamily(int pid);
    // Chromium family and neither a Chromium browser nor a web-view host; false when the process
    // is not running.
    bool isElectronProcess(int pid);
    // When a wake write was last made for a Chromium-family process; absent otherwise.
    std::optional<double> manualAccessibilityEnabledAt(int pid) const;

    // The path inside an application bundle whose existence marks an Electron application.
    static QString electronFrameworkPath(const QString& bundlePath);
    // On Linux the bundle path is the executable; an Electron application keeps its code in this
    // archive beside it.
    static QString electronArchivePath(const QString& executablePath);

private:
    std::optional<WakeEligibility> decideEligibility(int pid) const;
    bool shipsElectron(const QString& bundlePath) const;
    bool detectChromiumFamily(int pid) const;
    bool isProcessAlive(int pid) const;
    // Callers hold m_lock.
    template <class Table>
    void pruneIfLarge(Table& table) const;

    platform::Accessibility& m_ax;
    const platform::Workspace& m_workspace;
    const platform::FileProbe& m_files;
    base::Clock& m_clock;

    mutable std::mutex m_lock;
    QHash<int, double> m_lastAttemptByPid;
    QHash<int, WakeEligibility> m_eligibilityByPid;
    QHash<int, double> m_manualEnabledAtByPid;
    QHash<int, double> m_enhancedUIEnabledAtByPid;
    QHash<int, bool> m_chromiumFamilyByPid;
};

} // namespace qb::core
