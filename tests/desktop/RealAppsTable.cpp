// The real-applications table's fixture: the log sink, typing as a user until a suggestion shows,
// lines and captures, getting into the row's text.
#include "RealAppsTable.h"

#include "Base/text/Graphemes.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace qb::app::realappstable {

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

bool RealAppsDesktop::waitForSuggestionOr(const QString& typed, const std::function<bool()>& giveUp, QElapsedTimer* firstSeen)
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

bool RealAppsDesktop::typeUntilSuggestion(const QStringList& words, const std::optional<QString>& wanted)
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

void RealAppsDesktop::newLine()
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

void RealAppsDesktop::startOnLine(int lines)
{
    s().pressChordAsUser({XK_Control_L}, XK_a);
    s().pressKeyAsUser(XK_BackSpace);
    ASSERT_TRUE(witnessReads(QString(), kWait)) << "the field was not emptied: " << readBack().value_or(QString()).toStdString();
    for (int i = 1; i < lines; ++i) {
        ASSERT_TRUE(typeInto(QStringLiteral("Line %1").arg(i)));
        ASSERT_NO_FATAL_FAILURE(newLine());
    }
}

QImage RealAppsDesktop::capture(const char* what)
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

void RealAppsDesktop::clickIntoText(const RealApp& app)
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

void RealAppsDesktop::tabWithNothingShownArrivesOnce(const RealApp& app)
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

QString RealAppsDesktop::focusReport(const QRect& expectedFrame) const
{
    const auto frame = witnessFrame();
    QString report = frame ? QStringLiteral("a separate reader finds the focused text element at %1,%2 %3x%4 (%5)")
                                 .arg(frame->x()).arg(frame->y()).arg(frame->width()).arg(frame->height())
                                 .arg(expectedFrame.intersects(*frame) ? QStringLiteral("the expected element")
                                                                       : QStringLiteral("another element"))
                           : QStringLiteral("a separate reader finds no focused text element (%1)").arg(witnessProblem);
    const auto& service = ax();
    const auto state = [](bool pending) { return pending ? QStringLiteral("pending") : QStringLiteral("idle"); };
    report += QStringLiteral("; the engine observes pid %1 (the application's: %2), a field %3, a look %4, a snapshot %5, "
                             "a focus loss %6, its expiry look %7")
                  .arg(service.observedPid())
                  .arg(pid())
                  .arg(service.hasCurrentTextField() ? QStringLiteral("tracked") : QStringLiteral("not tracked"))
                  .arg(state(service.isLookPending()), state(service.isSnapshotPending()), state(service.isFocusLossPending()),
                       state(service.isExpiryLookPending()));
    return report;
}

} // namespace qb::app::realappstable
