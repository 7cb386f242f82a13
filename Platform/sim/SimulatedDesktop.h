#pragma once
// A deterministic in-process desktop for tests and demos. It implements the accessibility, event
// tap, key synthesis, pasteboard and workspace interfaces together over one model: applications
// with windows and accessibility trees, text fields whose value, selection and geometry follow
// from what is typed, pasted or written, and a keyboard whose events pass through the installed
// taps before they reach the focused field.
//
// Insertion is as strict as on X11: a paste takes the application's own paste chord (Control+V,
// or Control+Shift+V where the application says so), and synthesised text is typed through a
// keymap with a few spare keycodes for characters it lacks, read by the application when it gets
// to each press, with the mapping of that moment (see x11keys::planSpareTyping).
//
// Time is the ManualMainLoop's virtual time. Observer callbacks, activation handlers and mouse
// monitors arrive through the loop, so a test drives delivery with runUntilIdle()/advance().
// Tap callbacks run synchronously while an event is delivered, as if the tap thread answered at
// once. Synthesised events (postToPid, from any thread) are delivered by a task on the loop.
// Keys are as strict as on X11: a tap can consume only a press of a chord handed to
// setConsumableKeys; every other event reaches the application whatever a tap answers. A
// modifier key alone reaches the taps as a flags change, not a key press.
//
// Threads: building and driving the desktop is main-thread only; the interfaces may be called
// from any thread as their headers say (one lock guards the model; it is never held while a
// callback runs).
//
// A field in a few lines:
//     SimulatedDesktop desk(loop);
//     SimElement& field = desk.openField("com.example.Notes", "Notes");
//     desk.typeText("Hello");
//     loop.runUntilIdle(); // observers hear the edits
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/Accessibility.h"
#include "Platform/EventTap.h"
#include "Platform/FileProbe.h"
#include "Platform/KeySynthesis.h"
#include "Platform/Pasteboard.h"
#include "Platform/Workspace.h"
#include "Platform/sim/SimTextLayout.h"

#include <QSet>

#include <deque>
#include <memory>
#include <mutex>

namespace qb::platform::sim {

class SimWindow;
struct SimApplication;

// Behaviours of real applications the engine has to cope with, per field.
struct SimFieldQuirks {
    double notificationLag = 0;    // value and selection notifications arrive this late (s)
    double valueLag = 0;           // reads show the field as it was this long ago (s)
    double readLatency = 0;        // each read of this field blocks (advances the clock) this long
    bool textNeedsManualAccessibility = false; // text reads answer noValue until the app is woken
    bool noBoundsForRange = false; // "AXBoundsForRange" unsupported
    bool boundsAtFirstLine = false; // "AXBoundsForRange" answers every range at the first line's height
    double textInset = 4;          // from the frame's left edge to the first character (pt)
    // How a web area answers "AXBoundsForTextMarkerRange" for its empty selection (the caret):
    // a rectangle of this height standing on the line's bottom edge (0: a rectangle of no
    // height), the whole line's box, or only a point (its top-left corner). Default: the caret.
    std::optional<double> markerCaretHeight;
    bool markerCaretAsLineBox = false;
    bool markerCaretAsPoint = false;
    QSet<QString> failingAttributes;           // reads of these fail with failWith
    AccessibilityError failWith = AccessibilityError::cannotComplete;
    // Writes of these attributes report success and change nothing (setters that lie).
    QSet<QString> ignoredWrites;
    // Writes of these attributes fail with failWith.
    QSet<QString> failingWrites;
    // Writes of these attributes take effect and fail with failWith: the application answered
    // after the caller stopped waiting.
    QSet<QString> lateWrites;
    // A write that takes effect gives the field's object a new identity (as a word processor
    // re-creates a paragraph's object while taking text in): the element written no longer reads.
    bool renewedOnWrite = false;
    // Each typed key also announces the field's focus again (as some browsers do).
    bool focusEchoOnKey = false;
};

// The shape in which attributed strings carry a field's font.
enum class SimFontShape {
    axFontDictionary, // "AXFont" dictionary with family, name, size, visible name and traits
    fontObject,       // a platform font object, with its traits; the colour as "NSColor"
    coreTextFont,     // a text-engine font object (name and size only)
    richTextOnly,     // no font attribute; the rich text's font table names the font
    cssOnly,          // no font attribute; only "font-weight" and "font-style"
};

struct SimFont {
    SimFontShape shape = SimFontShape::axFontDictionary;
    bool cssTraits = false; // also "font-weight" / "font-style" beside the font attribute
    // When set, every attribute run carries exactly these attributes instead.
    std::optional<AccessibilityDictionary> runAttributes;
    QString family = QStringLiteral("Helvetica");
    QString name = QStringLiteral("Helvetica");
    double size = 13;
    bool bold = false;
    bool italic = false;
    Color color{0, 0, 0, 1};
};

struct SimFieldSpec {
    // "AXTextArea" (multi-line), "AXTextField", "AXSearchField", "AXComboBox" (single line) or
    // "AXWebArea" (text through text markers, editable).
    QString role = QStringLiteral("AXTextArea");
    std::optional<QRectF> frame;   // default: the window's content area inset by 20 pt
    QString text;
    bool secure = false;           // role "AXTextField", subrole "AXSecureTextField"
    SimFont font;
    QString placeholder;
    QString domIdentifier;
    SimFieldQuirks quirks;
};

// The live text of a field.
struct SimTextState {
    QString text;
    TextRange selection;
};

// One node of an application's accessibility tree. A test may change quirks, fonts and scripted
// attributes directly between steps; text, selection, focus and geometry change through the
// desktop so that observers hear about it.
class SimElement {
public:
    int id = 0;                    // changes when the element's identity churns
    int pid = 0;
    QString role;
    QString subrole;
    std::optional<QRectF> frame;
    AccessibilityDictionary extraAttributes; // answered as they are, ahead of everything else
    SimElement* parent = nullptr;  // nullptr for a window's root element
    SimWindow* window = nullptr;
    std::vector<std::unique_ptr<SimElement>> children;

    // Text-bearing elements only.
    bool isTextField = false;
    bool multiLine = false;
    bool secure = false;
    SimFont font;
    QString placeholder;
    QString domIdentifier;
    SimFieldQuirks quirks;
    SimTextState state;
    std::deque<std::pair<double, SimTextState>> history; // for valueLag: (time, state) in order

    SimTextLayout layout() const;
};

class SimWindow {
public:
    qint64 number = 0;
    int pid = 0;
    QString title;
    QRectF frame;
    QString documentURL;
    bool fullScreen = false;
    std::optional<double> alpha = 1.0;
    std::optional<int> layer = 0;
    std::unique_ptr<SimElement> element; // role "AXWindow"
};

struct SimApplication {
    RunningApplication info;
    std::vector<std::unique_ptr<SimWindow>> windows;
    SimElement* focused = nullptr;
    bool manualAccessibility = false;   // "AXManualAccessibility" as last written
    bool enhancedUserInterface = false; // "AXEnhancedUserInterface" as last written
    bool acceptsManualAccessibility = true;
    // False: reads of the focused element (system-wide and the application's) answer nothing,
    // while the focused field still takes keys and pastes, as some applications' bridges do.
    bool reportsFocusedElement = true;
    double readLatency = 0;             // added to every read of this application's elements
    bool running = true;
    // Insertion: the modifiers the application pastes with, V held with exactly these (X11's
    // Control+V; Control+Shift+V for a terminal or a plain-text paste).
    std::uint64_t pasteChordFlags = modifier::control;
    double pasteLatency = 0; // a busy application reads the clipboard this long after the chord
    int pid() const { return info.pid; }
};

class SimulatedDesktop {
public:
    explicit SimulatedDesktop(base::ManualMainLoop& loop);
    ~SimulatedDesktop();
    SimulatedDesktop(const SimulatedDesktop&) = delete;
    SimulatedDesktop& operator=(const SimulatedDesktop&) = delete;

    Accessibility& accessibility();
    EventTaps& eventTaps();
    KeySynthesis& keySynthesis();
    Pasteboard& pasteboard();
    Workspace& workspace();
    // The file system the desktop's applications live in: only the paths added with addFile.
    FileProbe& fileProbe();
    base::ManualMainLoop& loop() { return m_loop; }

    // --- building the scene ---------------------------------------------------------------
    SimApplication& addApplication(const QString& bundleIdentifier, const QString& name,
                                   std::optional<QString> bundlePath = std::nullopt);
    SimWindow& addWindow(SimApplication& app, const QString& title, QRectF frame);
    SimElement& addTextField(SimWindow& window, const SimFieldSpec& spec);
    // A plain element ("AXGroup", "AXStaticText", "AXImage" ...) under `parent` (the window's
    // root element when nullptr).
    SimElement& addElement(SimWindow& window, SimElement* parent, const QString& role,
                           std::optional<QRectF> frame = std::nullopt);
    // An application with one window holding one field, activated, with the field focused:
    // the usual start of a scenario.
    SimElement& openField(const QString& bundleIdentifier, const QString& name, const SimFieldSpec& spec = {});
    SimApplication& applicationOf(const SimElement& element);
    // An application that runs as this process (pid ownPid()), for scenes in which one of the
    // system's own windows is frontmost.
    SimApplication& addOwnApplication(const QString& name);
    // Makes a path exist in fileProbe().
    void addFile(const QString& path);
    // Puts the Electron framework inside the application's bundle, as Electron applications ship.
    void shipElectronFramework(SimApplication& app);
    void setTrusted(bool trusted);
    int trustPromptCount() const;
    // The pid the workspace reports as this process.
    int ownPid() const;

    // --- driving it -------------------------------------------------------------------------
    // Brings the application to the front (its windows first in the window list) and tells the
    // activation observers.
    void activate(SimApplication& app);
    // Focuses the element within its application; observers get "AXFocusedUIElementChanged".
    void focus(SimElement& element);
    void clearFocus(SimApplication& app);
    // Types each character as a key press (down, then up) through the taps into the focused field
    // of the frontmost application. With `interval` > 0 the loop advances that long after each.
    void typeText(const QString& text, double interval = 0);
    // One key press (down and up); `text` defaults to what the key types.
    void pressKey(int keyCode, std::uint64_t flags = 0, std::optional<QString> text = std::nullopt);
    // A left click at a global point: through mouse taps and monitors; focuses the text field of
    // the frontmost application under the point, if any.
    void click(QPointF point);
    // The user copies plain text (or any items) to the pasteboard.
    void copyToPasteboard(const QString& text);
    void setPasteboardItems(std::vector<PasteboardItem> items);
    void setPasteboardWritesFail(bool fail);
    // Each asynchronous pasteboard read or write takes effect, and answers, this many virtual
    // seconds after it was asked (an owner slow to hand its data over); 0: at the next loop turn.
    void setPasteboardLatency(double seconds);
    // While grabbed, the key synthesis reports the keyboard busy and posts nothing (keys posted
    // during the system's own key grab would reach the grab, not the application).
    void setKeyboardGrabbed(bool grabbed);
    // Insertion: how many spare keycodes typed text off the keymap (anything but printable ASCII)
    // can be remapped onto at once (default 4).
    void setSpareKeycodeCount(int count);
    // Changes the text without typing (as the application itself would); notifies observers.
    void setText(SimElement& field, const QString& text, std::optional<TextRange> selection = std::nullopt);
    void setSelection(SimElement& field, TextRange selection);
    void moveWindow(SimWindow& window, QRectF frame);
    // Gives the element a new identity: old references to it stop working, nothing is notified.
    void churnIdentity(SimElement& element);
    void removeElement(SimElement& element);
    void terminate(SimApplication& app);
    // The system disables a tap (timeout or user input): it stops seeing events and its callback
    // is told with the matching event type.
    void disableTap(EventTap& tap, EventType reason);
    void setTapThreadStopTimesOut(bool timesOut);
    // The tap stays disabled whatever its owner asks (a tap the system will not give back).
    void setTapRefusesEnable(EventTap& tap, bool refuses);

    // --- looking at it ------------------------------------------------------------------------
    const SimTextState& fieldState(const SimElement& field) const { return field.state; }
    QRectF caretRect(const SimElement& field) const;
    SimApplication* frontmost() const;
    // Key events that reached an application (after the taps), oldest first.
    const std::vector<InputEvent>& deliveredKeyEvents() const;
    // The chords a tap can consume now.
    std::vector<KeyChord> consumableKeys() const;
    // A reference to an element as the accessibility interface hands it out.
    AccessibilityElement elementRef(const SimElement& element);

    struct Impl;

private:
    base::ManualMainLoop& m_loop;
    std::shared_ptr<Impl> d; // shared so that tasks posted to the loop can outlive the desktop safely
};

} // namespace qb::platform::sim
