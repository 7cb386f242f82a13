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
