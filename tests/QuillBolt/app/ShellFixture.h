#pragma once
// The stores the shell reads (settings, writing configuration, application state) on virtual time,
// shell actions that record what they were asked, and the menu model rendered as lines of text.
#include "QuillBolt/stores/WritingConfigStoreFixture.h"

#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/MenuModel.h"
#include "QuillBolt/app/ShellActions.h"

#include <QStringList>

#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "[" << list.join(QStringLiteral(" | ")).toStdString() << "]";
}

namespace qb::app::testing {

struct RecordingShellActions final : ShellActions {
    bool onboarded = true;
    QStringList calls;

    bool canOpenSettings() const override { return onboarded; }
    void openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab) override
    {
        calls << QStringLiteral("openSettings(%1,%2)").arg(selectGeneral).arg(tab ? rawValue(*tab) : QStringLiteral("-"));
    }
    void schedulePauseResumeTimer(double seconds) override { calls << QStringLiteral("pause(%1)").arg(seconds); }
    void pauseUntilTomorrow() override { calls << QStringLiteral("pauseUntilTomorrow"); }
    void resumeFromPause() override { calls << QStringLiteral("resume"); }
    void showInTaskbar() override { calls << QStringLiteral("showInTaskbar"); }
    void showOnboardingPanel() override { calls << QStringLiteral("onboarding"); }
    void openAccessibilitySettings() override { calls << QStringLiteral("accessibilitySettings"); }
    void quit() override { calls << QStringLiteral("quit"); }
};

class ShellFixture : public WritingConfigStoreFixture {
protected:
    static constexpr double kNow = 1.7e9;

    ShellFixture() : state(loop.clock())
    {
        make();
        settings.setHasCompletedOnboarding(true);
        state.setAxPermissionGranted(true);
        state.setIsModelLoaded(true);
    }

    void frontmost(const QString& bundleID, const QString& name)
    {
        state.setCurrentBundleID(bundleID);
        state.setCurrentAppName(name);
    }

    // Every character is 7 points wide in this fixture's "menu font".
    static qreal textWidth(const QString& text) { return 7.0 * text.size(); }

    QList<MenuItem> menu(double now = kNow)
    {
        return buildMenuModel({state, settings, *store, actions, notifications, now, &ShellFixture::textWidth});
    }

    // One line per item: "---" for a separator, "[x] " / "[ ] " before a toggle, "(…)" around a
    // disabled item, " >" after a submenu title, "<symbol> " before a titled symbol.
    static QStringList lines(const QList<MenuItem>& items)
    {
        QStringList out;
        for (const MenuItem& item : items) {
            QString line;
            switch (item.kind) {
            case MenuItem::Kind::separator: out << QStringLiteral("---"); continue;
            case MenuItem::Kind::toggle: line = (item.checked ? "[x] " : "[ ] ") + item.title; break;
            case MenuItem::Kind::submenu: line = item.title + " >"; break;
            case MenuItem::Kind::action: line = item.title; break;
            }
            if (!item.symbol.isEmpty())
                line = "<" + item.symbol + "> " + line;
            if (!item.enabled)
                line = "(" + line + ")";
            out << line;
        }
        return out;
    }

    // The item whose title starts with `prefix` (submenus searched too); fails the test when absent.
    static const MenuItem& find(const QList<MenuItem>& items, const QString& prefix)
    {
        if (const MenuItem* found = findIn(items, prefix))
            return *found;
        ADD_FAILURE() << "no menu item starting with " << prefix.toStdString();
        static const MenuItem none;
        return none;
    }

    static const MenuItem* findIn(const QList<MenuItem>& items, const QString& prefix)
    {
        for (const MenuItem& item : items) {
            if (item.kind != MenuItem::Kind::separator && item.title.startsWith(prefix))
                return &item;
            if (const MenuItem* inner = findIn(item.children, prefix))
                return inner;
        }
        return nullptr;
    }

    AppState state;
    RecordingShellActions actions;
};

} // namespace qb::app::testing
