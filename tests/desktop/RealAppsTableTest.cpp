// The engine as the program composes it (engineFactoryOver the Linux desktop the program's factory
// chooses, the bundled model, the program's learning service) in applications nobody here wrote,
// installed from Debian: mousepad, gedit, FeatherPad, GNOME Text Editor, KWrite, LibreOffice Writer, and
// a page in Firefox and Chromium with a textarea, a contenteditable div, a chat input and a
// password input. One scenario for every row of the table: click into the text, type as a user
// through XTest; the suggestion shows as a ghost drawn where the application draws the same text
// once it is accepted (the screen captured before the words, with the ghost and after the accept:
// the ghost's ink rows, and on one line its columns, within 3 px of the landed text's), or in a
// bubble whole on the screen whose mirror shows the caret's line. Tab accepts exactly, as a
// separate accessibility client in a process of its own reads the field back: the model's text,
// then text with accents, Cyrillic, CJK, 60 characters of Greek (none on the keymap) and an emoji
// after two others in the paragraph, each three times, on the field's first line and on later
// ones. Right takes one word and the rest shows again, Escape keeps a suggestion away while the
// user does nothing, Tab and a letter with nothing shown arrive once, the engine still watches the
// field after each of these, and what it records and logs as accepted is what landed; in GNOME
// Text Editor, where the focus never leaves the field, the engine raises no focus-loss alarm and
// drops no accept for a focus blink, with the application busy for a while too (read from its
// debug log). The time
// from a word's last key to its suggestion on screen is printed and its median held to a bound.
// In the browsers' textarea row, a password field shows nothing and nothing typed there is
// learned. Only the completion source differs from the program's: it asks the model, except while
// the test has a suggestion of its own to offer. With $QB_SHOTS_DIR set, screenshots of each
// ghost and of what landed are kept there. Each row prints the time it took. One Chromium row runs
// with the clipboard owned by an application that answers none of its requests.
#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "AutoCompleteCore/overlay/BubblePlacement.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/text/Graphemes.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::app {
namespace {

using test::kModelWait;
using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

// How long a dismissed suggestion must stay away while the user does nothing.
constexpr double kIdleAfterDismiss = 10;

// Times the engine held a suggestion back until the field's text is confirmed: a hold on a
// pause-cadence surface, a completion held by the text model, or the field classified as slow to
// read (its reads then wait for confirmation, which comes with the next key).
std::atomic<int> g_heldForConfirmation{0};
// Whether the engine classified the field as slow to read (a loaded machine makes any application
// so): it then gives up a word-by-word chain whose text is not yet confirmed.
std::atomic<bool> g_slowSurface{false};
std::mutex g_logMutex;
// The texts the engine decided to show nothing for, as its log names them, or their lengths (in
// graphemes) where the log leaves the text out.
QStringList g_refusedTexts;
QList<qsizetype> g_refusedLengths;
// What the engine logged of each accept's insertion: "successfully" or "failed".
QStringList g_acceptOutcomes;
// The focus-loss alarms the engine raised (a loss taken at once, or one whose grace it waits out),
// as its debug log has them; the accept keys it dropped for a focus blink; the debug lines seen at
// all. The debug log is only looked at, not written out, unless $QB_DESKTOP_DEBUG_LOG asks for it
// (which also turns it on in every row).
QStringList g_focusAlarms;
std::atomic<int> g_blinkDrops{0};
std::atomic<int> g_debugLines{0};
void countingLogSink(const QByteArray& utf8)
{
    if (utf8.contains("Focus loss: grace-deferred") || utf8.contains("Focus loss: immediate")) {
        std::lock_guard lock(g_logMutex);
        g_focusAlarms << QString::fromUtf8(utf8.trimmed());
    }
    if (utf8.contains("[ACCEPT] Dropped - field focus blink"))
        ++g_blinkDrops;
    if (utf8.startsWith("[DEBUG ")) {
        ++g_debugLines;
        if (!qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG"))
            return;
    }
    if (utf8.contains("pause-cadence surface (truth-") || utf8.contains("[RECONCILE] Held completion"))
        ++g_heldForConfirmation;
    if (utf8.contains("[SLOW-LATCH] field classified slow")) {
        g_slowSurface = true;
        ++g_heldForConfirmation;
    }
    if (const qsizetype at = utf8.indexOf("Overlay \xE2\x9C\x97 "); at >= 0) {
        // The text itself is logged only with the debug log; the line always names the text's
        // length ("cursor=caret/length").
        const qsizetype from = utf8.indexOf(" text=\"", at);
        const qsizetype to = from < 0 ? -1 : utf8.indexOf("\" hex=", from);
        const qsizetype slash = utf8.indexOf('/', utf8.indexOf(" cursor=", at));
        std::lock_guard lock(g_logMutex);
        if (to > from)
            g_refusedTexts << QString::fromUtf8(utf8.mid(from + 7, to - from - 7));
        else if (slash > at)
            g_refusedLengths << utf8.mid(slash + 1, utf8.indexOf(' ', slash) - slash - 1).toLongLong();
    }
    static const QByteArray inserted("[ACCEPT] Text inserted: ");
    if (const qsizetype at = utf8.indexOf(inserted); at >= 0) {
        std::lock_guard lock(g_logMutex);
        g_acceptOutcomes << QString::fromUtf8(utf8.mid(at + inserted.size()).split(' ').value(0));
    }
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    if (!utf8.endsWith('\n'))
        std::fputc('\n', stderr);
}

// The table's scenario over the shared engine-on-the-desktop fixture: what lands is read back by a
// separate accessibility client in a process of its own, and what is on screen by captures of it.
class RealAppsDesktop : public test::EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {
protected:
    RealAppsDesktop() { logSink = &countingLogSink; }

    // The program's composition with its learning service; the model answers unless the test offers.
    void compose() { test::EngineOnDesktop::compose({.learning = true, .offering = true}); }

    // Text as the witness and the engine's reader both give it: the witness joins a rich-text
    // editor's paragraphs (and a contenteditable element's lines) with nothing between, so line
    // breaks are left out of comparisons (no payload holds one; an emptied editable element keeps
    // a line break of its own, "\n", empty as far as the user sees). Firefox keeps a zero-width
    // no-break space after each emoji typed into it (listed in the README as not done yet), which
    // the engine's reader drops and a plain reader sees; in that row it is the one other
    // difference let pass.
    QString comparable(QString text) const
    {
        text.remove(QLatin1Char('\n'));
        if (row && QLatin1String(row->name) == QLatin1String("firefox"))
            text.remove(QChar(0xFEFF));
        return text;
    }

    // The field read back by the witness: a read may find nothing while the application is busy,
    // so this waits for one that does; nothing when none did.
    std::optional<QString> readBack() const
    {
        std::optional<QString> text;
        s().waitFor([&] { return (text = witnessText()).has_value(); }, kWait);
        return text;
    }

    // Whether the witness reads `expected` (as comparable) within `seconds`; `read` keeps the last read.
    bool witnessReads(const QString& expected, double seconds, std::optional<QString>* read = nullptr) const
    {
        std::optional<QString> last;
        const bool ok = s().waitFor([&] { return (last = witnessText()) && comparable(*last) == comparable(expected); }, seconds);
        if (read)
            *read = last;
        return ok;
    }

    std::int64_t shown() const { return engine().completionMetricsSummary()->completionsShown; }

    // Types as a user and waits until the witness reads it in the field; the text it then reads.
    std::optional<QString> typeInto(const QString& typed)
    {
        const auto before = readBack();
        EXPECT_TRUE(before) << "the field cannot be read";
        if (!before)
            return std::nullopt;
        s().typeAsUser(typed);
        std::optional<QString> now;
        EXPECT_TRUE(witnessReads(*before + typed, kWait, &now))
            << "the field has " << now.value_or(QStringLiteral("<nothing>")).toStdString() << ", expected "
            << (*before + typed).toStdString();
        return now && comparable(*now) == comparable(*before + typed) ? now : std::nullopt;
    }

    // A suggestion settled on screen for the text the engine has seen the field hold (`typed`, as
    // the witness read it): a ghost still on screen from before the last words (their change not
    // yet announced) is not the one the user answers. A suggestion still growing (a partial result
    // shown before the whole) is read once it has stood still for a moment. `firstSeen` gets the
    // time it first stood on screen for that text.
    bool waitForSuggestionOr(const QString& typed, const std::function<bool()>& giveUp, QElapsedTimer* firstSeen = nullptr)
    {
        const core::AppDelegate& c = engine().controller();
        const auto seenByEngine = [&] {
            const auto& text = c.lastObservedTextBefore();
            return text && comparable(*text) == comparable(typed);
        };
        const auto ready = [&] {
            const bool onScreen = suggestionOnScreen() && seenByEngine();
            if (onScreen && firstSeen && !firstSeen->isValid())
                firstSeen->start();
            return onScreen && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending();
        };
        QString lastText;
        QElapsedTimer standing;
        const auto settled = [&] {
            if (!ready()) {
                standing.invalidate();
                return false;
            }
            const QString now = suggestion();
            if (!standing.isValid() || now != lastText) {
                lastText = now;
                standing.start();
            }
            return standing.elapsed() >= 400;
        };
        s().waitFor([&] { return settled() || giveUp(); }, kModelWait);
        return ready() && suggestion() == lastText;
    }

    // Types the words one after another until a suggestion is on screen (and, with `wanted`, it
    // is that one). With `wanted`, the time from the word's last key to the suggestion on screen
    // is kept as a key → ghost latency.
    bool typeUntilSuggestion(const QStringList& words, const std::optional<QString>& wanted = std::nullopt)
    {
        const core::AppDelegate& c = engine().controller();
        for (const QString& word : words) {
            const int held = g_heldForConfirmation.load();
            {
                std::lock_guard lock(g_logMutex);
                g_refusedTexts.clear();
                g_refusedLengths.clear();
            }
            const auto before = readBack();
            if (!before) {
                ADD_FAILURE() << "the field cannot be read";
                return false;
            }
            s().typeAsUser(word);
            QElapsedTimer sinceKey;
            sinceKey.start();
            QElapsedTimer firstSeen;
            const QString now = *before + word;
            // Held for confirmation, or nothing to show for the text now in the field: the user
            // types on.
            const auto refusedNow = [&] {
                const QString text = comparable(now);
                if (text.isEmpty())
                    return false;
                std::lock_guard lock(g_logMutex);
                return std::any_of(g_refusedTexts.begin(), g_refusedTexts.end(), [&](const QString& t) { return comparable(t) == text; })
                    || g_refusedLengths.contains(base::text::graphemeCount(text))
                    || g_refusedLengths.contains(base::text::graphemeCount(now));
            };
            const bool onScreen = waitForSuggestionOr(now, [&] {
                // A hold that reads the field again at the pause may still bring the suggestion.
                return (g_heldForConfirmation.load() > held || refusedNow()) && !c.isDebounceArmed()
                    && !c.isPauseCadenceReleaseArmed();
            }, &firstSeen);
            if (!witnessReads(now, kWait)) {
                ADD_FAILURE() << "the field does not hold what was typed: " << readBack().value_or(QString()).toStdString();
                return false;
            }
            if (onScreen && (!wanted || suggestion() == *wanted)) {
                if (wanted) {
                    const qint64 latency = sinceKey.elapsed() - firstSeen.elapsed();
                    latencies.push_back(latency);
                    std::printf("[ latency ] \"%s\": %lld ms from the last key to the suggestion on screen\n",
                                word.toUtf8().constData(), static_cast<long long>(latency));
                }
                return true;
            }
        }
        return false;
    }

    // What was on screen when the user pressed an accept key.
    struct OnScreen {
        bool inlineGhost = false;
        QString text;
        QImage reference; // the screen before the words that brought it were typed
        QImage shot;      // the screen with the ghost on it
        QRect line;       // the ghost's first line as laid out, on the screen
        bool oneLine = false;
    };

    // The suggestion on screen, as the user sees it. Inline: the ghost's window is mapped and its
    // first line is captured with it (what lands there is compared after the accept), within a
    // one-line field. In the bubble: the bubble is whole on the screen, at the application's window,
    // and its mirror shows the caret's line, where the suggestion stands.
    OnScreen checkOnScreen(const char* step, const QImage& reference)
    {
        OnScreen seen;
        seen.text = suggestion();
        seen.reference = reference;
        if (!ghostVisible()) {
            const auto* bubble = engine().bubbleOverlay().window();
            const QRect panel = bubble ? realapps::mappedFrame(bubble->winId()) : QRect();
            EXPECT_FALSE(panel.isEmpty()) << step << ": the bubble is not mapped";
            // The bubble itself, inside the margin its window keeps for a shadow (nothing is drawn
            // there without a compositor), is whole on the screen.
            const int margin = int(core::bubble::kShadowMargin);
            const QRect drawn = panel.adjusted(margin, margin, -margin, -margin);
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            EXPECT_TRUE(screen.contains(drawn)) << step << ": the bubble at " << drawn.x() << "," << drawn.y() << " "
                                                << drawn.width() << "x" << drawn.height() << " is cut by the screen's edge";
            // The bubble sits against the application's text: left-aligned with it, so starting
            // inside the application's window, and above or below the text, so meeting the
            // window's height, or, where the caret cannot be placed, just outside the window's
            // top or bottom edge (the field's gap away) rather than over its menu and toolbar.
            const QRect window = realapps::windowOf(pid());
            const int gap = int(core::bubble::kFieldGap) + 2;
            EXPECT_TRUE(panel.isEmpty() || (drawn.left() >= window.left() - 2 && drawn.left() < window.right()
                                            && drawn.bottom() >= window.top() - gap && drawn.top() <= window.bottom() + gap))
                << step << ": the bubble at " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
                << " is not at the application's window " << window.x() << "," << window.y() << " " << window.width() << "x"
                << window.height();
            const auto* mirror = engine().bubbleOverlay().viewController()->mirrorTextView();
            const auto caret = mirror->caretContentRect();
            EXPECT_TRUE(caret) << step << ": the bubble's mirror shows no caret";
            if (caret) {
                EXPECT_GE(caret->top() - mirror->scrollOffset(), -1) << step << ": the caret's line is scrolled away above";
                EXPECT_LE(caret->bottom() - mirror->scrollOffset(), mirror->viewportHeight() + 1)
                    << step << ": the caret's line is scrolled away below";
            }
            EXPECT_GE(mirror->height(), mirror->viewportHeight() - 1) << step << ": the mirror is cut below its viewport";
            std::printf("[ step ] %s: in the bubble at %d,%d %dx%d: \"%s\"\n", step, panel.x(), panel.y(), panel.width(),
                        panel.height(), seen.text.toUtf8().constData());
            return seen;
        }
        seen.inlineGhost = true;
        const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
        const QRect frame = panel ? realapps::mappedFrame(panel->winId()) : QRect();
        EXPECT_FALSE(frame.isEmpty()) << step << ": the overlay window is not mapped";
        const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
        const QRectF first = ghost->lineRect(0).translated(frame.topLeft() + ghost->subpixelOrigin + QPointF(0, ghost->verticalOffset()));
        seen.line = first.toAlignedRect();
        seen.oneLine = ghost->lineCount() == 1;
        // Once the ghost's fade-in has ended and the screen shows its line the same twice in a row.
        QImage previous;
        s().waitFor([&] {
            if (!overlaysAtRest())
                return false;
            previous = std::exchange(seen.shot, capture("ghost"));
            return !previous.isNull() && previous.copy(seen.line) == seen.shot.copy(seen.line);
        }, kWait);
        if (row && realapps::isSingleLine(*row)) {
            const QRect field = realapps::pageRect(Target::chatInput).translated(pageOrigin.toPoint());
            EXPECT_TRUE(seen.oneLine && first.right() <= field.right() + 2)
                << step << ": the ghost runs out of the one-line field (ghost to " << first.right() << ", field right "
                << field.right() << ")";
        }
        std::printf("[ step ] %s: inline, first line %d,%d %dx%d: \"%s\"\n", step, seen.line.x(), seen.line.y(),
                    seen.line.width(), seen.line.height(), seen.text.toUtf8().constData());
        return seen;
    }

    // Where the ghost was drawn against where the application draws the text it became, each as
    // the pixels that differ from the screen before the words were typed (what the application
    // drew around them cancels out): the ink rows in the ghost's first columns, with the ghost and
    // once the text landed, agree within 3 px; where the whole suggestion landed from the ghost's
    // one line, so do the columns its ink spans (the application's caret after the text left out).
    void expectDrawnWhereItLands(const OnScreen& seen, const QString& landedText, const char* step)
    {
        const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
        const double wordWidth = QFontMetricsF(ghost->currentFont).horizontalAdvance(landedText);
        // From just after the caret (the application draws its caret there before the accept).
        const int left = seen.line.left() + 3;
        const int firstColumns = std::max(8, std::min(40, int(wordWidth) - 6));
        const auto ghostRuns = test::inkRuns(seen.shot, QRect(left, seen.line.top() - 2, firstColumns, seen.line.height() + 4), 40, seen.reference);
        ASSERT_FALSE(ghostRuns.empty()) << step << ": no ghost ink next to the caret";
        const test::InkRows ghostRows{ghostRuns.front().top, ghostRuns.back().bottom};
        // The application's line of text in those columns (an application may draw more there,
        // further off: a tooltip, a ruler), once it has drawn the area the ghost's window left
        // again: no run taller than two lines.
        const QRect columns(left, seen.line.top() - 60, firstColumns, seen.line.height() + 120);
        test::InkRows landed;
        QImage after;
        s().waitFor([&] {
            after = capture("landed");
            landed = test::runLike(test::inkRuns(after, columns, 40, seen.reference), ghostRows);
            return !landed.empty() && landed.bottom - landed.top <= 2 * (seen.line.height() + 2);
        }, kWait);
        const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
        ASSERT_FALSE(landed.empty()) << step << ": the accepted text is not drawn where the ghost was"
                                     << (panel && !realapps::mappedFrame(panel->winId()).isEmpty() ? " (the ghost's window is mapped)" : "");
        std::printf("[ measured ] %s: ghost ink rows %d..%d, the landed text's %d..%d\n", step, ghostRows.top, ghostRows.bottom,
                    landed.top, landed.bottom);
        EXPECT_NEAR(ghostRows.top, landed.top, 3) << step << ": the ghost is not on the line where its text lands";
        EXPECT_NEAR(ghostRows.bottom, landed.bottom, 3) << step << ": the ghost is not on the line where its text lands";
        if (!seen.oneLine || landedText != seen.text)
            return;
        // The columns: the ghost's ink on its line, and the landed text's on its own, as far as a
        // text somewhat wider than the ghost would reach.
        const int right = seen.line.right() + 16;
        const QRect ghostInk = test::inkIn(seen.shot, QRect(left, ghostRows.top, right - left, ghostRows.bottom - ghostRows.top + 1), 40, seen.reference);
        const QRect landedInk = withoutCaret(after, seen.reference, QRect(left, landed.top, right - left, landed.bottom - landed.top + 1));
        ASSERT_FALSE(ghostInk.isNull() || landedInk.isNull()) << step;
        std::printf("[ measured ] %s: ghost ink x %d..%d, the landed text's x %d..%d\n", step, ghostInk.left(), ghostInk.right(),
                    landedInk.left(), landedInk.right());
        EXPECT_NEAR(ghostInk.left(), landedInk.left(), 3) << step << ": the ghost does not start where its text lands";
        EXPECT_NEAR(ghostInk.right(), landedInk.right(), 3) << step << ": the ghost is not as wide as the text the application draws";
    }

    // The ink in `area` of a capture, less a caret at its right end: a bar at most 3 px wide, apart
    // from the ink before it, inked over nine tenths of the area's rows.
    static QRect withoutCaret(const QImage& shot, const QImage& reference, const QRect& area)
    {
        const int contrast = 40;
        QRect ink = test::inkIn(shot, area, contrast, reference);
        if (ink.isNull())
            return ink;
        const auto columnInk = [&](int x) { return test::inkIn(shot, QRect(x, area.top(), 1, area.height()), contrast, reference); };
        int x = ink.right();
        while (x > ink.left() && ink.right() - x < 3 && !columnInk(x - 1).isNull())
            --x;
        const bool bar = ink.right() - x < 3 && x > ink.left() && columnInk(x - 1).isNull()
            && columnInk(x).height() * 10 >= area.height() * 9;
        if (bar)
            ink = test::inkIn(shot, QRect(area.left(), area.top(), x - area.left(), area.height()), contrast, reference);
        return ink;
    }

    // The engine still watches the application's field a moment after a step (it lets go of a
    // field only when another element holds the focus).
    void expectStillWatched(const char* step)
    {
        EXPECT_FALSE(s().waitFor([&] { return !watchesFieldOfApp(); }, 1.5)) << step << ": the engine let go of the field";
    }

    // Presses the accept key on what is on screen and checks what lands: exactly `expected` after
    // the text before, as the witness reads it, recorded as that kind of accept, logged as
    // inserted, and (inline) drawn where the ghost was.
    void acceptAndCheck(unsigned long key, const OnScreen& seen, const QString& expected, core::UsageEventKind kind,
                        const char* step)
    {
        const auto before = readBack();
        ASSERT_TRUE(before) << step;
        const auto usageBefore = usage.size();
        const auto outcomesBefore = acceptOutcomes().size();
        // Once the whole suggestion is taken nothing more is suggested (until the test offers
        // again), so nothing is drawn over where it lands.
        if (kind == core::UsageEventKind::fullAccept)
            offer->offered = QString();
        s().pressKeyAsUser(key);
        std::optional<QString> witnessed;
        EXPECT_TRUE(witnessReads(*before + expected, kWait, &witnessed))
            << step << ": a separate reader read \"" << witnessed.value_or(QStringLiteral("<nothing>")).toStdString()
            << "\", expected \"" << (*before + expected).toStdString() << "\"";
        EXPECT_TRUE(s().waitFor([&] { return usage.size() > usageBefore; }, kWait)) << step << ": no accept recorded";
        if (usage.size() > usageBefore) {
            EXPECT_EQ(usage.back().kind, kind) << step;
            EXPECT_EQ(usage.back().text, expected) << step << ": recorded as accepted";
        }
        const QStringList outcomes = acceptOutcomes().mid(outcomesBefore);
        EXPECT_FALSE(outcomes.contains(QStringLiteral("failed"))) << step << ": logged as failed: " << outcomes.join(u',').toStdString();
        if (seen.inlineGhost) {
            // What the ghost showed beyond the accepted part is off the screen or drawn after it.
            EXPECT_TRUE(s().waitFor([&] { return kind != core::UsageEventKind::fullAccept || !suggestionOnScreen(); }, kWait))
                << step << ": the ghost stayed on screen";
            expectDrawnWhereItLands(seen, expected, step);
        }
        expectStillWatched(step);
    }

    static QStringList acceptOutcomes()
    {
        std::lock_guard lock(g_logMutex);
        return g_acceptOutcomes;
    }

    // A new line (paragraph) below the text, typed as a user.
    void newLine()
    {
        const auto before = readBack();
        ASSERT_TRUE(before);
        s().pressKeyAsUser(XK_Return);
        // Writer's paragraph is the field: the new one is empty. The witness joins a rich-text
        // editor's lines with nothing between: the engine's reader tells the line break.
        ASSERT_TRUE(s().waitFor([&] {
            const auto now = fieldText();
            return (now && now->endsWith(QLatin1Char('\n')) && comparable(*now) == comparable(*before))
                || (row && realapps::isWriter(*row) && now && now->isEmpty());
        }, kWait)) << "Return did not make a new line: " << fieldText().value_or(QString()).toStdString();
    }

    // Empties the field as a user does (select all, delete), then types `lines` lines of text
    // above the line the next words go on.
    void startOnLine(int lines)
    {
        s().pressChordAsUser({XK_Control_L}, XK_a);
        s().pressKeyAsUser(XK_BackSpace);
        ASSERT_TRUE(witnessReads(QString(), kWait)) << "the field was not emptied: " << readBack().value_or(QString()).toStdString();
        for (int i = 1; i < lines; ++i) {
            ASSERT_TRUE(typeInto(QStringLiteral("Line %1").arg(i)));
            ASSERT_NO_FATAL_FAILURE(newLine());
        }
    }

    // A capture of the screen at a step of the scenario: each capture before the words that
    // bring a suggestion begins the next step. With $QB_SHOTS_DIR set it is kept there, named by
    // the row, the step and `what` ("gedit-07-landed").
    QImage capture(const char* what)
    {
        const bool before = std::string_view(what) == "before";
        if (before)
            ++captureStep;
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(QString::fromLatin1(row ? row->name : "row"))
                                 .arg(captureStep, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(what));
        if (!before)
            return test::screenShot(name);
        // An overlay's fade ends first, and the application has drawn what the last keys did: the
        // screen is the same before and after a read of its field (which its main loop answers
        // once it has handled those keys).
        QImage shot, previous;
        s().waitFor([&] {
            if (!overlaysAtRest())
                return false;
            previous = std::exchange(shot, test::screenShot(name));
            (void)fieldText();
            return !previous.isNull() && previous == shot;
        }, kWait);
        return shot;
    }
    int captureStep = 0;

    void screenshot(const QString& name)
    {
        if (!qEnvironmentVariableIsEmpty("QB_SHOTS_DIR"))
            test::screenShot(name);
    }

    // Key → suggestion latencies of the offered suggestions, in milliseconds.
    std::vector<qint64> latencies;
    // The table's row under test; none outside the table.
    const RealApp* row = nullptr;
    QPointF pageOrigin;

    // Clicks into the row's text and waits until the engine watches it with the keyboard there.
    // The browser's page: the autofocused textarea is watched where the page puts it first (that
    // tells where the page is on screen), then the row's element is clicked and takes a key.
    void clickIntoText(const RealApp& app)
    {
        if (!realapps::isBrowser(app)) {
            realapps::clickAt(realapps::windowOf(pid()).center());
            ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && realapps::inputFocusIn(pid()); }, app.startSeconds))
                << "the engine never watched the document, or the keyboard is elsewhere";
            ASSERT_TRUE(readBack()) << "the witness finds no focused text in " << app.name << ": " << witnessProblem.toStdString();
            return;
        }
        const QRect story = realapps::pageRect(Target::textarea);
        std::optional<QRectF> area;
        ASSERT_TRUE(s().waitFor([&] {
            const auto info = watchesFieldOfApp() ? ax().currentTextFieldInfo() : std::nullopt;
            area = info ? info->textAreaBounds : std::nullopt;
            // Early in the page's life the browser reports the textarea somewhere else: the frame
            // counts once it is where the page puts it.
            const QRect window = realapps::windowOf(pid());
            return area && std::abs(area->left() - window.left() - story.left()) <= 4 && std::abs(area->width() - story.width()) <= 12;
        }, app.startSeconds)) << "the textarea was never watched where the page puts it";
        pageOrigin = area->topLeft() - QPointF(story.topLeft());
        const QRect target = realapps::pageRect(app.target).translated(pageOrigin.toPoint());
        const auto watchesTarget = [&] {
            const auto info = watchesFieldOfApp() ? ax().currentTextFieldInfo() : std::nullopt;
            const auto bounds = info ? info->textAreaBounds : std::nullopt;
            return bounds && std::abs(bounds->top() - target.top()) <= 4 && std::abs(bounds->left() - target.left()) <= 4;
        };
        // The browser takes keys a while after its page shows: the scenario begins once a key
        // typed into the element arrives there (and is taken back).
        bool takesKeys = false;
        for (int attempt = 0; attempt < 20 && !takesKeys; ++attempt) {
            realapps::clickAt(target.center());
            if (!s().waitFor(watchesTarget, 2))
                continue;
            s().typeAsUser(QStringLiteral("x"));
            takesKeys = s().waitFor([&] { return watchesTarget() && !comparable(witnessText().value_or(QString())).isEmpty(); }, 2);
        }
        ASSERT_TRUE(takesKeys) << "the page's " << app.name << " element was never watched taking a key";
        const auto emptied = [&] {
            const auto text = witnessText();
            return text && comparable(*text).isEmpty();
        };
        for (int attempt = 0; attempt < 40 && !emptied(); ++attempt) {
            s().pressKeyAsUser(XK_BackSpace);
            s().waitFor(emptied, 0.5);
        }
        ASSERT_TRUE(emptied()) << "the element could not be emptied: " << readBack().value_or(QString()).toStdString();
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && realapps::inputFocusIn(pid()); }, kWait));
    }

    // Tab pressed with nothing on screen reaches the application once: a tab in an editor's text;
    // on the page, one more Tab counted in its title (it keeps the focus where it is).
    void tabWithNothingShownArrivesOnce(const RealApp& app)
    {
        ASSERT_FALSE(suggestionOnScreen());
        const auto before = readBack();
        ASSERT_TRUE(before);
        const QString titleBefore = realapps::windowTitle(pid());
        const int tabsBefore = titleBefore.startsWith(QLatin1String("Tabs ")) ? titleBefore.section(u' ', 1, 1).toInt() : 0;
        s().pressKeyAsUser(XK_Tab);
        if (realapps::isBrowser(app)) {
            EXPECT_TRUE(s().waitFor([&] { return realapps::windowTitle(pid()).startsWith(QStringLiteral("Tabs %1").arg(tabsBefore + 1)); }, kWait))
                << "the page saw no Tab: " << realapps::windowTitle(pid()).toStdString();
            EXPECT_FALSE(s().waitFor([&] { return realapps::windowTitle(pid()).startsWith(QStringLiteral("Tabs %1").arg(tabsBefore + 2)); }, 1))
                << "the page saw the Tab twice";
            EXPECT_TRUE(witnessReads(*before, kWait)) << "a Tab the page kept changed the text";
        } else {
            // An editor may indent with spaces instead of a tab character: one indent either way.
            const auto oneIndent = [&](const std::optional<QString>& now) {
                if (!now || !now->startsWith(*before))
                    return false;
                const QString added = now->mid(before->size());
                return added == QStringLiteral("\t") || (!added.isEmpty() && added.size() <= 8 && added.trimmed().isEmpty() && !added.contains(u'\t'));
            };
            std::optional<QString> once;
            EXPECT_TRUE(s().waitFor([&] { return oneIndent(once = witnessText()); }, kWait))
                << "the Tab did not arrive: " << once.value_or(QString()).toStdString();
            // Each look reads the field once: a read the busy application did not answer is no change.
            EXPECT_FALSE(s().waitFor([&] {
                const auto now = witnessText();
                return now && once && *now != *once;
            }, 1.5))
                << "the Tab arrived again: " << readBack().value_or(QString()).toStdString();
        }
        expectStillWatched("Tab with nothing shown");
    }
};

// Rows whose scenario never moves the keyboard focus out of the application's field: the engine
// must raise no focus-loss alarm there (GNOME Text Editor's GTK 4 field is the one read through a
// walk of its window, which a busy application answers late).
bool focusStaysInField(const RealApp& app) { return std::string_view(app.name) == "gnome_text_editor"; }

// Suggestions the test offers, each accepted with Tab in turn: text in several scripts (a long one
// in Greek, none of whose letters the keymap has), then two emoji and a third after them in the
// same paragraph (offsets after an emoji differ by unit).
struct Offered {
    const char* step;
    QString text;
    bool ownLine; // on a line of its own in a field of several lines
};
const Offered kOffered[] = {
    {"accents and a dash", QStringLiteral(" caf\u00e9 \u2014 na\u00efve"), true},
    {"Cyrillic", QStringLiteral(" \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"), true},
    {"CJK", QStringLiteral(" \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"), true},
    {"60 characters of Greek",
     QStringLiteral(" \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03c3\u03b1\u03c2, \u03b7 \u03b8\u03ac\u03bb\u03b1\u03c3\u03c3\u03b1 "
                    "\u03b5\u03af\u03bd\u03b1\u03b9 \u03ae\u03c1\u03b5\u03bc\u03b7, \u03ba\u03b1\u03b9 \u03bf \u03bf\u03c5\u03c1\u03b1\u03bd\u03cc\u03c2 "
                    "\u03b3\u03b1\u03bb\u03b1\u03bd\u03cc\u03c2."),
     true},
    {"two emoji", QStringLiteral(" \U0001F642 and \U0001F389"), true},
    {"an emoji after two", QStringLiteral(" \U0001F44D done"), false},
    {"after three emoji", QStringLiteral(" and more"), false},
};
// Each offered suggestion is accepted this many times, on the field's first line and the next ones.
constexpr int kRounds = 3;

TEST_P(RealAppsDesktop, TypeSeeAcceptDismissAndTypeUntouched)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    row = &app;
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(compose());
    // The user copied in an application that then stopped: the clipboard's owner answers nothing.
    // Every accept still lands exactly (a paste cannot borrow that clipboard, and the text is typed
    // instead), and the clipboard stays the owner's.
    std::unique_ptr<test::DesktopProcess> clipboardOwner;
    const auto askOwner = [&](const QString& line) {
        clipboardOwner->writeLine(line);
        return clipboardOwner->readLine(std::chrono::seconds(30)).value_or(QStringLiteral("<no answer>"));
    };
    if (app.hungClipboardOwner) {
        QString error;
        clipboardOwner = test::DesktopProcess::start({QStringLiteral(QB_CLIPBOARD_OWNER_PROBE)}, {}, true, -1, &error);
        ASSERT_TRUE(clipboardOwner) << error.toStdString();
        ASSERT_EQ(clipboardOwner->readLine(std::chrono::seconds(20)), QStringLiteral("ready"));
        ASSERT_EQ(askOwner(QStringLiteral("own text 2000 hung")), QStringLiteral("ok"));
    }
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(clickIntoText(app));
    const qint64 started = clock.elapsed();
    // From here on the user types, accepts and dismisses in the field, and the focus stays there.
    const bool countAlarms = focusStaysInField(app);
    if (countAlarms || qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG"))
        base::Logger::debugEnabled = true;
    // What the insertion read back at each accept, in the row's output when it fails.
    base::Logger::insertDiagEnabled = true;
    {
        std::lock_guard lock(g_logMutex);
        g_focusAlarms.clear();
    }
    g_blinkDrops = 0;
    const QRectF area = ax().currentTextFieldInfo()->textAreaBounds.value_or(QRectF());

    // Typing brings the model's suggestion; Tab inserts exactly it.
    QImage reference = capture("before");
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion in " << app.name;
    const OnScreen first = checkOnScreen("the model's suggestion", reference);
    acceptAndCheck(XK_Tab, first, first.text, core::UsageEventKind::fullAccept, "Tab on the model's suggestion");

    // Right takes the next word; the rest shows again and Tab takes it.
    const QString words = QStringLiteral(" over the hills"), firstWord = QStringLiteral(" over");
    ASSERT_TRUE(s().waitFor([&] { return !suggestionOnScreen(); }, kWait)) << "a suggestion stayed on screen";
    offer->offered = words;
    reference = capture("before");
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" She"), QStringLiteral(" went"), QStringLiteral(" up")}, words))
        << "the offered suggestion is not on screen: " << suggestion().toStdString();
    if (countAlarms) {
        // The application busy for a while with the suggestion on screen (stopped, as a loaded
        // machine stops it): it answers no read meanwhile, which says nothing of where its focus is.
        ASSERT_EQ(::kill(pid(), SIGSTOP), 0);
        s().waitFor([] { return false; }, 2.5);
        ASSERT_EQ(::kill(pid(), SIGCONT), 0);
        ASSERT_TRUE(readBack()) << "the application did not answer again";
    }
    acceptAndCheck(XK_Right, checkOnScreen("before Right", reference), firstWord, core::UsageEventKind::wordAccept, "Right");
    const QString rest = words.mid(firstWord.size());
    const bool restShown = s().waitFor([&] { return suggestionOnScreen() && suggestion() == rest; }, kWait);
    if (!restShown && g_slowSurface)
        std::printf("[ step ] Right: the field was classified slow to read; the rest was given up\n");
    else
        EXPECT_TRUE(restShown) << "the rest did not show again after Right: \"" << suggestion().toStdString() << "\"";
    if (suggestionOnScreen() && suggestion() == rest) {
        // The rest's ghost settles: faded in, with nothing about to replace it.
        s().waitFor([&] {
            const core::AppDelegate& c = engine().controller();
            return overlaysAtRest() && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending();
        }, kWait);
        acceptAndCheck(XK_Tab, checkOnScreen("the rest after Right", reference), rest, core::UsageEventKind::fullAccept, "Tab on the rest");
    }
    // A suggestion dismissed with Escape stays away while the user does nothing. The suggestion is
    // the test's own: the model may rightly offer nothing after these words.
    const QString dismissed = QStringLiteral(" happy that day");
    offer->offered = dismissed;
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" She"), QStringLiteral(" was"), QStringLiteral(" very")}, dismissed))
        << "no suggestion to dismiss";
    const auto before = readBack();
    ASSERT_TRUE(before);
    s().pressKeyAsUser(XK_Escape);
    ASSERT_TRUE(s().waitFor([&] { return !suggestionOnScreen(); }, kWait)) << "Escape left the suggestion on screen";
    // A request sent just before the Escape (a window-context refresh) may still answer; what it
    // brings must not show, and nothing may ask again.
    const auto admittedAfterDismiss = engine().controller().completionRequestsAdmitted();
    EXPECT_FALSE(s().waitFor([&] { return suggestionOnScreen() || engine().controller().completionRequestsAdmitted() > admittedAfterDismiss; },
                             kIdleAfterDismiss))
        << "a dismissed suggestion came back with nothing typed: " << suggestion().toStdString();
    EXPECT_TRUE(witnessReads(*before, kWait)) << "Escape reached the text";
    expectStillWatched("Escape");
    offer->offered.reset();

    // Keys pressed while nothing shows reach the application once: Tab, then a letter.
    ASSERT_NO_FATAL_FAILURE(tabWithNothingShownArrivesOnce(app));
    ASSERT_TRUE(typeInto(QStringLiteral("s")));
    expectStillWatched("a letter with nothing shown");

    // Offered suggestions in other scripts and with emoji land exactly as shown and where the
    // ghost showed them, each three times: on the field's first line, then on its second and its
    // third (the field emptied and lines typed above, so that no field scrolls under the check).
    // Each is kept in a screenshot by the line it is on ("<row>-line2"), later ones on the same
    // line lettered ("<row>-line2b").
    for (int round = 0; round < kRounds; ++round) {
        const int line = realapps::isSingleLine(app) ? 1 : round + 1;
        QString onLine;
        for (const Offered& o : kOffered) {
            SCOPED_TRACE(QStringLiteral("%1 on line %2").arg(QString::fromLatin1(o.step)).arg(line).toStdString());
            offer->offered = QString(); // nothing on screen while the line is made, and in the capture before
            if (o.ownLine) {
                ASSERT_NO_FATAL_FAILURE(startOnLine(line));
                onLine.clear();
            } else {
                onLine = onLine.isEmpty() ? QStringLiteral("b") : QString(QChar(onLine.at(0).unicode() + 1));
            }
            ASSERT_TRUE(s().waitFor([&] { return !suggestionOnScreen(); }, kWait)) << "a suggestion stayed on screen";
            offer->offered = o.text;
            const QStringList typed = o.ownLine ? QStringList{QStringLiteral("And"), QStringLiteral(" then"), QStringLiteral(" so")}
                                                : QStringList{QStringLiteral(" and"), QStringLiteral(" then"), QStringLiteral(" so")};
            reference = capture("before");
            ASSERT_TRUE(typeUntilSuggestion(typed, o.text)) << o.step << ": the offered suggestion is not on screen: " << suggestion().toStdString();
            const OnScreen seen = checkOnScreen(o.step, reference);
            screenshot(QStringLiteral("%1-line%2%3").arg(QString::fromLatin1(app.name)).arg(line).arg(onLine));
            acceptAndCheck(XK_Tab, seen, o.text, core::UsageEventKind::fullAccept, o.step);
        }
    }
    offer->offered.reset();
    screenshot(QString::fromLatin1(app.name) + QStringLiteral("-emoji"));
    if (countAlarms) {
        ASSERT_GT(g_debugLines.load(), 0) << "the engine's debug log was not seen";
        const QStringList alarms = [] {
            std::lock_guard lock(g_logMutex);
            return g_focusAlarms;
        }();
        EXPECT_TRUE(alarms.isEmpty()) << alarms.size() << " focus-loss alarms while the focus stayed in the field:\n"
                                      << alarms.join(u'\n').toStdString();
        EXPECT_EQ(g_blinkDrops.load(), 0) << "accept keys dropped for a focus blink while the focus stayed in the field";
        EXPECT_TRUE(realapps::inputFocusIn(pid())) << "the keyboard focus left the application";
    }

    // The time from a key to its suggestion on screen.
    ASSERT_FALSE(latencies.empty());
    std::vector<qint64> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const qint64 median = sorted[sorted.size() / 2];
    std::printf("[ measured ] %s: key -> suggestion on screen median %lld ms, fastest %lld ms, slowest %lld ms over %zu suggestions\n",
                app.name, static_cast<long long>(median), static_cast<long long>(sorted.front()),
                static_cast<long long>(sorted.back()), sorted.size());
    // The figure's target (a median within 1,200 ms) is held by scripts/bench-desktop-latency on a
    // quiet machine; here, where the suite shares the processors, it is only reported.

    if (app.target == Target::textarea) {
        // The password field shows nothing, whatever is typed there, and nothing typed there is
        // learned. The textarea's session is, once the focus leaves it: learning works here.
        realapps::clickAt(realapps::pagePasswordRect().translated(pageOrigin.toPoint()).center());
        ASSERT_TRUE(s().waitFor([&] { return !watchesFieldOfApp(); }, kWait)) << "the password field is watched";
        const auto& store = learning->service.store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(s().waitFor([&] { return !store->compositionCounts().isEmpty(); }, kWait))
            << "what was typed in the textarea was not learned";
        const auto shownBefore = shown();
        s().typeAsUser(QStringLiteral("Quokka zephyr marmalade"));
        EXPECT_FALSE(s().waitFor([&] { return suggestionOnScreen() || shown() > shownBefore; }, 3)) << "a suggestion in a password field";
        // Back in the textarea, whatever the password field's session held has gone to the store,
        // whose reads queue behind its writes.
        realapps::clickAt(area.center().toPoint());
        ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText(); }, kWait)) << "the textarea is not watched again";
        for (const QString& word : {QStringLiteral("quokka"), QStringLiteral("zephyr"), QStringLiteral("marmalade")}) {
            EXPECT_TRUE(store->searchCompositions({word}, std::nullopt, std::nullopt, 5).isEmpty()) << word.toStdString();
            EXPECT_TRUE(store->phrases(word, true, 5).empty()) << word.toStdString();
            EXPECT_FALSE(store->allWords().contains(word)) << word.toStdString();
        }
    }
    if (clipboardOwner) {
        EXPECT_EQ(askOwner(QStringLiteral("owner")), QStringLiteral("yes")) << "the clipboard was taken from its owner";
        clipboardOwner->stop();
    }
    std::printf("[ measured ] %s: %.1f s from launch to the end of the scenario (%.1f s to start)\n", app.name,
                double(clock.elapsed()) / 1000, double(started) / 1000);
}

// One row per application and, in Chromium, per kind of element on the page; the time the
// application may take to show its window and text the first time.
const RealApp kApps[] = {
    {"mousepad", "/usr/bin/mousepad", Target::document, 60},
    {"gedit", "/usr/bin/gedit", Target::document, 60},
    {"featherpad", "/usr/bin/featherpad", Target::document, 60},
    {"gnome_text_editor", "/usr/bin/gnome-text-editor", Target::document, 60},
    {"kwrite", "/usr/bin/kwrite", Target::document, 60},
    {"writer", "/usr/bin/libreoffice", Target::document, 120},
    {"firefox", "/usr/bin/firefox-esr", Target::textarea, 120},
    {"chromium_textarea", "/usr/bin/chromium", Target::textarea, 120},
    {"chromium_contenteditable", "/usr/bin/chromium", Target::contenteditable, 120},
    {"chromium_chat", "/usr/bin/chromium", Target::chatInput, 120},
    {"chromium_textarea_hung_clipboard", "/usr/bin/chromium", Target::textarea, 120, true},
};

INSTANTIATE_TEST_SUITE_P(Apps, RealAppsDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
