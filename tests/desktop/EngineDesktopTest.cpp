// The engine as the program composes it (engineFactoryOver the X11/AT-SPI2 backend
// chooseLinuxDesktop picks, as desktopEngineFactory does; the bundled model), end to end in real Qt and GTK applications on the private desktop: keys typed
// through XTest, ghost text in an X11 overlay window at the caret, Tab and Escape taken by the
// key grabs, ordinary keys untouched, and an application that stops answering.
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace qb::app {
namespace {

using test::DesktopSession;
using test::FieldsApp;

using test::kModelWait;
using test::kWait;
const QString kField = QStringLiteral("single");

// How often the engine held a request back until the next keystroke confirms the typed text
// (what it does where the field reads slowly, as on a busy machine). Counted from the log, which
// still goes to standard error.
std::atomic<int> g_heldForConfirmation{0};
// How often the log said the accessibility bus went away, and that it is back.
std::atomic<int> g_busGoneLines{0};
std::atomic<int> g_busBackLines{0};
// How often the engine classified a field as one that answers slowly.
std::atomic<int> g_slowFields{0};
// How often a request ended without a suggestion (nothing more comes before the next keystroke).
std::atomic<int> g_abstained{0};
void countingLogSink(const QByteArray& utf8)
{
    if (utf8.contains("pause-cadence surface (truth-") || utf8.contains("Held — pause-cadence reveal"))
        ++g_heldForConfirmation;
    if (utf8.contains("[SLOW-LATCH] field classified slow"))
        ++g_slowFields;
    if (utf8.contains("[LLM] Abstain"))
        ++g_abstained;
    if (utf8.contains("accessibility bus went away"))
        ++g_busGoneLines;
    if (utf8.contains("connected to the new accessibility bus"))
        ++g_busBackLines;
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

// Where an X window is on the root window, and whether it is mapped and viewable.
struct MappedWindow {
    bool viewable = false;
    QRect frame;
};

MappedWindow mappedWindow(const QString& display, unsigned long window)
{
    MappedWindow m;
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return m;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, Window(window), &a)) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child);
        m.viewable = a.map_state == IsViewable;
        m.frame = QRect(x, y, a.width, a.height);
    }
    XCloseDisplay(d);
    return m;
}

// The engine over the session's desktop, composed the way the program composes it. The settings
// and stores of the run live in a temporary folder, so nothing of the user's is read or written.
class EngineDesktop : public test::EngineOnDesktop {
protected:
    EngineDesktop()
    {
        ownProcessSeconds = kModelWait * 2;
        logSink = &countingLogSink;
        homeIncludesHOME = false;
    }

    // The program's engine with the bundled model, launched and loaded; the model answers.
    void compose() { test::EngineOnDesktop::compose({.learning = false, .offering = false}); }

    // Focuses the field and waits until the engine watches it.
    void focusField(FieldsApp& app)
    {
        ASSERT_TRUE(app.focus(kField));
        ASSERT_TRUE(s().waitFor([&] {
            auto* ax = engine().accessibilityService();
            return ax && ax->observedPid() == app.pid() && ax->hasCurrentTextField();
        }, kWait)) << "the engine never watched the field of pid " << app.pid();
    }

    // Types as a user and waits until the application has it.
    void typeInto(FieldsApp& app, const QString& typed)
    {
        const QString before = app.text(kField).value_or(QString());
        s().typeAsUser(typed);
        ASSERT_TRUE(s().waitFor([&] { return app.text(kField) == before + typed; }, kWait))
            << "the field has " << app.text(kField).value_or(QStringLiteral("<no answer>")).toStdString();
    }

    // A suggestion on screen with no request about to replace it (a debounce armed by the last
    // keys would bring the next one even after a dismissal).
    bool waitForGhostOr(const std::function<bool()>& giveUp)
    {
        const core::AppDelegate& c = engine().controller();
        const auto settled = [&] { return suggestionOnScreen() && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending(); };
        s().waitFor([&] { return settled() || giveUp(); }, kModelWait);
        return settled();
    }

    // Where the field reads slowly the engine trusts only text it has seen confirmed: with none,
    // and nothing under way that could bring it (a request, a probe of the field), it waits for the
    // next keystroke.
    bool waitsForTheNextKeystroke()
    {
        core::AppDelegate& c = engine().controller();
        return c.isPauseCadenceSurface(c.lastBundleID()) && !c.isDebounceArmed() && !c.isPauseCadenceReleaseArmed()
            && !c.textModel().hasPendingTruthProbe() && c.textModel().confidence() != core::TextModel::Confidence::confirmed;
    }

    // Types `words` one after another, as a user pausing after each, until a suggestion is on
    // screen. Where the engine holds its request for the next keystroke to confirm the typed text,
    // or its request ended without a suggestion (a word read as only begun, say), the next word is
    // that keystroke.
    // `pausedFor`, when given, gets how long the suggestion took from the user's pause (the last
    // word typed in the field) to the screen.
    bool typeUntilSuggestion(FieldsApp& app, const QStringList& words, double* pausedFor = nullptr)
    {
        const core::AppDelegate& c = engine().controller();
        for (const QString& word : words) {
            const int held = g_heldForConfirmation.load();
            const int abstained = g_abstained.load();
            typeInto(app, word);
            if (::testing::Test::HasFatalFailure())
                return false;
            QElapsedTimer paused;
            paused.start();
            // Waiting is only believed once it has lasted: the engine may not have had the keys yet.
            QElapsedTimer waiting;
            const auto heldBack = [&] {
                if (!waitsForTheNextKeystroke())
                    waiting.invalidate();
                else if (!waiting.isValid())
                    waiting.start();
                // A hold that reads the field again at the pause is not given up on: it may still
                // bring the suggestion without another key.
                return ((g_heldForConfirmation.load() > held || g_abstained.load() > abstained) && !c.isDebounceArmed()
                        && !c.isPauseCadenceReleaseArmed())
                    || (waiting.isValid() && waiting.elapsed() > 1500);
            };
            if (waitForGhostOr(heldBack)) {
                if (pausedFor)
                    *pausedFor = double(paused.elapsed()) / 1000;
                return true;
            }
        }
        return false;
    }

    // A Qt fields application started now gets a suggestion in its empty field.
    void suggestsInANewApplication(const char* when)
    {
        auto app = s().startApp(QStringLiteral("qt"));
        ASSERT_TRUE(app) << s().error().toStdString();
        ASSERT_TRUE(app->setText(kField, QString()));
        ASSERT_NO_FATAL_FAILURE(focusField(*app));
        EXPECT_TRUE(typeUntilSuggestion(*app, {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
            << "no suggestion " << when;
    }

    // A fields application of `kind` started now, its window up and its empty field focused as
    // it shows, nothing more done to it: the engine watches that field and suggests once the user
    // pauses. How long its own part of the wait takes (the watching, then the suggestion after the
    // pause) is reported for scripts/bench-desktop-latency, which holds it to its target on a quiet
    // machine.
    void suggestsInANewApplicationOnTheNewBus(const QString& kind, const char* when)
    {
        auto app = s().startApp(kind);
        ASSERT_TRUE(app) << s().error().toStdString();
        QElapsedTimer back;
        back.start();
        ASSERT_TRUE(s().waitFor([&] {
            auto* ax = engine().accessibilityService();
            return ax && ax->observedPid() == app->pid() && ax->hasCurrentTextField();
        }, kWait)) << "the engine never watched the field of the application started " << when;
        const double watchedAfter = double(back.elapsed()) / 1000;
        double pausedFor = 0;
        ASSERT_TRUE(typeUntilSuggestion(*app, {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")},
                                        &pausedFor))
            << "no suggestion " << when;
        std::printf("[ measured ] bus restart: the engine's share %.2f s (watched the field %.2f s after the application "
                    "was back, suggested %.2f s after the pause) %s\n",
                    watchedAfter + pausedFor, watchedAfter, pausedFor, when);
    }
};

class EngineDesktopScenario : public EngineDesktop, public ::testing::WithParamInterface<const char*> {
protected:
    FieldsApp& app() { return QLatin1String(GetParam()) == QLatin1String("qt") ? s().qtApp() : s().gtkApp(); }
};

TEST_P(EngineDesktopScenario, TypeSeeTheGhostAtTheCaretAcceptDismissAndTypeUntouched)
{
    if (ranElsewhere)
        return;
    FieldsApp& app = this->app();
    ASSERT_TRUE(app.setText(kField, QString()));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(focusField(app));

    // With no suggestion on screen nothing is grabbed: Escape reaches the application, once.
    const int escapes = app.presses(XK_Escape).value_or(-1);
    s().pressKeyAsUser(XK_Escape);
    EXPECT_TRUE(s().waitFor([&] { return app.presses(XK_Escape) == escapes + 1; }, kWait)) << "Escape never arrived";

    // Typing brings a ghost suggestion, drawn in an overlay window mapped at the caret.
    ASSERT_TRUE(typeUntilSuggestion(app, {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion for \"Once upon a time\"";
    const QString shown = suggestion();
    ASSERT_FALSE(shown.isEmpty());
    ASSERT_TRUE(ghostVisible()) << "the suggestion is in the bubble, not at the caret";
    EXPECT_TRUE(engine().controller().visibleSuggestionBundleID()) << "the engine does not count it as visible";
    // A caret read answers at once or, on a busy machine, after the engine's short wait gave up:
    // read until one answers.
    std::optional<std::pair<QRectF, core::CursorBoundsSource>> caret;
    ASSERT_TRUE(s().waitFor([&] { return (caret = engine().accessibilityService()->currentCursorBounds()).has_value(); }, kWait))
        << "no caret over AT-SPI";
    EXPECT_EQ(caret->second, core::CursorBoundsSource::boundsForRange);
    const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
    ASSERT_TRUE(panel);
    const MappedWindow mapped = mappedWindow(s().display(), panel->winId());
    EXPECT_TRUE(mapped.viewable) << "the overlay window is not mapped";
    // The panel spans the text area from the caret's top; the ghost starts at the caret's right edge.
    const double indent = engine().inlineOverlay().viewController()->ghostTextView()->currentFirstLineIndent;
    EXPECT_NEAR(mapped.frame.top(), caret->first.top(), 3);
    EXPECT_NEAR(mapped.frame.left() + indent, caret->first.right(), 3);
    // And where the toolkit itself draws its cursor.
    const QStringList own = app.command(QStringLiteral("caret ") + kField).value_or(QString()).split(u' ');
    ASSERT_EQ(own.size(), 5);
    EXPECT_NEAR(mapped.frame.left() + indent, own[1].toDouble(), 5);
    EXPECT_NEAR(mapped.frame.top() + caret->first.height() / 2, own[2].toDouble() + own[4].toDouble() / 2, 6);
    // The ghost's glyphs stand on the line the toolkit draws its text on: its baseline is the
    // cursor's top plus the font's ascent.
    const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
    const double ascent = QFontMetricsF(ghost->currentFont).ascent();
    EXPECT_NEAR(mapped.frame.top() + ghost->subpixelOrigin.y() + ghost->verticalOffset() + ghost->lineRect(0).top() + ascent,
                own[2].toDouble() + ascent, 2)
        << "the ghost is off the field's baseline";

    // Tab inserts exactly what the engine accepted (the suggestion as shown, revealed further
    // meanwhile), and the application never sees the Tab.
    const QString typed = *app.text(kField);
    const int tabs = app.presses(XK_Tab).value_or(-1);
    s().pressKeyAsUser(XK_Tab);
    ASSERT_TRUE(s().waitFor([&] { return !usage.empty(); }, kWait)) << "Tab accepted nothing";
    EXPECT_EQ(usage.front().kind, core::UsageEventKind::fullAccept);
    const QString accepted = usage.front().text;
    EXPECT_TRUE(accepted.startsWith(shown)) << accepted.toStdString() << " does not begin with " << shown.toStdString();
    EXPECT_TRUE(s().waitFor([&] { return app.text(kField) == typed + accepted; }, kWait))
        << "field: " << app.text(kField).value_or(QString()).toStdString() << " accepted: " << accepted.toStdString();
    const auto read = engine().accessibilityService()->currentTextFieldInfo();
    ASSERT_TRUE(read && read->textContent);
    EXPECT_EQ(*read->textContent, typed + accepted) << "over AT-SPI";
    EXPECT_EQ(app.presses(XK_Tab), tabs);

    // A second suggestion, dismissed with Escape: it goes (a later one for the same text may
    // come), the field keeps its text, and the application never sees the Escape.
    ASSERT_TRUE(typeUntilSuggestion(app, {QStringLiteral(" She"), QStringLiteral(" was"), QStringLiteral(" very")}))
        << "no second suggestion";
    const QString before = *app.text(kField);
    const auto shownBefore = engine().completionMetricsSummary()->completionsShown;
    s().pressKeyAsUser(XK_Escape);
    EXPECT_TRUE(s().waitFor([&] {
        return std::any_of(usage.begin(), usage.end(), [](const Usage& u) { return u.kind == core::UsageEventKind::explicitDismiss; });
    }, kWait)) << "Escape dismissed nothing";
    EXPECT_TRUE(s().waitFor([&] { return !suggestionOnScreen() || engine().completionMetricsSummary()->completionsShown > shownBefore; }, kWait))
        << "Escape left the suggestion on screen";
    EXPECT_EQ(app.text(kField), before);
    EXPECT_EQ(app.presses(XK_Escape), escapes + 1);

    // A key typed while no suggestion shows reaches the application untouched, exactly once. A
    // later suggestion for the same text goes with Escape too.
    for (int i = 0; i < 3 && !s().waitFor([&] { return !suggestionOnScreen(); }, kWait / 2); ++i)
        s().pressKeyAsUser(XK_Escape);
    ASSERT_FALSE(suggestionOnScreen());
    ASSERT_NO_FATAL_FAILURE(typeInto(app, QStringLiteral("s")));
    EXPECT_EQ(app.text(kField), before + QStringLiteral("s"));
}

INSTANTIATE_TEST_SUITE_P(Apps, EngineDesktopScenario, ::testing::Values("qt", "gtk"),
                         [](const auto& info) { return std::string(info.param); });

// An application that stops answering costs the engine one messaging timeout now and then, not
// one on every read: the main loop keeps turning while it is hung and focused, the engine's reads
// of it end with the timeout, and the next application is served as before.
TEST_F(EngineDesktop, AHungApplicationCostsTheMessagingTimeoutAndTheMainLoopKeepsRunning)
{
    if (ranElsewhere)
        return;
    auto hung = s().startApp(QStringLiteral("qt"));
    ASSERT_TRUE(hung) << s().error().toStdString();
    ASSERT_TRUE(s().gtkApp().setText(kField, QString()));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(focusField(*hung));
    ASSERT_NO_FATAL_FAILURE(typeInto(*hung, QStringLiteral("Once")));

    // A timer on the main loop measures how long the loop ever stands still.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed(), longestStall = 0, ticks = 0;
    base::Timer timer = s().loop().every(0.02, [&] {
        longestStall = std::max(longestStall, clock.elapsed() - last);
        last = clock.elapsed();
        ++ticks;
    });
    hung->sendWithoutAnswer(QStringLiteral("hang"));
    // Typing into it has the engine read it again and again, over several quiet periods.
    for (int i = 0; i < 4; ++i) {
        s().typeAsUser(QStringLiteral(" upon"));
        const qint64 until = ticks + 100;
        ASSERT_TRUE(s().waitFor([&] { return ticks >= until; }, kModelWait)) << "the main loop stopped";
    }
    EXPECT_EQ(engine().accessibilityService()->observedPid(), hung->pid()) << "the hung application was not focused";
    QElapsedTimer read;
    read.start();
    EXPECT_FALSE(engine().accessibilityService()->currentTextFieldInfo()) << "a hung application answered";
    const qint64 snapshotMs = read.elapsed();
    timer.cancel();
    // Bounds with room for a busy machine: at most one timeout per stall, where waiting on every
    // read would stand the loop still for several timeouts in a row, again and again.
    const double timeoutMs = core::AccessibilityService::messagingTimeout * 1000;
    EXPECT_LT(double(longestStall), timeoutMs + 1000) << "the main loop stood still for " << longestStall << " ms";
    EXPECT_LT(double(snapshotMs), timeoutMs + 1000) << "a snapshot of the hung field took " << snapshotMs << " ms";
    std::printf("[ measured ] hung application: longest main-loop stall %lld ms, snapshot %lld ms\n",
                static_cast<long long>(longestStall), static_cast<long long>(snapshotMs));

    // Another application is served again: its suggestion appears.
    FieldsApp& gtk = s().gtkApp();
    ASSERT_NO_FATAL_FAILURE(focusField(gtk));
    EXPECT_TRUE(typeUntilSuggestion(gtk, {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion in the next application";
    hung.reset();
}

// Focus moves from a field with a ghost to the window's other field, one the engine would suggest
// in but whose caret is no use for a ghost (a line over 100 points high): the ghost goes with the
// first field's focus, so Tab in the second field reaches it.
TEST_F(EngineDesktop, FocusMovesToTheOtherFieldTheGhostGoesAndTabReachesIt)
{
    if (ranElsewhere)
        return;
    FieldsApp& app = s().qtApp();
    const QString other = QStringLiteral("multi");
    const QString otherText = QStringLiteral("Schöne Grüße");
    ASSERT_TRUE(app.setText(kField, QString()));
    ASSERT_TRUE(app.setText(other, otherText));
    ASSERT_EQ(app.command(QStringLiteral("font multi 90")), QStringLiteral("ok"));
    struct RestoreFont {
        FieldsApp& app;
        ~RestoreFont() { app.command(QStringLiteral("font multi 13")); }
    } restoreFont{app};
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(focusField(app));
    ASSERT_TRUE(typeUntilSuggestion(app, {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion for \"Once upon a time\"";
    const QString first = *app.text(kField);

    ASSERT_TRUE(app.focus(other));
    std::optional<core::TextFieldInfo> info;
    ASSERT_TRUE(s().waitFor([&] {
        auto* ax = engine().accessibilityService();
        info = ax ? ax->currentTextFieldInfo() : std::nullopt;
        return info && info->textContent == otherText && engine().controller().hasActiveTextField();
    }, kWait)) << "the engine never watched the second field";
    ASSERT_TRUE(info->cursorBounds && info->cursorBounds->height() >= 100) << "the second field's caret must be no use";
    EXPECT_TRUE(s().waitFor([&] { return !suggestionOnScreen(); }, kWait)) << "the first field's ghost stayed on screen";
    // Nothing is suggested for the second field: nothing is on screen for it, not even a bubble
    // mirroring its text, and the key tap has nothing to take Tab for.
    EXPECT_FALSE(engine().bubbleOverlay().isPanelVisible()) << "a bubble with no suggestion in it";
    EXPECT_FALSE(engine().controller().isGhostVisible());
    const int tabs = app.presses(XK_Tab).value_or(-1);
    s().pressKeyAsUser(XK_Tab);
    EXPECT_TRUE(s().waitFor([&] { return app.text(other) == otherText + QStringLiteral("\t"); }, kWait))
        << "the second field has " << app.text(other).value_or(QStringLiteral("<no answer>")).toStdString();
    EXPECT_EQ(app.presses(XK_Tab), tabs + 1);
    EXPECT_EQ(app.text(kField), first);
    EXPECT_TRUE(std::none_of(usage.begin(), usage.end(), [](const Usage& u) { return u.kind == core::UsageEventKind::fullAccept; }));
}

// The user presses → twice in quick succession on a suggestion of two words or more: the second
// press comes while the first word is still on its way to the field. Both are taken (neither
// reaches the application) and both act: the field, read by the application itself, ends with the
// suggestion's first two words.
TEST_F(EngineDesktop, TwoQuickRightsTakeTwoWords)
{
    if (ranElsewhere)
        return;
    FieldsApp& app = s().qtApp();
    ASSERT_TRUE(app.setText(kField, QString()));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(focusField(app));
    const QStringList words = {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived"),
                               QStringLiteral(" a"), QStringLiteral(" little"), QStringLiteral(" girl")};
    std::vector<QString> chunks;
    for (qsizetype from = 0; from < words.size() && chunks.size() < 2; ++from) {
        ASSERT_TRUE(typeUntilSuggestion(app, words.mid(from))) << "no suggestion";
        chunks = core::SuggestionController::splitIntoWordChunks(suggestion());
        while (from + 1 < words.size() && !app.text(kField)->endsWith(words[from]))
            ++from;
    }
    ASSERT_GE(chunks.size(), 2u) << "no suggestion of two words";
    const QString before = *app.text(kField);
    const int rights = app.presses(XK_Right).value_or(-1);
    Display* d = XOpenDisplay(s().display().toLatin1().constData());
    ASSERT_TRUE(d);
    const KeyCode right = XKeysymToKeycode(d, XK_Right);
    for (int i = 0; i < 2; ++i) {
        XTestFakeKeyEvent(d, right, True, CurrentTime);
        XTestFakeKeyEvent(d, right, False, CurrentTime);
    }
    XSync(d, False);
    XCloseDisplay(d);
    const QString expected = before + chunks[0] + chunks[1];
    EXPECT_TRUE(s().waitFor([&] { return app.text(kField) == expected; }, kWait))
        << "expected \"" << expected.toStdString() << "\", the field has \""
        << app.text(kField).value_or(QStringLiteral("<no answer>")).toStdString() << "\"";
    EXPECT_EQ(app.presses(XK_Right), rights) << "a → reached the application";
}

// Paused from the tray while the user writes, then resumed: the first word typed after Resume
// brings a suggestion, without more typing and without waiting for a later look at the field.
TEST_F(EngineDesktop, SuggestionsAreBackAtTheFirstKeystrokeAfterResume)
{
    if (ranElsewhere)
        return;
    FieldsApp& app = s().qtApp();
    ASSERT_TRUE(app.setText(kField, QString()));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(focusField(app));
    ASSERT_TRUE(typeUntilSuggestion(app, {QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion for \"Once upon a time\"";

    handle->setEngineSuspended(true);
    EXPECT_TRUE(s().waitFor([&] { return !suggestionOnScreen(); }, kWait)) << "the ghost stayed on screen while paused";
    // Typed while paused: nothing is asked.
    const auto admittedPaused = engine().controller().completionRequestsAdmitted();
    ASSERT_NO_FATAL_FAILURE(typeInto(app, QStringLiteral(" in a")));
    EXPECT_FALSE(s().waitFor([&] { return engine().controller().completionRequestsAdmitted() > admittedPaused; }, 2.0))
        << "a request while paused";

    // The word is typed as soon as Resume returns. Its request comes within a bound well under
    // the 8 s of a field that is read only at a later look (a bound of presence, not of speed).
    constexpr double kFirstRequestBound = 3.0;
    handle->setEngineSuspended(false);
    const auto admitted = engine().controller().completionRequestsAdmitted();
    ASSERT_NO_FATAL_FAILURE(typeInto(app, QStringLiteral(" far")));
    EXPECT_TRUE(s().waitFor([&] { return engine().controller().completionRequestsAdmitted() > admitted; },
                            kFirstRequestBound))
        << "no request within " << kFirstRequestBound << " s of the first word typed since Resume";
    EXPECT_TRUE(waitForGhostOr([] { return false; })) << "no suggestion after the first word typed since Resume";
}

// An application that answers slowly (every call it gets is answered late): the engine takes its
// field for a slow one, trusts the keys it saw typed, and still brings a suggestion.
TEST_F(EngineDesktop, AFieldThatAnswersSlowlyStillGetsSuggestions)
{
    if (ranElsewhere)
        return;
    ASSERT_NO_FATAL_FAILURE(compose());
    // An application of its own: the slowness stays with it.
    auto started = s().startApp(QStringLiteral("qt"));
    ASSERT_TRUE(started) << s().error().toStdString();
    FieldsApp& app = *started;
    ASSERT_EQ(app.command(QStringLiteral("slow-answers 10")), QStringLiteral("ok"));
    const int slow = g_slowFields.load();
    ASSERT_NO_FATAL_FAILURE(focusField(app));
    // The engine tells a slow field by a few of its reads in a row.
    for (const char* word : {"Once", " upon", " a", " time", " in", " a", " far", " land"}) {
        ASSERT_NO_FATAL_FAILURE(typeInto(app, QString::fromUtf8(word)));
        if (s().waitFor([&] { return g_slowFields.load() > slow; }, 2.0))
            break;
    }
    ASSERT_GT(g_slowFields.load(), slow) << "the field was never taken for a slow one";
    EXPECT_TRUE(typeUntilSuggestion(app, {QStringLiteral(" there"), QStringLiteral(" lived"), QStringLiteral(" a"),
                                          QStringLiteral(" king")}))
        << "no suggestion in the slow field";
}

// Processes that keep CPUs busy while they live, as other work on a loaded machine does. Each ends
// by itself once the test process is gone, should the test end without its destructor.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("while kill -0 %1 2>/dev/null; do :; done").arg(::getpid())});
            if (p->waitForStarted(5000))
                m_loops.push_back(std::move(p));
        }
    }
    ~BusyLoops()
    {
        for (auto& p : m_loops) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    std::size_t size() const { return m_loops.size(); }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// The desktop restarts the accessibility bus under the running engine (a session crash, an update
// of its launcher), and more than once in a session: the engine says so once each way, connects to
// the new bus, and a field application on each new bus gets its field watched and suggestions as
// one did before, on a loaded machine too (how soon is measured by scripts/bench-desktop-latency).
TEST_F(EngineDesktop, SuggestionsReturnAfterTheAccessibilityBusRestarts)
{
    if (ranElsewhere)
        return;
    ASSERT_NO_FATAL_FAILURE(compose());
    const BusyLoops load(2);
    ASSERT_EQ(load.size(), 2u);
    std::vector<bool> busStates;
    base::Subscription busChanges = notifications->observe(
        kAccessibilityBusNotification, [&](const base::Notification& n) { busStates.push_back(n.userInfo.value(QStringLiteral("available")).toBool()); });

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(s().restartAccessibilityBus()) << "the accessibility bus did not come back";
        // The new launcher starts with the session's switch off until the engine, reconnecting,
        // turns it on again (a desktop keeps it in its settings; this session does not): an
        // application started before that would never join the bus.
        ASSERT_TRUE(s().waitFor([&] { return busStates.size() >= std::size_t(2 * restart); }, kWait)) << "the engine never reconnected";
        // A Qt application after the first restart, a GTK 3 one after the second.
        const QString kind = restart == 1 ? QStringLiteral("qt") : QStringLiteral("gtk");
        ASSERT_NO_FATAL_FAILURE(suggestsInANewApplicationOnTheNewBus(kind, "on the new bus"));
        // Said once each way, in the log and to the program (its Status tab).
        std::vector<bool> told;
        for (int i = 0; i < restart; ++i)
            told.insert(told.end(), {false, true});
        EXPECT_EQ(busStates, told);
        EXPECT_EQ(g_busGoneLines.load(), restart);
        EXPECT_EQ(g_busBackLines.load(), restart);
    }

    // Paused and resumed on the new bus, the engine listens there again.
    handle->setEngineSuspended(true);
    handle->setEngineSuspended(false);
    ASSERT_NO_FATAL_FAILURE(suggestsInANewApplication("after Pause and Resume"));
}

} // namespace
} // namespace qb::app
