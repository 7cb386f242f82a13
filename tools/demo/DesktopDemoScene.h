#pragma once
// The whole engine on a private X11 desktop: Xvfb with its session and accessibility buses,
// openbox and the project's Qt field application (tools/desktopsession), and the engine composed
// exactly as the desktop program composes it (desktopEngineFactory: the AT-SPI2 + X11 backend and
// real overlay windows) over the shipped stories model, with its settings and stores in a
// temporary folder. Keys reach the application as another program's XTest typing, so the engine
// takes them for the user's. Waits pump the Qt event loop until a condition holds or a deadline
// passes. Shared by the demo's desktop mode and the desktop keystroke benchmark.
//
// Start the session (test::DesktopSession::shared()) before the QApplication: the session chooses
// the display the application connects to, and without an AT-SPI2 connection of its own
// (DesktopSession::leaveAccessibilityToCodeUnderTest), since the engine's backend needs the process's only
// one. Main thread only.
#include "AutoCompleteCore/engine/Engine.h"
#include "Base/io/Resources.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/QtMainLoop.h"
#include "LlamaLLM/ModelFormat.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qb::demo {

// Set from a signal handler: every wait gives up, so the program unwinds and stops its desktop.
inline std::atomic<bool> interrupted{false};

// Pumps the Qt event loop until `condition` holds or `seconds` pass; returns the condition. The
// loop sleeps in the event dispatcher (never in a fixed sleep), so the engine's main-thread work
// runs as soon as it is due; a 5 ms tick re-checks the condition.
inline bool pumpUntil(const std::function<bool()>& condition, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (interrupted || clock.elapsed() > qint64(seconds * 1000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Another program's keyboard: XTest key events on a connection of its own, so nothing marks them
// as QuillBolt's own synthetic keys.
class XTestKeyboard {
public:
    XTestKeyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~XTestKeyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool ok() const { return m_display != nullptr; }

    // Presses and releases the key for `keysym`, with Shift when the layout puts it on the shifted
    // level. False when no key of the layout makes it.
    bool press(KeySym keysym)
    {
        if (!m_display || !test::pressKeyWithXTest(m_display, keysym))
            return false;
        XFlush(m_display);
        return true;
    }
    // Printable ASCII only: the keysyms of those characters are their code points.
    bool typeCharacter(QChar c)
    {
        const char16_t u = c.unicode();
        return u >= 0x20 && u < 0x7f && press(KeySym(u));
    }

    // The process owning the window with the keyboard focus (or its top-level), 0 when unknown.
    int focusedWindowPid()
    {
        if (!m_display)
            return 0;
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        for (Window w = focus; w != None && w != PointerRoot;) {
            if (const int pid = windowPid(w))
                return pid;
            Window root = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, w, &root, &parent, &children, &count))
                break;
            if (children)
                XFree(children);
            if (parent == root)
                break;
            w = parent;
        }
        return 0;
    }

private:
    int windowPid(Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int pid = 0;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data)
                == Success
            && data && format == 32 && count == 1)
            pid = int(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    Display* m_display;
};

class DesktopDemoScene {
public:
    // Generous: the model load and its warm-up on a busy machine.
    static constexpr double kModelWaitSeconds = 120.0;
    static constexpr double kStepSeconds = 20.0;

    static QString modelPath() { return base::findResource(base::kBundledModelResource).value_or(QString()); }

    explicit DesktopDemoScene(test::DesktopSession& desktop) : session(desktop)
    {
        // Settings, stores and caches of this run stay in a folder of its own.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    ~DesktopDemoScene() { release(); }
    DesktopDemoScene(const DesktopDemoScene&) = delete;
    DesktopDemoScene& operator=(const DesktopDemoScene&) = delete;

    // The engine as the desktop program makes it, over the shipped stories model (its file name
    // names no chat template, so the scene gives one as the command-line tool does). Starts
    // nothing. Null when the backend could not be made; the reason went to the log.
    core::Engine* compose()
    {
        app::EngineCreation creation;
        creation.modelPath = modelPath();
        creation.modelFormat = llm::ModelFormat::chatml;
        factory = app::desktopEngineFactory(loop, notifications);
        handle = std::static_pointer_cast<app::CoreEngineHandle>(factory(creation));
        engine = handle ? &handle->engine() : nullptr;
        return engine;
    }

    // Launch (the accessibility bus is the permission) and wait for the model.
    bool launch()
    {
        handle->applicationDidFinishLaunching();
        return pumpUntil([this] { return engine->isModelLoadSettled() && engine->isModelLoaded(); }, kModelWaitSeconds);
    }

    test::FieldsApp& app() { return session.qtApp(); }

    // Empties the field, brings the application's window to the front, gives the field the
    // keyboard focus and waits until the engine watches it.
    bool focusField(const QString& name)
    {
        fieldName = name;
        if (!app().setText(name, QString()) || !app().focus(name))
            return false;
        return pumpUntil([this] {
            auto* ax = engine->accessibilityService();
            return ax && ax->observedPid() == app().pid() && ax->hasCurrentTextField() && engine->controller().hasActiveTextField();
        }, kStepSeconds);
    }

    // Types `text` through XTest, each character once the application shows the one before, as a
    // quick typist would.
    bool type(const QString& text)
    {
        QString expected = fieldText();
        for (const QChar c : text) {
            if (!keyboard.typeCharacter(c))
                return false;
            expected += c;
            if (!pumpUntil([&] { return fieldText() == expected; }, kStepSeconds))
                return false;
        }
        return true;
    }

    QString fieldText() { return app().text(fieldName).value_or(QString()); }
    // The caret rectangle the toolkit reports, in global pixels.
    std::optional<QRect> fieldCaret()
    {
        const auto answer = app().command(QStringLiteral("caret ") + fieldName);
        const QStringList parts = answer ? answer->split(QLatin1Char(' ')) : QStringList();
        if (parts.size() != 5)
            return std::nullopt;
        return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
    }
    // The field as the engine reads it over AT-SPI2.
    std::optional<QString> fieldTextOverAccessibility()
    {
        auto* ax = engine->accessibilityService();
        const auto info = ax ? ax->currentTextFieldInfo() : std::nullopt;
        return info ? info->textContent : std::nullopt;
    }

    std::uint64_t decided() const
    {
        const auto m = engine->pipeline()->metrics().summary();
        return std::uint64_t(m.completionsShown + m.abstained);
    }
    // Until the model's answer is on screen or the pipeline abstained. True when a ghost shows.
    bool waitForSuggestion(std::uint64_t decidedBefore, double seconds = kModelWaitSeconds)
    {
        pumpUntil([&] { return ghostVisible() || decided() > decidedBefore; }, seconds);
        // A result lands through the main loop after the counters moved.
        pumpUntil([&] { return ghostVisible(); }, 0.5);
        return ghostVisible();
    }
    bool ghostVisible() const { return engine->inlineOverlay().isVisible() && !ghostText().isEmpty(); }
    QString ghostText() const
    {
        auto* vc = engine->inlineOverlay().viewController();
        return vc ? vc->ghostTextView()->currentText : QString();
    }
    QString suggestion() const { return engine->controller().suggestionController().currentSuggestionText(); }
    // The ghost panel's frame on the screen, in pixels.
    std::optional<QRect> ghostFrame() const
    {
        auto* w = engine->inlineOverlay().overlayWindow();
        return w && w->isPanelVisible() ? std::optional<QRect>(w->geometry()) : std::nullopt;
    }

    QImage grabScreen() const
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(0).toImage() : QImage();
    }
    // Waits until the panel has faded in and the screen holds still where it is, with something
    // of it showing (the field behind it is white; the ghost's ink, or a fault such as a dark box,
    // is not), then grabs the screen. A compositing manager repaints after the last opacity step
    // in its own time, hence the two equal grabs in a row. The first few columns are left out: the
    // field's own caret blinks there.
    QImage grabGhost()
    {
        const auto frame = ghostFrame();
        if (!frame)
            return grabScreen();
        const QRect area = frame->adjusted(3, 0, 0, 0);
        QImage shot, previous;
        pumpUntil([&] {
            if (engine->inlineOverlay().overlayWindow()->alpha() < 1.0)
                return false;
            previous = std::exchange(shot, grabScreen());
            const QRect inside = area.intersected(shot.rect());
            if (previous.isNull() || previous.copy(inside) != shot.copy(inside))
                return false;
            int ink = 0;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    ink += QColor(shot.pixel(x, y)).lightness() < 235 ? 1 : 0;
            return ink >= 30;
        }, 5.0);
        return shot.isNull() ? grabScreen() : shot;
    }

    // Presses a key as the user would.
    bool press(KeySym keysym) { return keyboard.press(keysym); }

    // Drains the engine: the bounded stop, then the model teardown on its own queue.
    bool shutdown()
    {
        if (!handle)
            return true;
        bool done = false;
        handle->shutdown([&done] { done = true; });
        return pumpUntil([&done] { return done; }, kModelWaitSeconds);
    }
    void release()
    {
        if (!handle)
            return;
        pumpUntil([this] { return !engine->windowContextCoordinator().scrapeInFlightPid(); }, kStepSeconds);
        if (auto* pipeline = engine->pipeline()) {
            pipeline->cancelInFlight();
            pipeline->inferenceQueue().drain();
        }
        engine = nullptr;
        handle.reset();
        factory = nullptr;
        QCoreApplication::processEvents();
    }

    test::DesktopSession& session;
    QTemporaryDir home;
    base::QtMainLoop loop;
    base::NotificationCenter notifications{loop};
    app::EngineFactory factory;
    std::shared_ptr<app::CoreEngineHandle> handle;
    core::Engine* engine = nullptr;
    XTestKeyboard keyboard;
    QString fieldName = QStringLiteral("single");
};

} // namespace qb::demo
