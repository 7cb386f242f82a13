// The settings window by keyboard, in the program as composed for the user (DesktopProgram on the
// offscreen platform): every tab is reached by the keys GTK and Qt applications use, every control
// of every tab takes the focus by Tab and shows where the focus is, and Escape and Ctrl+W close the
// window while Ctrl+Q quits.
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/settings/FocusRingOverlay.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/EventLoopWait.h"

namespace qb::app {
namespace {

using test::settle;
using test::waitFor;

bool isControl(const QWidget* w)
{
    if (qobject_cast<const QScrollBar*>(w))
        return false; // scroll bars scroll with the keys of what they scroll
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w)
           || qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w)
           || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w)
           || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

std::string describe(const QWidget* w)
{
    QString text = w->accessibleName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && text.isEmpty())
        text = b->text();
    return QStringLiteral("%1 '%2' '%3'").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
        .toStdString();
}

// How many pixels of the band around `bounds` (3 inside its edge to 4 outside) differ clearly
// between the two renderings of `window`.
int ringPixels(const QImage& focused, const QImage& unfocused, const QRect& bounds)
{
    const QRect outer = bounds.adjusted(-4, -4, 4, 4).intersected(focused.rect());
    const QRect inner = bounds.adjusted(3, 3, -3, -3);
    int count = 0;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (inner.contains(x, y))
                continue;
            const QColor a = focused.pixelColor(x, y), b = unfocused.pixelColor(x, y);
            const int diff = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                       std::abs(a.blue() - b.blue())});
            count += diff >= 48;
        }
    return count;
}

class SettingsKeyboardTest : public ::testing::Test {
protected:
    SettingsKeyboardTest()
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", home.filePath("system").toLocal8Bit());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            qunsetenv(name);
        program = std::make_unique<DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
        program->settings().setHasCompletedOnboarding(true);
        program->settings().setLearningIntroShown(true);
        program->start();
    }
    ~SettingsKeyboardTest() override
    {
        program->terminate({});
        program.reset();
        settle();
    }

    // Opens the window from the tray and makes it the active window.
    SettingsWindow& open()
    {
        TrayController& tray = program->shell().tray();
        tray.refresh();
        for (QAction* a : tray.menu().actions())
            if (a->text() == QStringLiteral("Settings..."))
                a->trigger();
        settle();
        SettingsWindow* w = program->shell().settingsWindow();
        EXPECT_NE(w, nullptr);
        QApplication::setActiveWindow(w);
        EXPECT_TRUE(waitFor([w] { return w->isVisible() && w->isActiveWindow(); }));
        return *w;
    }

    // Presses the keys on whatever has the focus in `w` (the window itself when nothing has).
    static void press(SettingsWindow& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        settle();
    }

    QTemporaryDir home;
    std::unique_ptr<DesktopProgram> program;
};

constexpr auto kTabs = kAllSettingsTabs;

std::size_t indexOf(SettingsTab tab)
{
    return std::size_t(std::find(kTabs.begin(), kTabs.end(), tab) - kTabs.begin());
}

TEST_F(SettingsKeyboardTest, EveryTabIsReachedByTheKeysThatSwitchTabs)
{
    SettingsWindow& w = open();
    ASSERT_EQ(w.selectedTab(), SettingsTab::general);

    // Next and previous, wrapping at both ends.
    struct Step {
        const char* keys;
        int key;
        Qt::KeyboardModifiers modifiers;
        int steps;
    };
    const Step steps[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+Page Down", Qt::Key_PageDown, Qt::ControlModifier, 1},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
        {"Ctrl+Page Up", Qt::Key_PageUp, Qt::ControlModifier, -1},
    };
    for (const Step& step : steps) {
        QSet<SettingsTab> seen;
        for (std::size_t i = 0; i < kTabs.size(); ++i) {
            const SettingsTab before = w.selectedTab();
            press(w, step.key, step.modifiers);
            const auto n = int(kTabs.size());
            EXPECT_EQ(w.selectedTab(), kTabs[std::size_t(((int(indexOf(before)) + step.steps) % n + n) % n)])
                << step.keys << " from " << rawValue(before).toStdString();
            seen << w.selectedTab();
        }
        EXPECT_EQ(seen.size(), qsizetype(kTabs.size())) << step.keys;
    }

    // Alt+digit and Ctrl+digit: the n-th tab, 0 the tenth.
    for (const Qt::KeyboardModifier modifier : {Qt::AltModifier, Qt::ControlModifier})
        for (std::size_t i = 0; i < kTabs.size(); ++i) {
            const SettingsTab other = kTabs[(i + 5) % kTabs.size()];
            w.select(other);
            press(w, Qt::Key_0 + int((i + 1) % 10), modifier);
            EXPECT_EQ(w.selectedTab(), kTabs[i]) << (modifier == Qt::AltModifier ? "Alt+" : "Ctrl+") << (i + 1) % 10;
        }

    // The tab bar is one stop of the Tab chain, at the selected tab; arrows, Home and End move
    // along it, selecting as they go.
    w.select(SettingsTab::display);
    w.setFocus();
    QWidget* reached = nullptr;
    for (int i = 0; i < 300 && !reached; ++i) {
        press(w, Qt::Key_Tab);
        if (qobject_cast<QToolButton*>(QApplication::focusWidget())
            && QApplication::focusWidget()->parentWidget() == &w.toolbar())
            reached = QApplication::focusWidget();
    }
    ASSERT_NE(reached, nullptr) << "Tab never reaches the tab bar";
    EXPECT_EQ(reached, w.tabButton(SettingsTab::display));
    struct Arrow {
        int key;
        SettingsTab expected;
    };
    for (const Arrow& a : {Arrow{Qt::Key_Right, SettingsTab::shortcuts}, Arrow{Qt::Key_Left, SettingsTab::display},
                           Arrow{Qt::Key_End, SettingsTab::status}, Arrow{Qt::Key_Right, SettingsTab::status},
                           Arrow{Qt::Key_Home, SettingsTab::insights}, Arrow{Qt::Key_Left, SettingsTab::insights}}) {
        press(w, a.key);
        EXPECT_EQ(w.selectedTab(), a.expected) << a.key;
        EXPECT_EQ(QApplication::focusWidget(), w.tabButton(a.expected));
    }
}

// After a tab switch by a key the focus, and its ring, is on the selected tab's button, whether it
// was in the tab bar or in the tab left behind; no other button keeps either.
TEST_F(SettingsKeyboardTest, ATabSwitchByKeyLeavesTheFocusAndItsRingOnTheSelectedTab)
{
    SettingsWindow& w = open();
    const auto* ring = w.findChild<FocusRingOverlay*>();
    ASSERT_NE(ring, nullptr);
    struct Case {
        const char* keys;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool fromTabBar;
    };
    const Case cases[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, true},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"Alt+3", Qt::Key_3, Qt::AltModifier, true},
        {"Ctrl+Page Down", Qt::Key_PageDown, Qt::ControlModifier, false},
        {"Ctrl+3", Qt::Key_3, Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.fromTabBar ? " from the tab bar" : " from a control of the tab"));
        w.select(SettingsTab::general);
        settle();
        QWidget* start = w.tabButton(SettingsTab::general);
        if (!c.fromTabBar)
            for (QWidget* each : w.currentTabView()->findChildren<QWidget*>())
                if (isControl(each) && each->isVisible() && each->isEnabled() && each->focusPolicy() & Qt::TabFocus) {
                    start = each;
                    break;
                }
        start->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), start);
        press(w, c.key, c.modifiers);
        ASSERT_NE(w.selectedTab(), SettingsTab::general);
        EXPECT_EQ(QApplication::focusWidget(), w.tabButton(w.selectedTab()))
            << (QApplication::focusWidget() ? describe(QApplication::focusWidget()) : std::string("no focus"));
        EXPECT_EQ(ring->ringed(), w.tabButton(w.selectedTab()));
    }
}

TEST_F(SettingsKeyboardTest, EveryControlOfEveryTabTakesTheFocusByTabAndShowsARing)
{
    SettingsWindow& w = open();
    for (const SettingsTab tab : kTabs) {
        w.select(tab);
        settle();
        QToolButton* start = w.tabButton(tab);
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        settle();

        QList<QWidget*> controls{start};
        for (QWidget* c : w.currentTabView()->findChildren<QWidget*>())
            if (isControl(c) && c->isVisible() && c->isEnabled())
                controls << c;

        // Tab through the whole chain once, checking each stop's ring as it is reached there
        // (scrolled into view): against the same place with no focus in the window.
        QSet<QWidget*> reached;
        QWidget* current = start;
        for (int i = 0; i < 400; ++i) {
            reached << current;
            const QRect bounds(current->mapTo(&w, QPoint(0, 0)), current->size());
            const QImage focused = w.grab().toImage();
            current->clearFocus();
            settle();
            const QImage unfocused = w.grab().toImage();
            EXPECT_GE(ringPixels(focused, unfocused, bounds), 12)
                << rawValue(tab).toStdString() << ": no focus ring on " << describe(current);
            current->setFocus(Qt::TabFocusReason);
            settle();
            press(w, Qt::Key_Tab);
            current = QApplication::focusWidget();
            if (!current || current == start || reached.contains(current))
                break;
        }
        for (QWidget* c : controls)
            EXPECT_TRUE(reached.contains(c)) << rawValue(tab).toStdString() << ": Tab never reaches " << describe(c);
    }
}

TEST_F(SettingsKeyboardTest, EscapeAndCtrlWCloseTheWindowAndCtrlQQuits)
{
    struct Case {
        const char* keys;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{"Escape", Qt::Key_Escape, Qt::NoModifier}, Case{"Ctrl+W", Qt::Key_W, Qt::ControlModifier}}) {
        SettingsWindow& w = open();
        // From a control inside a tab, as the user would be.
        w.select(SettingsTab::general);
        settle();
        w.tabButton(SettingsTab::general)->setFocus(Qt::TabFocusReason);
        press(w, Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        press(w, c.key, c.modifiers);
        EXPECT_TRUE(waitFor([&w] { return !w.isVisible(); })) << c.keys << " left the window open";
        EXPECT_FALSE(program->shell().isSettingsWindowOpen()) << c.keys;
    }

    // Ctrl+Q is the tray menu's Quit, in the window too: the program's loop ends with 0, not by
    // the bound's exit code.
    SettingsWindow& w = open();
    QTimer::singleShot(0, &w, [&w] { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace
} // namespace qb::app
