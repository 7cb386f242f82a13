#include "AutoCompleteCore/engine/Engine.h"

#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/context/ContextInspectorManager.h"
#include "AutoCompleteCore/context/WindowContextService.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/LlamaServiceLog.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>

namespace qb::core {

using base::Logger;

// --- launch and permission wait ----------------------------------------------------------------------

void Engine::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    Logger::debug(QStringLiteral("applicationDidFinishLaunching"));
    llm::LlamaServiceLog::setHandler([](const QString& message) { Logger::info(message); });
    if (m_platform.fontRegistration)
        FontService::registerBundledFonts(FontService::bundledFontFolders(), *m_platform.fontRegistration);
    if (m_settings.contextSwitches.contextInspectorEnabled && m_platform.inspector) {
        m_platform.inspector->setEnabled(true);
        Logger::info(QStringLiteral("[INSPECTOR] Context inspector enabled"));
    }
    if (m_platform.systemEvents)
        m_presentation.installSystemEventMonitors(*m_platform.systemEvents);

    if (m_engineSuspended) {
        Logger::info(QStringLiteral("[LIFECYCLE] Engine launched suspended — model load deferred until resume"));
    } else if (!m_settings.overlayEnabled) {
        Logger::info(QStringLiteral(
            "[LIFECYCLE] Engine launched headless (overlay disabled) — no completion consumer, model load skipped"));
    } else if (m_pipeline) {
        m_pipeline->loadAsync([](bool ok) {
            if (ok)
                Logger::info(QStringLiteral("[LLM] Pipeline ready"));
            else
                Logger::warn(QStringLiteral("[LLM] Pipeline failed to load — completions disabled"));
        });
    }

    if (!m_settings.overlayEnabled) {
        m_hasAccessibilityPermission = true;
        Logger::info(QStringLiteral("Overlay disabled: skipping AX monitor and overlay services"));
        return;
    }
    m_hasAccessibilityPermission = m_platform.accessibility->isProcessTrusted(false);
    if (!m_hasAccessibilityPermission) {
        Logger::info(QStringLiteral("Waiting for accessibility permission..."));
        std::weak_ptr<Engine> weak = weak_from_this();
        m_permissionCheckTimer = m_loop.every(1.0, [weak] {
            if (auto self = weak.lock())
                self->pollAccessibilityPermission();
        });
    } else if (m_engineSuspended) {
        Logger::info(QStringLiteral("[LIFECYCLE] Engine launched suspended — AX services deferred until resume"));
    } else {
        startServices();
    }
    std::weak_ptr<Engine> weak = weak_from_this();
    m_activationObserver = m_platform.workspace->observeActivation([weak](const platform::RunningApplication& app) {
        if (auto self = weak.lock())
            self->activeApplicationChanged(app);
    });
}

void Engine::pollAccessibilityPermission()
{
    if (!m_platform.accessibility->isProcessTrusted(false))
        return;
    Logger::info(QStringLiteral("Accessibility permission granted!"));
    m_permissionCheckTimer.cancel();
    m_hasAccessibilityPermission = true;
    if (m_engineSuspended)
        Logger::info(QStringLiteral("[LIFECYCLE] AX granted while suspended — services deferred until resume"));
    else
        startServices();
}

// --- services ------------------------------------------------------------------------------------------

void Engine::startServices()
{
    Logger::debug(QStringLiteral("Starting services..."));
    if (m_accessibility)
        m_accessibility->stop();
    m_accessibility = std::make_unique<AccessibilityService>(AccessibilityService::Environment{
        *m_platform.accessibility, *m_platform.workspace, *m_platform.pasteboard, *m_platform.keys, *m_platform.fonts,
        *m_platform.measurer, m_paddingStore, m_enabler, m_typed, m_loop, AccessibilityService::quiesceBurstReadsFromEnvironment(),
        m_platform.accessibilityLooks, m_platform.accessibilityLooks});
    m_accessibility->delegate = m_controller;
    std::weak_ptr<TapGate> gate = m_tapGate;
    m_accessibility->tapSeqProvider = [gate]() -> std::optional<quint64> {
        if (auto g = gate.lock())
            return g->keystrokeSeq();
        return std::nullopt;
    };
    m_accessibility->wakeOnNextInput = [gate](std::function<void()> fn) {
        if (auto g = gate.lock())
            g->callOnNextInput(std::move(fn));
    };
    m_accessibility->echoChannelDegradedSink = [gate](bool degraded) {
        if (auto g = gate.lock())
            g->update([degraded](TapGate::State& s) { s.echoChannelDegraded = degraded; });
    };
    m_controller->attachAccessibilityService(m_accessibility.get());
    m_accessibility->start();
    OverlayVisibilityMirror* panels = &m_visibility;
    m_accessibility->updateTextFieldInfoBuilder([terminal = m_terminalEnabledBundleIDs, editor = m_editorEnabledBundleIDs,
                                                 pixels = m_platform.screenPixels, shown = m_platform.shownByApplication,
                                                 panels](TextFieldInfoBuilder& b) {
        b.terminalEnabledBundleIDs = terminal;
        b.editorEnabledBundleIDs = editor;
        b.cursorBoundsReader().screenPixels = pixels;
        b.cursorBoundsReader().shownByApplication = shown;
        b.cursorBoundsReader().ownPanelsVisible = [panels] {
            const auto f = panels->flags();
            return f.inlineVisible || f.bubbleVisible || f.fieldMirrorWindowVisible;
        };
        // A third of the usual blink period (on and off about half a second each), so three looks
        // see the caret on; only a reader's own thread waits, never the main thread.
        b.cursorBoundsReader().awaitCaretBlink = [] {
            const auto* app = QCoreApplication::instance();
            if (!app || QThread::currentThread() == app->thread())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(320));
            return true;
        };
    });
    installEventTap();
    Logger::info(QStringLiteral("Services started"));
}

void Engine::installEventTap()
{
    if (m_keyTap)
        m_keyTap->stop();
    KeyTapEnvironment env;
    env.taps = m_platform.eventTaps;
    env.loop = &m_loop;
    OverlayVisibilityMirror* visibility = &m_visibility;
    env.ghostVisible = [visibility] {
        const auto f = visibility->flags();
        return f.inlineVisible || f.bubbleVisible;
    };
    env.fieldMirrorVisible = [visibility] { return visibility->flags().fieldMirrorWindowVisible; };
    TypedInsertion* typed = &m_typed;
    env.cancelTypedInsertions = [typed] { return typed->cancel(); };
    env.typedUnicodeBundleIDs = AppDetector::shared().typedUnicodeInsertionBundleIDs;
    m_keyTap = KeyTap::create(m_tapGate, std::move(env), m_controller->keyHandlers(), m_settings.offMainTap);
    m_keyTap->installEventTap();
    m_controller->eventTapInstalled = m_keyTap->hasEventTap();
    // Without a keyboard tap the pointer tap has nothing to serve.
    if (m_keyTap->hasEventTap())
        m_keyTap->installPointerTap();
}

void Engine::stopServices()
{
    Logger::debug(QStringLiteral("Stopping services..."));
    m_controller->endLearningSession(QStringLiteral("engine-stop"));
    m_typed.cancel();
    // The tap's callbacks hold the key tap weakly and the handlers through it, so once stop()
    // returns (or gave up on a stuck thread after 1 s) no callback reaches the controller.
    if (m_keyTap)
        m_keyTap->stop();
    m_keyTap.reset();
    m_controller->resetAfterServicesStopped();
    if (m_accessibility) {
        m_accessibility->stop();
        // Nothing the stopped service still answers reaches the controller.
        m_accessibility->delegate.reset();
        m_accessibility->lateCaretSink = nullptr;
    }
    m_controller->attachAccessibilityService(nullptr);
    // A field read still running is not waited for here: its thread may never come back. An X
    // call that found the display gone never returns, nor does a read that waits for a lock held
    // by the thread whose call found it, and the program that lost its display saves what it holds
    // only after this. The stopped service then goes with the engine, which waits for the read.
    if (m_accessibility && !m_accessibility->stopReading())
        m_stoppedAccessibility = std::move(m_accessibility);
    m_accessibility.reset();
    Logger::info(QStringLiteral("Services stopped"));
}

// --- application switch ------------------------------------------------------------------------------

bool Engine::windowContextWanted() const
{
    return !WindowContextService::isDisabled.load() || !m_windowContextForceOnBundleIDs.isEmpty();
}

void Engine::scrapeFrontmostWindowContext(const platform::RunningApplication& app)
{
    if (isBundleSuppressed(app.bundleIdentifier) || !windowContextWanted())
        return;
    auto& coordinator = m_windowContext->coordinator();
    coordinator.resetCachedContext();
    coordinator.activeContextPid = app.pid;
    coordinator.scrapeWindowContext(app.pid, std::nullopt, std::nullopt);
}

void Engine::activeApplicationChanged(const platform::RunningApplication& app)
{
    m_tapGate->update([pid = app.pid](TapGate::State& s) { s.frontmostPid = pid; });
    if (m_engineSuspended)
        return;
    Logger::debug(QStringLiteral("Active application changed: %1 (pid: %2)")
                      .arg(app.localizedName.value_or(QStringLiteral("Unknown")))
                      .arg(app.pid));
    if (m_pipeline)
        m_pipeline->clearModelCaches();
    m_controller->resetForApplicationSwitch();
    scrapeFrontmostWindowContext(app);
    if (m_accessibility)
        m_accessibility->switchToApp(app);
}

void Engine::applicationWillTerminate(std::function<void()> drained)
{
    Logger::debug(QStringLiteral("applicationWillTerminate"));
    shutdown(std::move(drained));
}

// --- live suspend and resume -------------------------------------------------------------------------

void Engine::setEngineSuspended(bool suspended)
{
    if (suspended == m_engineSuspended)
        return;
    m_engineSuspended = suspended;
    m_controller->engineSuspended = suspended;
    if (suspended)
        suspendLive();
    else
        resumeLive();
}

void Engine::suspendLive()
{
    Logger::info(QStringLiteral("[LIFECYCLE] Engine suspended live — overlays hidden, AX quiet, tap disabled; no restart"));
    m_typed.cancel();
    m_controller->quietForSuspend();
    if (m_accessibility)
        m_accessibility->stop();
    if (auto* tap = m_keyTap ? m_keyTap->eventTap() : nullptr)
        tap->setEnabled(false);
    if (auto* tap = m_keyTap ? m_keyTap->pointerTap() : nullptr)
        tap->setEnabled(false);
    m_windowContext->coordinator().stopRefreshTimer();
    // Work in flight is dropped; the model's memory of the prompt it last encoded is kept, so the
    // first suggestion after Resume does not encode the whole prompt again.
    if (m_pipeline)
        m_pipeline->cancelInFlight();
}

void Engine::resumeLive()
{
    Logger::info(QStringLiteral("[LIFECYCLE] Engine resumed live"));
    if (!m_settings.overlayEnabled || !m_hasAccessibilityPermission)
        return;
    if (m_accessibility) {
        m_accessibility->start();
        if (m_keyTap) {
            m_keyTap->reEnableEventTap();
            m_keyTap->reEnablePointerEventTap();
        } else {
            installEventTap();
        }
    } else {
        startServices();
    }
    if (const auto front = m_platform.workspace->frontmostApplication())
        scrapeFrontmostWindowContext(*front);
}

// --- model residency ---------------------------------------------------------------------------------

void Engine::reloadModel(bool armRetrigger, std::function<void(bool)> done)
{
    if (!m_pipeline) {
        if (done)
            done(false);
        return;
    }
    m_controller->armDemandReloadRetrigger(armRetrigger);
    std::weak_ptr<AppDelegate> weak = m_controller;
    m_pipeline->loadAsync([weak, done = std::move(done)](bool ok) {
        if (done)
            done(ok);
        if (auto c = weak.lock())
            c->demandReloadLanded(ok);
    });
}

void Engine::unloadModel(std::function<void()> done)
{
    if (m_pipeline)
        m_pipeline->unloadAsync(std::move(done));
    else if (done)
        m_loop.post(std::move(done));
}

void Engine::shutdown(std::function<void()> done)
{
    if (m_shutDown) {
        if (done)
            m_loop.post(std::move(done));
        return;
    }
    m_shutDown = true;
    m_activationObserver.reset();
    m_controller->prepareForShutdown();
    m_windowContext->coordinator().stopRefreshTimer();
    if (m_pipeline) {
        m_pipeline->cancelInFlight();
        m_pipeline->shutdown(std::move(done));
    } else if (done) {
        m_loop.post(std::move(done));
    }
    if (m_platform.inspector)
        m_platform.inspector->setEnabled(false);
    stopServices();
    m_permissionCheckTimer.cancel();
    m_presentation.hide(HideReason::engineStop, false);
}

} // namespace qb::core
