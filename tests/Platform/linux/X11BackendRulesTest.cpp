// The desktop backend's pure rules: which session it can serve, desktop-entry ids for window
// classes, and the key and modifier translation.
#include <gtest/gtest.h>

#include "Base/runtime/ManualMainLoop.h"
#include "Platform/EventTap.h"
#include "Platform/linux/DesktopBackendChooser.h"
#include "Platform/linux/X11KeyMap.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11Workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <X11/X.h>
#include <X11/keysym.h>

using namespace qb::platform;

namespace {

TEST(DesktopBackendChooser, OnlyAnX11DisplayCanBeServed)
{
    struct Case {
        DesktopSessionFacts facts;
        bool served;
        const char* mentions;
    };
    const Case cases[] = {
        {{QStringLiteral(":0"), {}, QStringLiteral("x11")}, true, ""},
        {{QStringLiteral(":1"), QStringLiteral("wayland-0"), QStringLiteral("wayland")}, true, ""}, // XWayland reachable
        {{{}, QStringLiteral("wayland-0"), QStringLiteral("wayland")}, false, "Wayland"},
        {{{}, {}, QStringLiteral("tty")}, false, "DISPLAY"},
        {{QStringLiteral("  "), {}, {}}, false, "X11"},
    };
    for (const Case& c : cases) {
        const auto problem = desktopBackendProblem(c.facts);
        EXPECT_EQ(!problem.has_value(), c.served) << c.facts.display.toStdString() << c.facts.waylandDisplay.toStdString();
        if (problem) {
            EXPECT_TRUE(problem->contains(QLatin1String(c.mentions))) << problem->toStdString();
        }
    }
    // Without an X11 display nothing is started, and the reason is what the program shows.
    qb::base::ManualMainLoop loop;
    const DesktopBackendChoice choice = chooseDesktopBackend(loop, {{}, QStringLiteral("wayland-0"), QStringLiteral("wayland")});
    EXPECT_FALSE(choice.backend);
    EXPECT_TRUE(choice.problem.contains(QLatin1String("Wayland")));
}

TEST(X11Workspace, DesktopEntryIdsComeFromStartupWmClassThenFileName)
{
    QTemporaryDir home, shared;
    auto write = [](const QString& dir, const char* name, const char* body) {
        QDir().mkpath(dir);
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    };
    write(home.path(), "org.example.Editor.desktop", "[Desktop Entry]\nName=Editor\nStartupWMClass=ExampleEdit\n");
    write(shared.path(), "firefox-esr.desktop", "[Desktop Entry]\nName=Firefox\nStartupWMClass=firefox-esr\n");
    write(shared.path(), "org.gnome.Terminal.desktop", "[Desktop Entry]\nName=Terminal\n");
    write(shared.path(), "decoy.desktop", "[Other Group]\nStartupWMClass=ExampleEdit\n");
    const QStringList dirs{home.path(), shared.path()};
    struct Case {
        QStringList classes;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {{QStringLiteral("exampleedit"), QStringLiteral("ExampleEdit")}, QStringLiteral("org.example.Editor")},
        {{QStringLiteral("Navigator"), QStringLiteral("firefox-esr")}, QStringLiteral("firefox-esr")},
        {{QStringLiteral("gnome-terminal-server"), QStringLiteral("Terminal")}, QStringLiteral("org.gnome.Terminal")},
        {{QStringLiteral("unknown"), QStringLiteral("Unknown")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktopEntryForClasses(c.classes, dirs), c.id) << c.classes.join(QLatin1Char(',')).toStdString();
}

TEST(X11KeyMap, KeysymsAndModifiersTranslateToTheEngineVocabulary)
{
    struct Case {
        unsigned long keysym;
        int keyCode;
        const char16_t* text;
    };
    const Case cases[] = {
        {XK_Tab, keycode::tab, u"\t"},          {XK_ISO_Left_Tab, keycode::tab, u"\t"},
        {XK_Return, keycode::returnKey, u"\r"}, {XK_Escape, keycode::escape, u"\x1b"},
        {XK_Right, keycode::rightArrow, u"\uF703"}, {XK_BackSpace, keycode::deleteBackward, u"\x7f"},
        {'a', keycode::a, u"a"},                {'A', keycode::a, u"A"},
        {'v', keycode::v, u"v"},                {XK_space, keycode::space, u" "},
        {XK_Insert, 114, u""}, // the Help/Insert key: Shift+Insert pastes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(x11keys::keyCodeForKeysym(c.keysym), c.keyCode) << c.keysym;
        EXPECT_EQ(x11keys::textForKeysym(c.keysym), QString::fromUtf16(c.text)) << c.keysym;
    }
    EXPECT_EQ(x11keys::keysymForKeyCode(keycode::tab), XK_Tab);
    EXPECT_EQ(x11keys::keysymForKeyCode(keycode::a), 'a');
    EXPECT_FALSE(x11keys::keyCodeForKeysym(XK_F35));
    // Non-Latin text travels as Unicode keysyms both ways.
    EXPECT_EQ(x11keys::keysymForCodePoint(U'\U0001F600'), 0x0101F600ul);
    EXPECT_EQ(x11keys::textForKeysym(0x0101F600ul), QStringLiteral("\U0001F600"));
    EXPECT_EQ(x11keys::flagsForState(ShiftMask | ControlMask), modifier::shift | modifier::control);
    EXPECT_EQ(x11keys::flagsForState(Mod1Mask | Mod4Mask | LockMask | Mod2Mask), modifier::option | modifier::command);
}

// The chords the shortcut settings hold (virtual key code and modifier bits) become passive grabs
// of the X keycode with the X modifiers of the server's mapping, each with its lock variants.
TEST(X11KeyMap, ShortcutChordsBecomeKeycodeAndModifierGrabs)
{
    // A pc105 keyboard's keycodes for the keys the chords name.
    const auto usKeycode = [](unsigned long keysym) -> unsigned int {
        switch (keysym) {
        case XK_Tab: return 23;
        case XK_Right: return 114;
        case XK_Escape: return 9;
        case XK_Return: return 36;
        case XK_space: return 65;
        case 'a': return 38;
        default: return 0;
        }
    };
    const x11keys::ModifierMasks common;
    x11keys::ModifierMasks unusual; // Super on Mod3, Num Lock on Mod5, Alt where it usually is
    unusual.command = Mod3Mask;
    unusual.numLock = Mod5Mask;
    constexpr std::uint64_t capsLockBit = 0x10000, keypadAndFunctionBits = 0xA00000;
    struct Case {
        const char* chord;
        int keyCode;
        std::uint64_t flags;
        const x11keys::ModifierMasks& masks;
        std::optional<unsigned int> keycode; // nothing: no grab
        unsigned int modifiers;
    };
    const Case cases[] = {
        {"accept: Tab", keycode::tab, 0, common, 23, 0},
        {"accept word: Right", keycode::rightArrow, 0, common, 114, 0},
        {"dismiss: Escape", keycode::escape, 0, common, 9, 0},
        {"Shift+Tab", keycode::tab, modifier::shift, common, 23, ShiftMask},
        {"Alt+Right", keycode::rightArrow, modifier::option, common, 114, Mod1Mask},
        {"Ctrl+Escape", keycode::escape, modifier::control, common, 9, ControlMask},
        {"Super+Return", keycode::returnKey, modifier::command, common, 36, Mod4Mask},
        {"Ctrl+Shift+Space", keycode::space, modifier::control | modifier::shift, common, 65, ControlMask | ShiftMask},
        {"Ctrl+Alt+Shift+Super+a", keycode::a, modifier::mask, common, 38, ControlMask | ShiftMask | Mod1Mask | Mod4Mask},
        {"stored Caps Lock bit asks nothing", keycode::tab, modifier::shift | capsLockBit, common, 23, ShiftMask},
        {"stored arrow-key marks ask nothing", keycode::rightArrow, keypadAndFunctionBits, common, 114, 0},
        {"Super where the server puts it", keycode::returnKey, modifier::command, unusual, 36, Mod3Mask},
        {"Alt+Super, unusual mapping", keycode::tab, modifier::option | modifier::command, unusual, 23, Mod1Mask | Mod3Mask},
        {"no key (turned off)", -1, 0, common, std::nullopt, 0},
        {"key without a keysym here", 10, 0, common, std::nullopt, 0},
        {"key the server lacks", keycode::deleteBackward, 0, common, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        const auto grab = x11keys::grabForChord(c.keyCode, c.flags, usKeycode, c.masks);
        ASSERT_EQ(grab.has_value(), c.keycode.has_value());
        if (!grab)
            continue;
        EXPECT_EQ(grab->keycode, *c.keycode);
        EXPECT_EQ(grab->modifiers, c.modifiers);
        const unsigned int lock = LockMask, num = c.masks.numLock;
        EXPECT_EQ(grab->variants, (std::vector<unsigned int>{c.modifiers, c.modifiers | lock, c.modifiers | num,
                                                             c.modifiers | lock | num}));
    }
    // A grabbed press reports back the chord's modifier bits, whatever locks are on.
    for (const x11keys::ModifierMasks* masks : std::initializer_list<const x11keys::ModifierMasks*>{&common, &unusual})
        for (std::uint64_t f = 0; f <= modifier::mask; f += modifier::shift) {
            const unsigned int state = x11keys::grabModifiers(f, *masks) | LockMask | masks->numLock;
            EXPECT_EQ(x11keys::flagsForState(state, *masks), f) << f;
        }
}

TEST(X11KeyMap, ModifierMasksFollowTheServersModifierMapping)
{
    using Mods = std::vector<std::vector<unsigned long>>;
    const x11keys::ModifierMasks common;
    // The usual mapping: Alt and Meta on Mod1, Num Lock on Mod2, Super and Hyper on Mod4.
    EXPECT_EQ(x11keys::modifierMasksFor(Mods{{XK_Alt_L, XK_Meta_L}, {XK_Num_Lock}, {}, {XK_Super_L, XK_Hyper_L}, {}}), common);
    const auto moved = x11keys::modifierMasksFor(Mods{{XK_Alt_R}, {}, {XK_Super_R}, {}, {XK_Num_Lock}});
    EXPECT_EQ(moved.option, unsigned(Mod1Mask));
    EXPECT_EQ(moved.command, unsigned(Mod3Mask));
    EXPECT_EQ(moved.numLock, unsigned(Mod5Mask));
    // Nothing mapped keeps the usual bits.
    EXPECT_EQ(x11keys::modifierMasksFor(Mods(5)), common);
}

TEST(X11Pasteboard, PasteboardTypesTravelAsMimeTypes)
{
    struct Case {
        const char* type;
        const char* mime;
    };
    const Case cases[] = {
        {pasteboardType::plainText, "text/plain;charset=utf-8"},
        {pasteboardType::rtf, "text/rtf"},
        {pasteboardType::concealed, "x-kde-passwordManagerHint"},
        {pasteboardType::ownPaste, pasteboardType::ownPaste},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mimeTypeForPasteboardType(QLatin1String(c.type)), QLatin1String(c.mime));
        EXPECT_EQ(pasteboardTypeForMimeType(QLatin1String(c.mime)), QLatin1String(c.type));
    }
    // What other applications offer under the usual names reads as plain text.
    EXPECT_EQ(pasteboardTypeForMimeType(QStringLiteral("text/plain")), QLatin1String(pasteboardType::plainText));
    EXPECT_EQ(pasteboardTypeForMimeType(QStringLiteral("UTF8_STRING")), QLatin1String(pasteboardType::plainText));
}

} // namespace

// A client that reads queued presses only when made to (a barrier, or the end), each with the
// spare mapping the server has at that moment, as a client that refetches its keymap lazily
// does. The plan must make it read exactly the text, however few the spares.
struct LazyClient {
    std::vector<unsigned long> server; // keysym on each spare
    std::vector<std::pair<unsigned long, int>> queued;
    std::vector<unsigned long> read;
    void drain()
    {
        for (const auto& [keysym, spare] : queued)
            read.push_back(spare < 0 ? keysym : server[std::size_t(spare)]);
        queued.clear();
    }
    void run(const std::vector<x11keys::SpareTypingStep>& steps)
    {
        for (const auto& step : steps) {
            switch (step.kind) {
            case x11keys::SpareTypingStep::Kind::barrier: drain(); break;
            case x11keys::SpareTypingStep::Kind::remap:
                for (const auto& [spare, keysym] : step.remaps)
                    server[std::size_t(spare)] = keysym;
                break;
            case x11keys::SpareTypingStep::Kind::press: queued.emplace_back(step.keysym, step.spare); break;
            }
        }
    }
};

TEST(X11KeyMap, SparesAreRemappedOnlyAfterTheClientReadTheirPresses)
{
    const auto onLayout = [](unsigned long k) { return k < 0x80; };
    const auto keysyms = [](const QString& s) {
        std::vector<unsigned long> out;
        for (char32_t c : s.toUcs4())
            out.push_back(x11keys::keysymForCodePoint(c));
        return out;
    };
    QString sixty;
    for (char16_t c = 0x0430; c < 0x0430 + 60; ++c)
        sixty += QChar(c);
    struct Case {
        const char* name;
        std::vector<QString> pieces; // typed one after another on the same keyboard
        int spares;
        int barriers;
    };
    const Case cases[] = {
        {"ascii needs no spare", {QStringLiteral("plain text")}, 4, 0},
        {"fits the spares at once", {QStringLiteral("caf\u00e9 \u2014 na\u00efve")}, 4, 0},
        {"sixty different, four spares", {sixty}, 4, 14},
        {"repeats reuse their spare", {QStringLiteral("\u00e9\u00e9\u00e8\u00e9\u00e8")}, 1, 3},
        {"the next piece waits for the last one", {QStringLiteral("\u00e9"), QStringLiteral("\u00e8")}, 1, 1},
        {"an unused spare needs no wait", {QStringLiteral("\u00e9"), QStringLiteral("\u00e8"), QStringLiteral("\u00ea")}, 2, 1},
        {"a character already mapped needs no barrier", {QStringLiteral("\u00e9"), QStringLiteral("\u00e9x")}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x11keys::SpareKeyboard keyboard;
        keyboard.spares.assign(std::size_t(c.spares), 0);
        LazyClient client;
        client.server = keyboard.spares;
        std::vector<unsigned long> want;
        int barriers = 0;
        for (const QString& piece : c.pieces) {
            const auto ks = keysyms(piece);
            want.insert(want.end(), ks.begin(), ks.end());
            const auto steps = x11keys::planSpareTyping(ks, onLayout, keyboard);
            barriers += int(std::count_if(steps.begin(), steps.end(),
                                          [](const auto& s) { return s.kind == x11keys::SpareTypingStep::Kind::barrier; }));
            client.run(steps);
        }
        client.drain();
        EXPECT_EQ(client.read, want);
        EXPECT_EQ(barriers, c.barriers);
    }
    // Without spares the characters off the layout are left out (the synthesis reports failure).
    x11keys::SpareKeyboard none;
    LazyClient client;
    client.run(x11keys::planSpareTyping(keysyms(QStringLiteral("a\u00e9b")), onLayout, none));
    client.drain();
    EXPECT_EQ(client.read, keysyms(QStringLiteral("ab")));
}
