// qb_clipboard_keeper: holds the user's clipboard after the desktop program ended (see
// Platform/linux/X11ClipboardKeeper.h). Started by the program only, with the contents on its
// standard input (a socket); it answers one line there, "held PID" once it owns CLIPBOARD or
// "failed REASON", and then serves the clipboard until another client owns it or the display
// closes. It runs in the background of its own: the process the program started ends as soon as
// the contents are read.
#include "Platform/linux/X11ClipboardKeeper.h"
#include "Platform/linux/X11SelectionServer.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace qb::platform;

namespace {

constexpr auto kTransferIdle = std::chrono::seconds(5);

void answer(const std::string& line)
{
    const std::string out = line + '\n';
    (void)::write(STDIN_FILENO, out.data(), out.size());
}

// The whole message, up to the program's end of sending; nothing when it is larger than the limit.
std::optional<QByteArray> readMessage()
{
    QByteArray message;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0)
            return message;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (message.size() + n > kMaxKeptClipboardBytes)
            return std::nullopt;
        message.append(buffer, n);
    }
}

} // namespace

int main(int argc, char**)
{
    if (argc != 1) {
        std::fputs("qb_clipboard_keeper is started by quillbolt only\n", stderr);
        return 64;
    }
    // Nothing of the starting process is kept beyond the socket, whatever started it.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::signal(SIGPIPE, SIG_IGN);
    const auto message = readMessage();
    const auto kept = message ? decodeKeptClipboard(*message) : std::nullopt;
    if (!kept) {
        answer("failed the contents could not be read");
        return 2;
    }
    // The program waits for this process to end: it goes on in the background.
    const pid_t child = ::fork();
    if (child < 0) {
        answer("failed no process");
        return 1;
    }
    if (child > 0)
        return 0;

    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // a requestor may go at any time
    Display* d = XOpenDisplay(kept->display.isEmpty() ? nullptr : kept->display.constData());
    if (!d) {
        answer("failed the display could not be opened");
        return 1;
    }
    x11::AtomNames atoms(d);
    const Atom clipboard = atoms.atom("CLIPBOARD");
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    x11::SelectionServer server(d, atoms, clipboard, window, std::max<long>(XMaxRequestSize(d) * 4 - 64, 4096));
    server.serveContents(kept->contents, kept->claimTime);
    // Taken only while nobody claimed the clipboard after the program did.
    XSetSelectionOwner(d, clipboard, window, kept->claimTime);
    if (XGetSelectionOwner(d, clipboard) != window) {
        answer("failed another client owns the clipboard");
        XCloseDisplay(d);
        return 3;
    }
    answer("held " + std::to_string(::getpid()));
    ::close(STDIN_FILENO);

    // Until the clipboard is another client's and the transfers already asked for are over. The
    // display closing ends the process through the client library.
    bool lost = false;
    while (!lost || server.transferring()) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                server.serve(e.xselectionrequest);
            } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard && e.xselectionclear.window == window) {
                lost = true;
                server.stopServing();
            } else if (e.type == PropertyNotify) {
                server.propertyDeleted(e.xproperty);
            }
        }
        server.expire(kTransferIdle);
        if (lost && !server.transferring())
            break;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, server.transferring() ? 250 : -1);
    }
    XCloseDisplay(d);
    return 0;
}
