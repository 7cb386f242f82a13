#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;

namespace {

const QString kEnhancedUI = QStringLiteral("AXEnhancedUserInterface");
const QString kManual = QStringLiteral("AXManualAccessibility");

QString label(ManualAccessibilityEnabler::WakeEligibility e)
{
    using E = ManualAccessibilityEnabler::WakeEligibility;
    switch (e) {
    case E::electron: return QStringLiteral("Electron app");
    case E::chromiumBrowser: return QStringLiteral("Chromium browser");
    case E::chromiumWebViewHost: return QStringLiteral("Chromium web-view host");
    case E::enhancedUINativeApp: return QStringLiteral("native enhanced-UI app");
    case E::ineligible: break;
    }
    return QStringLiteral("app");
}

} // namespace

ManualAccessibilityEnabler::ManualAccessibilityEnabler(platform::Accessibility& accessibility,
                                                       const platform::Workspace& workspace,
                                                       const platform::FileProbe& files, base::Clock& clock)
    : m_ax(accessibility), m_workspace(workspace), m_files(files), m_clock(clock)
{
}

QString ManualAccessibilityEnabler::electronFrameworkPath(const QString& bundlePath)
{
    QString base = bundlePath;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/Contents/Frameworks/Electron Framework.framework");
}

QString ManualAccessibilityEnabler::electronArchivePath(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    return executablePath.left(slash + 1) + QStringLiteral("resources/app.asar");
}

bool ManualAccessibilityEnabler::isProcessAlive(int pid) const { return m_workspace.runningApplication(pid).has_value(); }

template <class Table>
void ManualAccessibilityEnabler::pruneIfLarge(Table& table) const
{
    if (table.size() <= pruneAbove)
        return;
    for (auto it = table.begin(); it != table.end();)
        it = isProcessAlive(it.key()) ? std::next(it) : table.erase(it);
}

bool ManualAccessibilityEnabler::shipsElectron(const QString& bundlePath) const
{
    return m_files.exists(electronFrameworkPath(bundlePath)) || m_files.exists(electronArchivePath(bundlePath));
}

std::optional<ManualAccessibilityEnabler::WakeEligibility> ManualAccessibilityEnabler::decideEligibility(int pid) const
{
    const auto app = m_workspace.runningApplication(pid);
    if (!app || !app->bundlePath)
        return std::nullopt;
    const AppDetector& tables = AppDetector::shared();
    const QString id = app->bundleIdentifier.value_or(QString());
    const bool known = app->bundleIdentifier.has_value();
    if (known && tables.chromiumShellBrowserBundleIDs.contains(id))
        return WakeEligibility::chromiumBrowser;
    if (known && tables.chromiumWebViewHostBundleIDs.contains(id))
        return WakeEligibility::chromiumWebViewHost;
    if (known && tables.enhancedUINativeTextAppBundleIDs.contains(id))
        return WakeEligibility::enhancedUINativeApp;
    if (shipsElectron(*app->bundlePath))
        return WakeEligibility::electron;
    return WakeEligibility::ineligible;
}

void ManualAccessibilityEnabler::wakeIfNeeded(const platform::AccessibilityElement& appElement, int pid)
{
    std::optional<WakeEligibility> eligibility;
    {
        const double now = m_clock.wallSeconds();
        std::lock_guard lock(m_lock);
        if (const auto it = m_lastAttemptByPid.constFind(pid); it != m_lastAttemptByPid.cend()) {
            const double since = now - *it;
            if (since >= 0 && since < throttleSeconds)
                return;
        }
        m_lastAttemptByPid.insert(pid, now);
        if (m_lastAttemptByPid.size() > pruneAbove) {
            pruneIfLarge(m_lastAttemptByPid);
            // The eligibility cache follows the throttle table's pruning, whatever its own size.
            for (auto it = m_eligibilityByPid.begin(); it != m_eligibilityByPid.end();)
                it = isProcessAlive(it.key()) ? std::next(it) : m_eligibilityByPid.erase(it);
        }
        if (const auto it = m_eligibilityByPid.constFind(pid); it != m_eligibilityByPid.cend())
            eligibility = *it;
    }
    if (!eligibility) {
        eligibility = decideEligibility(pid);
        std::lock_guard lock(m_lock);
        if (!eligibility) {
            // Not found: cache nothing, so the next call may look again at once.
            m_lastAttemptByPid.remove(pid);
            return;
        }
        m_eligibilityByPid.insert(pid, *eligibility);
    }
    if (*eligibility == WakeEligibility::ineligible)
        return;

    const bool nativeApp = *eligibility == WakeEligibility::enhancedUINativeApp;
    bool recorded = false;
    {
        std::lock_guard lock(m_lock);
        recorded = (nativeApp ? m_enhancedUIEnabledAtByPid : m_manualEnabledAtByPid).contains(pid);
    }
    const auto current = m_ax.attributeValue(appElement, kEnhancedUI);
    if (current && current->toBool() == true)
        return; // already awake
    if (!current && current.error() != platform::AccessibilityError::noValue && recorded)
        return; // unreadable, but woken before: assumed still awake
    if (*eligibility == WakeEligibility::electron)
        (void)m_ax.setAttributeValue(appElement, kManual, true);
    (void)m_ax.setAttributeValue(appElement, kEnhancedUI, true);

    bool first = false;
    {
        const double now = m_clock.wallSeconds();
        std::lock_guard lock(m_lock);
        auto& table = nativeApp ? m_enhancedUIEnabledAtByPid : m_manualEnabledAtByPid;
        pruneIfLarge(table);
        first = !table.contains(pid);
        table.insert(pid, now);
    }
    if (Logger::debugEnabled.load(std::memory_order_relaxed))
        Logger::debug((first ? QStringLiteral("Enabled") : QStringLiteral("RE-enabled (wake was lost)"))
                      + QStringLiteral(" enhanced accessibility for ") + label(*eligibility) + QStringLiteral(" pid ")
                      + QString::number(pid));
}

bool ManualAccessibilityEnabler::detectChromiumFamily(int pid) const
{
    const auto app = m_workspace.runningApplication(pid);
    if (!app || !app->bundlePath)
        return false;
    const AppDetector& tables = AppDetector::shared();
    const bool browser = app->bundleIdentifier && tables.chromiumShellBrowserBundleIDs.contains(*app->bundleIdentifier);
    const bool host = app->bundleIdentifier && tables.chromiumWebViewHostBundleIDs.contains(*app->bundleIdentifier);
    const bool electron = shipsElectron(*app->bundlePath);
    return browser || host || electron;
}

bool ManualAccessibilityEnabler::isChromiumFamily(int pid)
{
    {
        std::lock_guard lock(m_lock);
        if (m_manualEnabledAtByPid.contains(pid))
            return true;
        if (const auto it = m_chromiumFamilyByPid.constFind(pid); it != m_chromiumFamilyByPid.cend())
            return *it;
    }
    const bool answer = detectChromiumFamily(pid);
    std::lock_guard lock(m_lock);
    pruneIfLarge(m_chromiumFamilyByPid);
    m_chromiumFamilyByPid.insert(pid, answer);
    return answer;
}

bool ManualAccessibilityEnabler::isElectronProcess(int pid)
{
    if (!isChromiumFamily(pid))
        return false;
    const auto app = m_workspace.runningApplication(pid);
    if (!app)
        return false;
    if (!app->bundleIdentifier)
        return true;
    const AppDetector& tables = AppDetector::shared();
    return !tables.chromiumShellBrowserBundleIDs.contains(*app->bundleIdentifier)
        && !tables.chromiumWebViewHostBundleIDs.contains(*app->bundleIdentifier);
}

std::optional<double> ManualAccessibilityEnabler::manualAccessibilityEnabledAt(int pid) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_manualEnabledAtByPid.constFind(pid);
    return it == m_manualEnabledAtByPid.cend() ? std::nullopt : std::optional<double>(*it);
}

} // namespace qb::core
