// The user's clipboard after an accept through the paste route, on the private desktop: another
// application owns CLIPBOARD (the owner probe beside this file) with plain text, HTML or an image,
// the production inserter pastes a suggestion into a Qt field over the real X11 pasteboard, and
// afterwards the clipboard offers the same targets with the same bytes, whatever their size.
#include <gtest/gtest.h>

#include "RecordedLog.h"
#include "tools/desktopsession/DesktopSession.h"
#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "AutoCompleteCore/accessibility/TextInserter.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"
#include "Platform/EventTap.h"
#include "Platform/linux/X11ClipboardKeeper.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11Pasteboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include <unistd.h>

using namespace qb::platform;
using qb::core::InsertionOutcome;
using qb::core::TextInserter;
using qb::core::TypedInsertion;
using qb::test::DesktopProcess;
using qb::test::DesktopSession;
using qb::test::FieldsApp;

namespace {

// The insertion profile of this bundle identifier pastes through the clipboard.
const QString kPasteBundle = QStringLiteral("com.github.electron.demo");


// What the descriptors of process `pid` refer to ("socket:[123]", "/dev/null", ...).
QStringList descriptorsOf(qint64 pid)
{
    QStringList out;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
        out << QFileInfo(fds.filePath(fd)).symLinkTarget().section(QLatin1Char('/'), -1);
    return out;
}

class ClipboardRestoreDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        qb::test::recordedlog::clear();
        qb::base::Logger::setSinkForTesting(&qb::test::recordedlog::sink);
        keys = X11KeySynthesis::open(std::make_shared<X11SyntheticKeyLedger>());
        ASSERT_TRUE(keys);
        pasteboard = X11Pasteboard::open();
        ASSERT_TRUE(pasteboard);
        typed = std::make_unique<TypedInsertion>(*keys, qb::base::Clock::system(), TypedInsertion::Settings{});
        inserter = std::make_unique<TextInserter>(s().accessibility(), *pasteboard, *keys, *typed, s().loop());
        QString error;
        owner = DesktopProcess::start({QStringLiteral(QB_CLIPBOARD_OWNER_PROBE)}, {}, true, -1, &error);
        ASSERT_TRUE(owner) << error.toStdString();
        ASSERT_EQ(owner->readLine(std::chrono::seconds(20)), QStringLiteral("ready"));
    }
    void TearDown() override
    {
        inserter.reset();
        if (typed)
            typed->drain();
        if (owner)
            owner->stop();
        qb::base::Logger::setSinkForTesting(nullptr);
    }
    static DesktopSession& s() { return DesktopSession::shared(); }

    QString ask(const QString& line)
    {
        owner->writeLine(line);
        return owner->readLine(std::chrono::seconds(30)).value_or(QStringLiteral("<no answer>"));
    }

    // The user copies in the other application; the pasteboard has seen the new owner.
    void userCopies(const QString& what)
    {
        const qint64 before = pasteboard->changeCount();
        ASSERT_EQ(ask(QStringLiteral("own ") + what), QStringLiteral("ok"));
        ASSERT_TRUE(s().waitFor([&] { return pasteboard->changeCount() != before; }));
    }

    // Accepts `text` into the Qt application's field through the paste route and (with
    // `awaitRestore`) waits for the restore to have run; with `lands` false, the accept must fail
    // and leave the field as it was.
    void acceptByPaste(const QString& text, bool lands = true, bool awaitRestore = true)
    {
        FieldsApp& app = s().qtApp();
        const QString before = QStringLiteral("Start ");
        ASSERT_TRUE(app.focus(QStringLiteral("single")) && app.setText(QStringLiteral("single"), before)
                    && app.setCursor(QStringLiteral("single"), int(before.size())));
        Accessibility& ax = s().accessibility();
        std::optional<AccessibilityElement> field;
        ASSERT_TRUE(s().waitFor([&] {
            const auto f = ax.attributeValue(ax.applicationElement(app.pid()), QStringLiteral("AXFocusedUIElement"));
            field = f ? f->toElement() : std::nullopt;
            if (!field)
                return false;
            const auto value = ax.attributeValue(*field, QStringLiteral("AXValue"));
            return value && value->toString() == before;
        }));
        // Keys go only to the process whose window the window manager has made active.
        ASSERT_TRUE(s().waitFor([&] {
            SynthesizedKeyEvent probe;
            probe.keyCode = keycode::shift;
            return keys->postToPid(app.pid(), probe) && (probe.keyDown = false, keys->postToPid(app.pid(), probe));
        }));
        auto outcome = std::make_shared<std::optional<InsertionOutcome>>();
        (void)inserter->insertText(text, *field, app.pid(), kPasteBundle, QStringLiteral("Fields"), QStringLiteral("AXTextField"),
                                   std::nullopt, {}, [outcome](const InsertionOutcome& o) { *outcome = o; });
        ASSERT_TRUE(s().waitFor([&] { return outcome->has_value(); }, 30));
        EXPECT_EQ(outcome->value().success, lands);
        EXPECT_EQ(app.text(QStringLiteral("single")), lands ? before + text : before);
        if (awaitRestore) {
            ASSERT_TRUE(s().waitFor([&] { return !inserter->hasPendingRestore(); }, 10));
        }
    }

    std::unique_ptr<X11KeySynthesis> keys;
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<TypedInsertion> typed;
    std::unique_ptr<TextInserter> inserter;
    std::unique_ptr<DesktopProcess> owner;
};

// Text, HTML as a browser copies it, and an image, from small to larger than one X request carries
// (incremental transfers both ways): after the accept the clipboard is the user's, target for
// target and byte for byte, and the inserter says it was restored.
TEST_F(ClipboardRestoreDesktop, EveryTargetOfEverySizeComesBackAfterAPasteAccept)
{
    for (const char* kind : {"text", "html", "image"}) {
        for (int size : {2'000, 100'000, 2'000'000}) {
            const QString what = QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(size);
            SCOPED_TRACE(what.toStdString());
            userCopies(what);
            acceptByPaste(QStringLiteral("pasted \u2014 ok"));
            EXPECT_EQ(ask(QStringLiteral("check ") + what).toStdString(), "same");
            // The log is written on a thread of its own.
            EXPECT_TRUE(s().waitFor([] { return qb::test::recordedlog::lines(QStringLiteral("[INSERT] Clipboard restored (1 items)")).size() == 1; }, 5));
            EXPECT_EQ(qb::test::recordedlog::lines(QStringLiteral("could not be restored exactly")), QStringList());
            qb::test::recordedlog::clear();
        }
    }
}

// The engine stops right after a paste accept, before the restore's delay is over, and the desktop
// that owns the pasteboard goes with it (the program quitting): the user's clipboard is back before
// the pasteboard goes, and nothing the inserter left on the loop reaches the pasteboard after it
// went (the process would crash there).
TEST_F(ClipboardRestoreDesktop, TheClipboardComesBackWhenTheEngineStopsRightAfterAPaste)
{
    userCopies(QStringLiteral("text 2000"));
    acceptByPaste(QStringLiteral("pasted"), true, false);
    ASSERT_TRUE(inserter->hasPendingRestore()) << "the restore ran before the inserter could go";
    inserter.reset();
    EXPECT_EQ(ask(QStringLiteral("check text 2000")).toStdString(), "same");
    pasteboard.reset();
    s().waitFor([] { return false; }, 3 * TextInserter::matchStylePasteRestoreDelay);
}

// No clipboard manager runs. The user copies, accepts through the paste route, and quits (the
// inserter and the pasteboard go, as when the program ends): the user's copy is still on the
// clipboard, target for target, for any application, large data included. A keeper process holds
// it, with nothing of the program but its own connection (a descriptor the program left open is not
// passed on), and ends once the user copies something else.
TEST_F(ClipboardRestoreDesktop, TheUsersClipboardOutlivesTheProgramWithoutAClipboardManager)
{
    int leftOpen[2];
    ASSERT_EQ(::pipe(leftOpen), 0); // without close-on-exec, as a library might leave one
    const QString leftOpenName = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(leftOpen[0])).symLinkTarget().section(QLatin1Char('/'), -1);
    for (const char* what : {"text 2000", "all 2000000"}) {
        SCOPED_TRACE(what);
        qb::test::recordedlog::clear();
        if (!pasteboard) {
            pasteboard = X11Pasteboard::open();
            ASSERT_TRUE(pasteboard);
            inserter = std::make_unique<TextInserter>(s().accessibility(), *pasteboard, *keys, *typed, s().loop());
        }
        userCopies(QLatin1String(what));
        acceptByPaste(QStringLiteral("pasted \u2014 ok"));
        inserter.reset();
        pasteboard.reset(); // the program quits
        EXPECT_EQ(ask(QStringLiteral("check ") + QLatin1String(what)).toStdString(), "same");
        const qint64 keeper = qb::test::recordedlog::clipboardKeeper();
        ASSERT_GT(keeper, 0) << qb::test::recordedlog::lines(QStringLiteral("[CLIPBOARD]")).join(QLatin1Char('\n')).toStdString();
        const QStringList descriptors = descriptorsOf(keeper);
        EXPECT_FALSE(descriptors.contains(leftOpenName)) << descriptors.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(descriptors.filter(QStringLiteral("pipe:")), QStringList()) << descriptors.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(descriptors.filter(QStringLiteral("socket:")).size(), 1) << descriptors.join(QLatin1Char(' ')).toStdString();

        // The user copies something else: the keeper is done.
        ASSERT_EQ(ask(QStringLiteral("own text 100")), QStringLiteral("ok"));
        EXPECT_TRUE(s().waitFor([&] { return !qb::test::recordedlog::processRunning(keeper); }, 30)) << "the keeper still runs";
        EXPECT_EQ(ask(QStringLiteral("check text 100")).toStdString(), "same");
    }
    ::close(leftOpen[0]);
    ::close(leftOpen[1]);
}

// The keeper claims only what nobody replaced: handed contents with the time of a claim the user's
// later copy superseded, it does not take the clipboard, and the copy stays.
TEST_F(ClipboardRestoreDesktop, TheKeeperNeverTakesTheClipboardFromALaterCopy)
{
    userCopies(QStringLiteral("text 2000"));
    KeptClipboard kept;
    kept.display = qgetenv("DISPLAY");
    kept.claimTime = 1; // long before the copy
    kept.contents.offered = {"TARGETS", "UTF8_STRING"};
    kept.contents.data = {{"UTF8_STRING", "UTF8_STRING", 8, "older"}};
    const KeeperStart started = startClipboardKeeper(kept, std::chrono::seconds(30));
    EXPECT_FALSE(started.holding);
    EXPECT_TRUE(started.problem.contains(QStringLiteral("another client owns the clipboard"))) << started.problem.toStdString();
    EXPECT_EQ(ask(QStringLiteral("owner")), QStringLiteral("yes"));
    EXPECT_EQ(ask(QStringLiteral("check text 2000")).toStdString(), "same");
}

// A clipboard the paste route cannot read whole is never replaced: an owner that offers an image it
// then refuses to hand over, one that answers nothing, and one that hands its image over only after
// 2.5 s. The accept does not paste: the text is typed instead and lands, the other application
// still owns its clipboard, and what it offers is intact.
TEST_F(ClipboardRestoreDesktop, AClipboardThatCannotBeReadWholeIsNeverReplaced)
{
    struct Case {
        const char* owns;
        const char* unread;
        const char* check; // what a reader then finds intact; none where the owner answers nothing
    };
    const Case cases[] = {
        {"text 2000 hostile", "image/png", nullptr},
        {"text 2000 hung", "TARGETS", nullptr},
        {"all 2000 late", "image/png", "all 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owns);
        qb::test::recordedlog::clear();
        userCopies(QString::fromLatin1(c.owns));
        acceptByPaste(QStringLiteral("typed"));
        const QStringList refused = qb::test::recordedlog::lines(QStringLiteral("[INSERT] Clipboard paste not used: the user's clipboard could not be read whole"));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused.front().contains(QLatin1String(c.unread))) << refused.front().toStdString();
        EXPECT_EQ(qb::test::recordedlog::lines(QStringLiteral("Paste command sent")), QStringList());
        EXPECT_EQ(qb::test::recordedlog::lines(QStringLiteral("typing the text instead")).size(), 1);
        EXPECT_EQ(ask(QStringLiteral("owner")), QStringLiteral("yes")) << "the clipboard was taken from its owner";
        if (c.check) {
            EXPECT_EQ(ask(QStringLiteral("check ") + QLatin1String(c.check)).toStdString(), "same");
        }
    }
}

// An owner slow to hand over a 2 MB image with HTML and text, as a busy image editor is: the
// program's main loop keeps turning while the paste route reads the clipboard (the read runs off
// the main thread), and afterwards the clipboard offers the same targets with the same bytes.
TEST_F(ClipboardRestoreDesktop, MainLoopKeepsTurningWhileASlowOwnerHandsOverItsClipboard)
{
    using SteadyClock = std::chrono::steady_clock;
    std::vector<SteadyClock::time_point> ticks;
    auto ticker = s().loop().every(0.01, [&] { ticks.push_back(SteadyClock::now()); });
    userCopies(QStringLiteral("all 2000000 slow"));
    ASSERT_EQ(ask(QStringLiteral("span")), QStringLiteral("none")); // nothing read from it yet
    acceptByPaste(QStringLiteral("pasted \u2014 ok"));
    ticker.cancel();
    // When the owner was handing its data over, as it measured it.
    const QStringList span = ask(QStringLiteral("span")).split(QLatin1Char(' '));
    ASSERT_EQ(span.size(), 2) << span.join(QLatin1Char(' ')).toStdString();
    const SteadyClock::time_point first{std::chrono::nanoseconds(span[0].toLongLong())};
    const SteadyClock::time_point last{std::chrono::nanoseconds(span[1].toLongLong())};
    const auto during = std::count_if(ticks.begin(), ticks.end(), [&](auto t) { return t > first && t < last; });
    EXPECT_GT(during, 0) << "the main loop stood still for the whole read";
    EXPECT_EQ(ask(QStringLiteral("check all 2000000")).toStdString(), "same");
    EXPECT_TRUE(s().waitFor([] { return qb::test::recordedlog::lines(QStringLiteral("[INSERT] Clipboard restored (1 items)")).size() == 1; }, 5));
    SteadyClock::duration longest{};
    for (std::size_t i = 1; i < ticks.size(); ++i)
        longest = std::max(longest, ticks[i] - ticks[i - 1]);
    std::printf("[ INFO     ] owner handed data over for %.0f ms; %ld main-loop ticks meanwhile; longest gap %.1f ms\n",
                std::chrono::duration<double, std::milli>(last - first).count(), long(during),
                std::chrono::duration<double, std::milli>(longest).count());
}

// The prompt's clipboard context reads the text and nothing else: an image the user copied is never
// pulled across (the read runs on the main thread, and a 2 MB image from a slow owner would hold it
// for seconds), while text copied beside HTML and an image is offered as before.
TEST_F(ClipboardRestoreDesktop, TheClipboardContextReadsOnlyTheText)
{
    qb::core::ClipboardContextService context(*pasteboard);
    userCopies(QStringLiteral("image 2000000 slow"));
    EXPECT_FALSE(context.currentText(false).has_value());
    EXPECT_EQ(ask(QStringLiteral("span")), QStringLiteral("none")) << "the image was read";

    userCopies(QStringLiteral("all 200000"));
    const auto text = context.currentText(false);
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->isEmpty());
    const auto items = pasteboard->textItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items.front().string().has_value());
    EXPECT_TRUE(items.front().unreadTypes.contains(QStringLiteral("image/png")));
    EXPECT_TRUE(items.front().unreadTypes.contains(QStringLiteral("text/html")));
    // The restore's own read still takes every target.
    EXPECT_TRUE(pasteboard->items().front().data(QStringLiteral("image/png")).has_value());
}

} // namespace
