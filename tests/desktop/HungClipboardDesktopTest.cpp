// Tab in a field that takes the paste route while another application holds the clipboard and
// answers none of its requests (an application that stopped), with the engine as the program
// composes it on the private desktop. The clipboard cannot be borrowed whole, so the paste sends
// nothing: the text lands by typing, and the other application keeps its clipboard. Where typing
// cannot run either (the user typed on after the Tab), the Tab reaches the application. What
// landed is what the field application itself reports, in its own process.
#include "RecordedLog.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::FieldsApp;
using test::kModelWait;
using test::kWait;

const QString kField = QStringLiteral("single");
// The window class the Qt field application is started with, and the desktop entry that names it
// as an Electron application (whose fields take the paste route).
const QString kPasteClass = QStringLiteral("qbpastefields");
const QString kPasteEntry = QStringLiteral("com.github.electron.demo");


class HungClipboardDesktop : public test::EngineOnDesktop {
protected:
    HungClipboardDesktop()
    {
        ownProcessSeconds = kModelWait * 3;
        logSink = &qb::test::recordedlog::sink;
        homeIncludesHOME = false;
    }

    QString ask(const QString& line)
    {
        owner->writeLine(line);
        return owner->readLine(std::chrono::seconds(30)).value_or(QStringLiteral("<no answer>"));
    }

    // Types words as a user into the empty field until the offered suggestion is on screen.
    void typeUntilOffered(FieldsApp& app, const QString& offered)
    {
        offer->offered = offered;
        for (const QString& word : {QStringLiteral("Once upon"), QStringLiteral(" a time"), QStringLiteral(" there")}) {
            const QString before = app.text(kField).value_or(QString());
            s().typeAsUser(word);
            ASSERT_TRUE(s().waitFor([&] { return app.text(kField) == before + word; }, kWait))
                << "the field has " << app.text(kField).value_or(QStringLiteral("<no answer>")).toStdString();
            if (s().waitFor([&] {
                    return offeredShownForField(offered) && overlaysAtRest();
                }, kWait))
                return;
        }
        FAIL() << "the offered suggestion never showed: \"" << suggestion().toStdString() << "\"";
    }

    std::unique_ptr<DesktopProcess> owner;
};

TEST_F(HungClipboardDesktop, TabTypesTheTextWhenTheClipboardCannotBeBorrowedAndReachesTheFieldWhenNothingCanRun)
{
    if (ranElsewhere)
        return;
    // The workspace names the application by this entry from the start.
    const QString entries = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(entries));
    QFile entry(entries + QLatin1Char('/') + kPasteEntry + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Demo\nExec=true\nStartupWMClass=%1\n").arg(kPasteClass).toUtf8());
    entry.close();
    ASSERT_NO_FATAL_FAILURE(compose({.learning = false, .offering = true}));

    QString error;
    owner = DesktopProcess::start({QStringLiteral(QB_CLIPBOARD_OWNER_PROBE)}, {}, true, -1, &error);
    ASSERT_TRUE(owner) << error.toStdString();
    ASSERT_EQ(owner->readLine(std::chrono::seconds(20)), QStringLiteral("ready"));
    ASSERT_EQ(ask(QStringLiteral("own text 2000 hung")), QStringLiteral("ok"));

    auto app = s().startApp(QStringLiteral("qt"), {}, {QStringLiteral("RESOURCE_NAME=") + kPasteClass});
    ASSERT_TRUE(app) << s().error().toStdString();

    struct Case {
        const char* name;
        bool userTypesOn; // a key after the Tab, while the clipboard is still being read
    };
    for (const Case c : {Case{"typed instead", false}, Case{"nothing can run", true}}) {
        SCOPED_TRACE(c.name);
        offer->offered.reset();
        ASSERT_TRUE(app->setText(kField, QString()));
        ASSERT_TRUE(app->focus(kField));
        ASSERT_TRUE(s().waitFor([&] {
            auto* ax = engine().accessibilityService();
            return ax && ax->observedPid() == app->pid() && ax->hasCurrentTextField() && engine().controller().lastBundleID() == kPasteEntry;
        }, kWait)) << "the engine never watched the field as one of " << kPasteEntry.toStdString();
        const QString offered = QStringLiteral(" lived a fox");
        ASSERT_NO_FATAL_FAILURE(typeUntilOffered(*app, offered));
        const QString typed = *app->text(kField);
        const int tabs = app->presses(XK_Tab).value_or(-1);
        const int started = qb::test::recordedlog::count(QStringLiteral("[INSERT] insertText called"));
        const int unread = qb::test::recordedlog::count(QStringLiteral("[INSERT] Clipboard paste not used: the user's clipboard could not be read whole"));
        const std::size_t accepts = usage.size();

        s().pressKeyAsUser(XK_Tab);
        if (c.userTypesOn) {
            ASSERT_TRUE(s().waitFor([&] { return qb::test::recordedlog::count(QStringLiteral("[INSERT] insertText called")) > started; }, kWait))
                << "the Tab started no insertion";
            s().typeAsUser(QStringLiteral("x"));
            // The press comes back to the application once: the field's next widget takes the focus.
            EXPECT_TRUE(s().waitFor([&] { return app->presses(XK_Tab) == tabs + 1; }, kWait)) << "the Tab never reached the application";
            EXPECT_FALSE(s().waitFor([&] { return app->presses(XK_Tab) > tabs + 1; }, 1)) << "the Tab reached it twice";
            EXPECT_EQ(app->text(kField), typed + QStringLiteral("x")) << "the suggestion landed as well";
            EXPECT_EQ(usage.size(), accepts) << "an accept was recorded for text that did not land";
        } else {
            EXPECT_TRUE(s().waitFor([&] { return app->text(kField) == typed + offered; }, kWait))
                << "the field has " << app->text(kField).value_or(QStringLiteral("<no answer>")).toStdString();
            ASSERT_TRUE(s().waitFor([&] { return usage.size() > accepts; }, kWait)) << "the accept was not recorded";
            EXPECT_EQ(usage.back().kind, core::UsageEventKind::fullAccept);
            EXPECT_EQ(usage.back().text, offered);
            EXPECT_EQ(app->presses(XK_Tab), tabs) << "the Tab reached the application as well";
            EXPECT_EQ(qb::test::recordedlog::count(QStringLiteral("[INSERT] Clipboard paste not used: the user's clipboard could not be read whole")), unread + 1)
                << "the paste route was not the one declined";
        }
        EXPECT_EQ(qb::test::recordedlog::count(QStringLiteral("Paste command sent")), 0);
        EXPECT_EQ(ask(QStringLiteral("owner")), QStringLiteral("yes")) << "the clipboard was taken from its owner";
    }
    owner->stop();
}

} // namespace
} // namespace qb::app
