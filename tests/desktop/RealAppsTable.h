#pragma once
// The real-applications table's fixture (RealAppsTableTest.cpp has the scenarios and the rows): the
// engine as the program composes it, on the private desktop, in an application nobody here wrote;
// the user's typing, accepts and dismissals as XTest makes them; what lands read back by a separate
// accessibility client in a process of its own, and what is on screen by captures of it; what the
// engine logs, as the log sink here counts it.
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qb::app::realappstable {

using test::kModelWait;
using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;


// How long a dismissed suggestion must stay away while the user does nothing.
inline constexpr double kIdleAfterDismiss = 10;

// Times the engine held a suggestion back until the field's text is confirmed: a hold on a
// pause-cadence surface, a completion held by the text model, or the field classified as slow to
// read (its reads then wait for confirmation, which comes with the next key).
inline std::atomic<int> g_heldForConfirmation{0};
// Whether the engine classified the field as slow to read (a loaded machine makes any application
// so): it then gives up a word-by-word chain whose text is not yet confirmed.
inline std::atomic<bool> g_slowSurface{false};
inline std::mutex g_logMutex;
// The texts the engine decided to show nothing for, as its log names them, or their lengths (in
// graphemes) where the log leaves the text out.
inline QStringList g_refusedTexts;
inline QList<qsizetype> g_refusedLengths;
// What the engine logged of each accept's insertion: "successfully" or "failed".
inline QStringList g_acceptOutcomes;
// The focus-loss alarms the engine raised (a loss taken at once, or one whose grace it waits out),
// as its debug log has them; the accept keys it dropped for a focus blink; the debug lines seen at
// all. The debug log is only looked at, not written out, unless $QB_DESKTOP_DEBUG_LOG asks for it
// (which also turns it on in every row).
inline QStringList g_focusAlarms;
inline std::atomic<int> g_blinkDrops{0};
inline std::atomic<int> g_debugLines{0};
// The test's log sink: counts what the lines above keep, and writes the line to standard error.
void countingLogSink(const QByteArray& utf8);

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
    bool waitForSuggestionOr(const QString& typed, const std::function<bool()>& giveUp, QElapsedTimer* firstSeen = nullptr);

    // Types the words one after another until a suggestion is on screen (and, with `wanted`, it
    // is that one). With `wanted`, the time from the word's last key to the suggestion on screen
    // is kept as a key → ghost latency.
    bool typeUntilSuggestion(const QStringList& words, const std::optional<QString>& wanted = std::nullopt);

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
    OnScreen checkOnScreen(const char* step, const QImage& reference);

    // Where the ghost was drawn against where the application draws the text it became, each as
    // the pixels that differ from the screen before the words were typed (what the application
    // drew around them cancels out): the ink rows in the ghost's first columns, with the ghost and
    // once the text landed, agree within 3 px; where the whole suggestion landed from the ghost's
    // one line, so do the columns its ink spans (the application's caret after the text left out).
    void expectDrawnWhereItLands(const OnScreen& seen, const QString& landedText, const char* step);

    // The ink in `area` of a capture, less a caret at its right end: a bar at most 3 px wide, apart
    // from the ink before it, inked over nine tenths of the area's rows.
    static QRect withoutCaret(const QImage& shot, const QImage& reference, const QRect& area);

    // The engine still watches the application's field a moment after a step (it lets go of a
    // field only when another element holds the focus).
    void expectStillWatched(const char* step)
    {
        EXPECT_FALSE(s().waitFor([&] { return !watchesFieldOfApp(); }, 1.5)) << step << ": the engine let go of the field";
    }

    // Where the focus is, for a failure that says the engine watches no field: the frame of the
    // focused text element as the separate client reads it (whether it lies in `expectedFrame`),
    // and what the engine's watcher still waits for.
    QString focusReport(const QRect& expectedFrame) const;

    // Presses the accept key on what is on screen and checks what lands: exactly `expected` after
    // the text before, as the witness reads it, recorded as that kind of accept, logged as
    // inserted, and (inline) drawn where the ghost was.
    void acceptAndCheck(unsigned long key, const OnScreen& seen, const QString& expected, core::UsageEventKind kind,
                        const char* step);

    static QStringList acceptOutcomes()
    {
        std::lock_guard lock(g_logMutex);
        return g_acceptOutcomes;
    }

    // A new line (paragraph) below the text, typed as a user.
    void newLine();

    // Empties the field as a user does (select all, delete), then types `lines` lines of text
    // above the line the next words go on.
    void startOnLine(int lines);

    // A capture of the screen at a step of the scenario: each capture before the words that
    // bring a suggestion begins the next step. With $QB_SHOTS_DIR set it is kept there, named by
    // the row, the step and `what` ("gedit-07-landed").
    QImage capture(const char* what);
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
    void clickIntoText(const RealApp& app);

    // Tab pressed with nothing on screen reaches the application once: a tab in an editor's text;
    // on the page, one more Tab counted in its title (it keeps the focus where it is).
    void tabWithNothingShownArrivesOnce(const RealApp& app);
};

} // namespace qb::app::realappstable
