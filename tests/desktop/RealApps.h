#pragma once
// The applications of the real-applications desktop table and how each is started on the private
// desktop: which program, with which arguments, environment and fresh profile, and where its text
// is. Besides them, the X11 reads and clicks the scenario makes as a user and a witness would.
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace qb::test::realapps {

// Where in the application the scenario types.
enum class Target {
    document,        // the editor's document (Writer: the document body)
    textarea,        // the browser page's <textarea>
    contenteditable, // the browser page's contenteditable <div>
    chatInput,       // the browser page's one-line chat <input>
};

struct RealApp {
    const char* name;    // the table row
    const char* program; // an executable path
    Target target;
    // How long the application may take to show its window and its text the first time.
    double startSeconds;
    // Another application owns the clipboard and answers none of its requests (one that stopped).
    bool hungClipboardOwner = false;
};

inline bool isBrowser(const RealApp& app) { return app.target != Target::document; }
inline bool isSingleLine(const RealApp& app) { return app.target == Target::chatInput; }
bool isWriter(const RealApp& app);

// The program's command line and the variables it runs with, its profile written under `home`.
struct Launch {
    QStringList argv;
    QStringList environment;
};
std::optional<Launch> launchRecipe(const RealApp& app, const QString& home, QString* problem);

// The browser page, in page pixels from its top-left corner: the textarea (autofocused), the
// contenteditable div, the chat input and the password input, one below the other. The page
// counts the Tab presses that reach it in its title ("Tabs N") and keeps the focus where it is.
QRect pageRect(Target target);
QRect pagePasswordRect();
constexpr int kPageFontPixels = 16;

// Whether process `pid` belongs to the application started as `launched` (the launched process
// itself, or one it started in its process group: LibreOffice's window is its launcher's child's).
bool ofApplication(int pid, int launched);
// The 32-bit values of property `name` on X window `window` of `display` (an Xlib Display*; the
// type is named here without Xlib's header, whose macros clash with Qt's and the test framework's).
std::vector<unsigned long> windowCardinals(::_XDisplay* display, unsigned long window, const char* name);

// X11, on the session's display; a process's windows are those of its application.
QRect windowOf(int pid);                     // the frame of process `pid`'s first viewable window
QRect mappedFrame(unsigned long window);     // a window's frame when viewable
QString windowTitle(int pid);                // that window's _NET_WM_NAME
bool inputFocusIn(int pid);                  // whether keys typed now go to process `pid`
void clickAt(QPoint at);                     // a left click as a user's mouse makes it

// A plain window of another client, above every window (override-redirect, as menus, tooltips and
// notifications are), over `area` of the screen: white, with black `marks`, until it goes. Not
// managed by the window manager, so it takes no focus.
class CoveringWindow {
public:
    CoveringWindow(const QRect& area, const std::vector<QRect>& marks);
    ~CoveringWindow();
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;
    bool mapped() const;

private:
    ::_XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
};

} // namespace qb::test::realapps
