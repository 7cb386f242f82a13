#include "QuillBolt/app/DisplayLossEnding.h"

#include "Base/log/Logger.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11Selection.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/SingleInstance.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <unistd.h>

namespace qb::app {

namespace {

std::atomic<DisplayLossEnding::State> g_state{DisplayLossEnding::State::starting};
// Set while armed: what is saved. Main thread only.
DesktopProgram* g_program = nullptr;
SingleInstance* g_instance = nullptr;
std::thread::id g_mainThread;
QtMessageHandler g_previousMessageHandler = nullptr;

[[noreturn]] void endProcess()
{
    std::fflush(nullptr);
    ::_exit(kDisplayLostExitStatus);
}

// Stops the model, saves what the stores hold and gives the clipboard back for good.
void saveWithoutDisplay(DesktopProgram& program, SingleInstance& instance)
{
    base::Logger::warn(QStringLiteral("[LIFECYCLE] The X display went away; saving and quitting"));
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(DisplayLossEnding::kDeadlineMs));
        std::fputs("quillbolt: saving took too long after the display went away; ending\n", stderr);
        ::_exit(kDisplayLostExitStatus);
    }).detach();
    instance.stopListening();
    instance.holdUntilExit();
    if (!program.terminateWithoutEventLoop(kTerminationDrainMs))
        base::Logger::warn(QStringLiteral("[LIFECYCLE] Quitting while the model is still busy"));
    // The program is not taken apart: its windows would need the display, and Qt ends the
    // process as soon as an event loop runs. What its stores hold goes to disk here instead.
    const DesktopProgram::ClosedStores closed = program.closeStores();
    const QString line = displayLostSavedLine(closed.saved, closed.failed);
    closed.failed.isEmpty() ? base::Logger::info(line) : base::Logger::warn(line);
    // The clipboard given back to the user outlives the program here too, where the display
    // only went away for this program.
    platform::X11Selection::keepAfterDisplayLoss();
}

// Main thread only; never returns.
[[noreturn]] void endWithoutDisplay()
{
    const DisplayLossEnding::State state = g_state.load();
    if (state != DisplayLossEnding::State::armed) {
        // Asked again from inside the ending itself (an X call it made noticed once more, and
        // must not return), or while the program starts or is taken apart: nothing more is saved.
        base::Logger::warn(state == DisplayLossEnding::State::ending
                               ? QStringLiteral("[LIFECYCLE] The X display went away again while saving; ending now")
                               : QStringLiteral("[LIFECYCLE] The X display went away; ending now"));
        endProcess();
    }
    g_state.store(DisplayLossEnding::State::ending);
    saveWithoutDisplay(*g_program, *g_instance);
    endProcess();
}

// Qt's X11 platform says this just before it calls exit() on the main thread; the program ends in
// order instead.
void watchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        std::cerr << message.toLocal8Bit().constData() << std::endl;
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))
        && std::this_thread::get_id() == g_mainThread)
        endWithoutDisplay();
}

// An Xlib call noticed that the display is gone. On the main thread the ending runs at once (that
// call must not return); another thread hands it to the main thread and then waits for the end.
void onConnectionLoss()
{
    if (std::this_thread::get_id() == g_mainThread)
        endWithoutDisplay();
    if (g_state.load() == DisplayLossEnding::State::takingApart)
        endProcess();
    static std::atomic<bool> handedOver{false};
    if (handedOver.exchange(true))
        return;
    // Delivered by hand while the ending already runs: then it has nothing more to do.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (g_state.load() != DisplayLossEnding::State::ending)
                endWithoutDisplay();
        },
        Qt::QueuedConnection);
}

} // namespace

void DisplayLossEnding::install()
{
    // Qt's own X connection is an Xlib display too: its loss must not end the process from Qt's
    // event thread either.
    g_mainThread = std::this_thread::get_id();
    g_previousMessageHandler = qInstallMessageHandler(watchForLostDisplay);
    platform::x11::setConnectionLossHandler(onConnectionLoss);
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        platform::x11::reportConnectionLoss(x11->display());
}

void DisplayLossEnding::arm(DesktopProgram& program, SingleInstance& instance)
{
    g_program = &program;
    g_instance = &instance;
    g_state.store(State::armed);
}

void DisplayLossEnding::disarm()
{
    g_state.store(State::takingApart);
    g_program = nullptr;
    g_instance = nullptr;
}

DisplayLossEnding::State DisplayLossEnding::state() { return g_state.load(); }

QString displayLostSavedLine(const QStringList& saved, const QStringList& failed)
{
    const auto list = [](const QStringList& names) {
        if (names.size() < 2)
            return names.join(QString());
        return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
    };
    QString line = QStringLiteral("[LIFECYCLE] Ending without a display: ");
    if (!saved.isEmpty())
        line += QStringLiteral("saved ") + list(saved);
    if (!saved.isEmpty() && !failed.isEmpty())
        line += QStringLiteral("; ");
    if (!failed.isEmpty())
        line += QStringLiteral("could not save ") + list(failed);
    if (saved.isEmpty() && failed.isEmpty())
        line += QStringLiteral("nothing to save");
    return line;
}

} // namespace qb::app
