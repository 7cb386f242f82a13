// Who owns the user's clipboard, on the private desktop: the X11 pasteboard writes or gives up only
// what it still holds (a copy the user makes after the program last looked is never replaced or
// left without an owner), contents it gives back to the user outlive the program through the
// session's clipboard manager, and reading the clipboard for the prompt never holds the main loop.
// The other applications are the owner probe beside this file, in processes of their own: one
// copies and checks what the clipboard offers, one stands in for the clipboard manager.
#include <gtest/gtest.h>

#include "tools/desktopsession/DesktopSession.h"
#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "Platform/linux/X11Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace qb::platform;
using qb::core::ClipboardContextService;
using qb::test::DesktopProcess;
using qb::test::DesktopSession;

namespace {

// A pasteboard left as a program that ends leaves it; reachable, so the leak check does not count it.
X11Pasteboard* volatile g_abandonedPasteboard = nullptr;

class ClipboardOwnershipDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ClipboardContextService::isDisabled = false;
        pasteboard = X11Pasteboard::open();
        ASSERT_TRUE(pasteboard);
        owner = startProbe();
        ASSERT_TRUE(owner);
    }
    void TearDown() override
    {
        pasteboard.reset();
        for (auto* p : {&owner, &manager})
            if (*p)
                (*p)->stop();
    }
    static DesktopSession& s() { return DesktopSession::shared(); }

    static std::unique_ptr<DesktopProcess> startProbe()
    {
        QString error;
        auto probe = DesktopProcess::start({QStringLiteral(QB_CLIPBOARD_OWNER_PROBE)}, {}, true, -1, &error);
        EXPECT_TRUE(probe) << error.toStdString();
        if (probe && probe->readLine(std::chrono::seconds(20)) != QStringLiteral("ready"))
            probe.reset();
        return probe;
    }
    static QString ask(DesktopProcess& probe, const QString& line)
    {
        probe.writeLine(line);
        return probe.readLine(std::chrono::seconds(30)).value_or(QStringLiteral("<no answer>"));
    }

    // The user copies in the other application, and the program looks (the count it decides on).
    void userCopies(const QString& what)
    {
        const qint64 before = pasteboard->look();
        ASSERT_EQ(ask(*owner, QStringLiteral("own ") + what), QStringLiteral("ok"));
        ASSERT_TRUE(s().waitFor([&] { return pasteboard->look() != before; }));
    }

    // The program reads the user's copy of `size` bytes of text, then looks. A read that shows this
    // very copy was answered after it, so the copy's notice, and every one before it, is in by
    // then; the count merely moving may be the late notice of an earlier copy, and a look taken on
    // it would miss this one.
    std::vector<PasteboardItem> programReadsTheCopy(int size)
    {
        std::vector<PasteboardItem> items;
        const auto isTheCopy = [&] {
            if (items.size() != 1u)
                return false;
            // The text is cut at the start of a character at most 3 bytes short of `size`.
            const qsizetype bytes = items.front().string().value_or(QString()).toUtf8().size();
            return bytes <= size && bytes > size - 4;
        };
        if (!s().waitFor([&] {
                items = pasteboard->items();
                return isTheCopy();
            })) {
            ADD_FAILURE() << "the program never read the copy";
            return {};
        }
        (void)pasteboard->look();
        return items;
    }

    // A clear and a write as the paste route makes them, blocking or answered on the loop.
    struct Written {
        qint64 cleared = -1;
        bool written = false;
    };
    Written clearAndWrite(bool async, const std::vector<PasteboardItem>& items)
    {
        Written out;
        if (!async) {
            out.cleared = pasteboard->clearContents();
            out.written = pasteboard->writeItems(items);
            return out;
        }
        bool done = false;
        pasteboard->clearContentsAsync(s().loop(), [&](qint64 count) {
            out.cleared = count;
            pasteboard->writeItemsAsync(s().loop(), items, [&](bool written) {
                out.written = written;
                done = true;
            });
        });
        EXPECT_TRUE(s().waitFor([&] { return done; }, 30));
        return out;
    }

    const std::vector<PasteboardItem> ownPaste{ClipboardContextService::makeOwnPasteItem(QStringLiteral("pasted \u2014 ok"))};
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<DesktopProcess> owner;
    std::unique_ptr<DesktopProcess> manager;
};

// The user copies after the program last looked at the clipboard, whether the program holds it
// (its paste is on it) or another application does, and before the program's clear and write
// reach the selection: both are refused, the clear answers a count that no longer matches (so a
// caller comparing them never takes the copy for its own), and the copy stays, target for target.
TEST_F(ClipboardOwnershipDesktop, ACopyMadeAfterTheLastLookIsNeverReplaced)
{
    int size = 2000;
    for (const bool async : {false, true}) {
        for (const bool programOwns : {false, true}) {
            SCOPED_TRACE(std::string(async ? "asynchronous" : "blocking") + (programOwns ? ", program owns" : ", other owns"));
            size += 100;
            userCopies(QStringLiteral("text %1").arg(size));
            ASSERT_EQ(programReadsTheCopy(size).size(), 1u);
            if (programOwns) {
                const Written borrowed = clearAndWrite(async, ownPaste);
                ASSERT_TRUE(borrowed.written);
                ASSERT_EQ(borrowed.cleared, pasteboard->changeCount());
            }
            const qint64 seen = pasteboard->look();
            // The copy lands at the server before the clear; the program does not look again.
            ASSERT_EQ(ask(*owner, QStringLiteral("own html 3000")), QStringLiteral("ok"));
            const Written w = clearAndWrite(async, ownPaste);
            EXPECT_EQ(w.cleared, seen);
            EXPECT_NE(w.cleared, pasteboard->changeCount());
            EXPECT_FALSE(w.written);
            EXPECT_EQ(ask(*owner, QStringLiteral("check html 3000")).toStdString(), "same");
        }
    }
}

// The user copies at any moment while the program borrows the clipboard and gives it back. The
// copy was made after the program's last look: its application claims with the time of the key
// the user pressed, as applications do, after the program's paste went onto the clipboard. Whenever
// that claim lands (before the program's clear, between the clear and the write, after the write,
// or only once the give-back is complete, as from a busy application) the clipboard ends up
// holding the copy, never the program's contents and never nothing.
TEST_F(ClipboardOwnershipDesktop, ACopyRacingTheProgramsWriteEndsOnTheClipboard)
{
    for (const bool afterGiveBack : {false, true}) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(std::string(afterGiveBack ? "claim lands after the give-back, round " : "racing, round ")
                         + std::to_string(round));
            // Each round's copy differs from the last, so the program's read tells them apart.
            const int size = 2000 + 100 * round;
            userCopies(QStringLiteral("text %1").arg(size));
            const std::vector<PasteboardItem> items = programReadsTheCopy(size);
            ASSERT_EQ(items.size(), 1u);
            ASSERT_TRUE(clearAndWrite(true, ownPaste).written);
            (void)pasteboard->look();
            // The user presses the copy key now; the application claims with that key's time.
            ASSERT_EQ(ask(*owner, QStringLiteral("stamp")), QStringLiteral("ok"));
            if (afterGiveBack) {
                ASSERT_TRUE(clearAndWrite(true, items).written);
                EXPECT_EQ(ask(*owner, QStringLiteral("own html 3000 key")), QStringLiteral("ok"));
            } else {
                // The copy and the give-back start together.
                owner->writeLine(QStringLiteral("own html 3000 key"));
                (void)clearAndWrite(true, items);
                EXPECT_EQ(owner->readLine(std::chrono::seconds(30)), QStringLiteral("ok"));
            }
            EXPECT_EQ(ask(*owner, QStringLiteral("check html 3000")).toStdString(), "same");
        }
    }
}

// Contents the program gives back to the user after a paste are handed to the session's clipboard
// manager, at once where one runs (so even a crash loses nothing) and otherwise when the program
// quits; the paste itself (marked transient) is never handed over. After the program is gone a
// separate application reads the same targets and bytes.
TEST_F(ClipboardOwnershipDesktop, ContentsGivenBackOutliveTheProgramThroughTheClipboardManager)
{
    for (const bool managerFirst : {true, false}) {
        SCOPED_TRACE(managerFirst ? "manager runs during the accept" : "manager starts before the quit");
        if (!pasteboard)
            pasteboard = X11Pasteboard::open();
        ASSERT_TRUE(pasteboard);
        manager = startProbe();
        ASSERT_TRUE(manager);
        if (managerFirst) {
            ASSERT_EQ(ask(*manager, QStringLiteral("manage")), QStringLiteral("ok"));
        }
        userCopies(QStringLiteral("html 200000"));
        // The paste route: the user's clipboard read whole, the paste written, the clipboard given back.
        const auto items = pasteboard->items();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_TRUE(clearAndWrite(true, ownPaste).written);
        (void)pasteboard->look();
        ASSERT_TRUE(clearAndWrite(true, items).written);
        if (managerFirst) {
            EXPECT_TRUE(s().waitFor([&] { return ask(*manager, QStringLiteral("saves")) == QStringLiteral("saves 1"); }, 10));
        } else {
            EXPECT_EQ(ask(*manager, QStringLiteral("saves")), QStringLiteral("saves 0"));
            ASSERT_EQ(ask(*manager, QStringLiteral("manage")), QStringLiteral("ok"));
        }
        pasteboard.reset(); // the program quits
        EXPECT_EQ(ask(*manager, QStringLiteral("saves")), QStringLiteral("saves 1"));
        EXPECT_EQ(ask(*owner, QStringLiteral("check html 200000")).toStdString(), "same");
        manager->stop();
        manager.reset();
    }
}

// A clipboard manager slow to answer a save (it reads the clipboard meanwhile, slowly) holds up
// none of the program's later clipboard calls: the next accept's capture of the clipboard completes
// while the save the last give-back asked for is still pending, and the manager, answering after
// it, still finds what it was asked to save.
TEST_F(ClipboardOwnershipDesktop, AClipboardManagerSlowToAnswerHoldsUpNoLaterCall)
{
    manager = startProbe();
    ASSERT_TRUE(manager);
    ASSERT_EQ(ask(*manager, QStringLiteral("manage hold")), QStringLiteral("ok"));
    userCopies(QStringLiteral("text 2000"));
    const auto items = pasteboard->items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(clearAndWrite(true, ownPaste).written);
    (void)pasteboard->look();
    ASSERT_TRUE(clearAndWrite(true, items).written);
    ASSERT_TRUE(s().waitFor([&] { return ask(*manager, QStringLiteral("asked")) == QStringLiteral("asked 1"); }, 10));

    const auto captured = pasteboard->items();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured.front().string(), items.front().string());
    EXPECT_EQ(ask(*manager, QStringLiteral("pending")), QStringLiteral("yes")) << "the capture waited for the save to end";

    EXPECT_EQ(ask(*manager, QStringLiteral("answer")), QStringLiteral("ok"));
    EXPECT_EQ(ask(*manager, QStringLiteral("saves")), QStringLiteral("saves 1"));
    pasteboard.reset();
    EXPECT_EQ(ask(*owner, QStringLiteral("check text 2000")).toStdString(), "same");
}

// A clipboard manager that takes the request to save and never answers is asked once in the
// program's run: neither the give-backs after it nor the program's end ask it again (each would
// wait on it for nothing). The program then ends without a manager that took the clipboard, and the
// user's copy is still there for another application.
TEST_F(ClipboardOwnershipDesktop, AClipboardManagerThatNeverAnswersIsAskedOnce)
{
    manager = startProbe();
    ASSERT_TRUE(manager);
    ASSERT_EQ(ask(*manager, QStringLiteral("manage silent")), QStringLiteral("ok"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        userCopies(QStringLiteral("text 2000"));
        const auto items = pasteboard->items();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_TRUE(clearAndWrite(true, ownPaste).written);
        (void)pasteboard->look();
        ASSERT_TRUE(clearAndWrite(true, items).written);
        if (round == 0) {
            ASSERT_TRUE(s().waitFor([&] { return ask(*manager, QStringLiteral("asked")) == QStringLiteral("asked 1"); }, 10));
            // The program gives up on it.
            ASSERT_TRUE(s().waitFor([&] { return ask(*manager, QStringLiteral("pending")) == QStringLiteral("no"); }, 30));
        }
    }
    pasteboard.reset(); // the program quits
    EXPECT_EQ(ask(*manager, QStringLiteral("asked")), QStringLiteral("asked 1"));
    EXPECT_EQ(ask(*owner, QStringLiteral("check text 2000")).toStdString(), "same");
}

// The program's connection to the display is cut while it holds the clipboard it gave back to the
// user (the server closed it, as it does a client it kills): no owner is left, and the program's
// ending hands the contents to the keeper, so the user's copy is still on the clipboard.
TEST_F(ClipboardOwnershipDesktop, TheClipboardOutlivesTheLossOfTheProgramsConnection)
{
    userCopies(QStringLiteral("text 2000"));
    const auto items = pasteboard->items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(clearAndWrite(true, ownPaste).written);
    (void)pasteboard->look();
    ASSERT_TRUE(clearAndWrite(true, items).written);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window programs = XGetSelectionOwner(display, clipboard);
    ASSERT_NE(programs, Window(None));
    XKillClient(display, programs);
    XSync(display, False);
    EXPECT_EQ(XGetSelectionOwner(display, clipboard), Window(None));
    XCloseDisplay(display);

    X11Selection::keepAfterDisplayLoss();
    EXPECT_EQ(ask(*owner, QStringLiteral("check text 2000")).toStdString(), "same");
    // The pasteboard's thread stopped for good with its connection, as in a program that ends
    // now: it is not taken apart.
    g_abandonedPasteboard = pasteboard.release();
}

// An owner slow to hand over a large text: the prompt's clipboard read goes on where the
// pasteboard lives while the main loop keeps turning, and the text serves the requests after it.
TEST_F(ClipboardOwnershipDesktop, AContextReadOfASlowOwnerNeverHoldsTheMainLoop)
{
    using SteadyClock = std::chrono::steady_clock;
    ClipboardContextService context(*pasteboard);
    std::vector<SteadyClock::time_point> ticks;
    auto ticker = s().loop().every(0.01, [&] { ticks.push_back(SteadyClock::now()); });
    userCopies(QStringLiteral("text 2000000 slow"));
    ASSERT_EQ(ask(*owner, QStringLiteral("span")), QStringLiteral("none"));
    EXPECT_FALSE(context.availableText(false, s().loop()).has_value()) << "answered before the owner handed anything over";
    std::optional<QString> text;
    ASSERT_TRUE(s().waitFor([&] { return (text = context.availableText(false, s().loop())).has_value(); }, 30));
    ticker.cancel();
    EXPECT_TRUE(text->startsWith(QStringLiteral("Line: caf\u00e9"))) << text->toStdString();
    const QStringList span = ask(*owner, QStringLiteral("span")).split(QLatin1Char(' '));
    ASSERT_EQ(span.size(), 2) << span.join(QLatin1Char(' ')).toStdString();
    const SteadyClock::time_point first{std::chrono::nanoseconds(span[0].toLongLong())};
    const SteadyClock::time_point last{std::chrono::nanoseconds(span[1].toLongLong())};
    EXPECT_GT(std::count_if(ticks.begin(), ticks.end(), [&](auto t) { return t > first && t < last; }), 0)
        << "the main loop stood still for the whole read";
}

// Text copied in a window of this very process (the settings window is one): its owner is served
// by the main loop, which the read does not hold, so the text is read as context.
TEST_F(ClipboardOwnershipDesktop, TextCopiedInThisProcessesOwnWindowIsReadAsContext)
{
    ClipboardContextService context(*pasteboard);
    (void)s().qtApp(); // the session's toolkit is up on its display
    const qint64 before = pasteboard->changeCount();
    const QString copied = QStringLiteral("Quarterly figures for the board \u2014 draft");
    QGuiApplication::clipboard()->setText(copied);
    ASSERT_TRUE(s().waitFor([&] { return pasteboard->changeCount() != before; }));
    std::optional<QString> text;
    EXPECT_TRUE(s().waitFor([&] { return (text = context.availableText(false, s().loop())).has_value(); }, 10));
    EXPECT_EQ(text.value_or(QString()), copied);
}

} // namespace
