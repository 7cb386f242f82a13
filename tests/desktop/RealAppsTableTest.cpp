// The engine as the program composes it (engineFactoryOver the Linux desktop the program's factory
// chooses, the bundled model, the program's learning service) in applications nobody here wrote,
// installed from Debian: mousepad, gedit, FeatherPad, GNOME Text Editor, LibreOffice Writer, and
// a page in Firefox and Chromium with a textarea, a contenteditable div, a chat input and a
// password input. One scenario for every row of the table: click into the text, type as a user
// through XTest; the suggestion shows at the caret the application reports (read by this process
// as a separate accessibility client), on its line, in the field's face and as wide as the
// application draws the same text, or in the bubble; Tab accepts exactly, as the engine and a
// separate accessibility client in a process of its own read the field back (the model's text, text
// with accents, Cyrillic, CJK, and an emoji after two others in the paragraph), Right takes one word
// and the rest shows again, Escape keeps a suggestion away while the user does nothing, Tab and a
// letter with nothing shown arrive once, the engine still watches the field after each of these,
// and what it records and logs as accepted is what landed. In the browsers' textarea row, a
// password field shows nothing and nothing typed there is learned. Only the completion source
// differs from the program's: it asks the model, except while the test has a suggestion of its own
// to offer. With $QB_SHOTS_DIR set, screenshots of the first ghost and of the text after the emoji
// are kept there. Each row prints the time it took.
#include "AutoCompleteCore/engine/CompletionSource.h"
#include "AutoCompleteCore/overlay/BubblePlacement.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"
#include "Base/defaults/UserDefaults.h"
#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/text/Graphemes.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/FontconfigFontCatalog.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/DesktopEngine.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"
#include "EngineProcessHome.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QUrl>
#include <QScreen>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::DesktopSession;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

constexpr double kModelWait = 120;
constexpr double kWait = 30;
// How long a dismissed suggestion must stay away while the user does nothing.
constexpr double kIdleAfterDismiss = 10;

struct Usage {
    core::UsageEventKind kind;
    QString text;
};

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
void countingLogSink(const QByteArray& utf8)
{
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

// --- the completion source ---------------------------------------------------------------------------

// What the test offers instead of the model while `offered` is set: every request is answered
// with it. Empty: the model answers.
struct OfferedSuggestion {
    std::optional<QString> offered;
    int requests = 0; // completions asked for (main thread)
};

// The program's completion source over the pipeline, answering from the test's offer while there
// is one. An answer comes later on the main thread, and not at all once a newer request or a
// cancellation made its request stale.
class OfferingCompletions final : public core::CompletionSource {
public:
    OfferingCompletions(base::MainLoop& loop, std::unique_ptr<core::CompletionSource> model,
                        std::shared_ptr<OfferedSuggestion> offer)
        : m_loop(loop), m_model(std::move(model)), m_offer(std::move(offer))
    {
    }
    bool isReady() const override { return m_model->isReady(); }
    void complete(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        ++m_offer->requests;
        if (!answerFromOffer(f))
            m_model->complete(c, std::move(p), std::move(f));
    }
    void completeFromPreEncoded(const core::AutoCompleteContext& c, PartialCallback p, CompletionCallback f) override
    {
        ++m_offer->requests;
        if (!answerFromOffer(f))
            m_model->completeFromPreEncoded(c, std::move(p), std::move(f));
    }
    void preEncode(const core::AutoCompleteContext& c) override { m_model->preEncode(c); }
    void cancelInFlight() override
    {
        ++m_generation;
        m_model->cancelInFlight();
    }
    void startSpeculative(const core::AutoCompleteContext& c, const QString& shown) override
    {
        if (!m_offer->offered)
            m_model->startSpeculative(c, shown);
    }
    std::optional<QString> takeSpeculative(const QString& before, const core::ContextRevision& revision) override
    {
        return m_offer->offered ? std::nullopt : m_model->takeSpeculative(before, revision);
    }
    void discardSpeculative() override { m_model->discardSpeculative(); }
    void countTypeThroughMatch() override { m_model->countTypeThroughMatch(); }
    void setLastShownCompletion(const QString& text) override { m_model->setLastShownCompletion(text); }
    void setLexicon(const QStringList& words) override { m_model->setLexicon(words); }
    void setLexiconOptOutApps(const QSet<QString>& ids) override { m_model->setLexiconOptOutApps(ids); }
    void countAccepted() override { m_model->countAccepted(); }
    void countDismissed() override { m_model->countDismissed(); }

private:
    bool answerFromOffer(const CompletionCallback& f)
    {
        const std::uint64_t generation = ++m_generation;
        if (!m_offer->offered)
            return false;
        m_model->cancelInFlight();
        m_loop.post([this, alive = std::weak_ptr<int>(m_alive), generation, f, text = *m_offer->offered] {
            if (!alive.expired() && generation == m_generation)
                f(text, std::nullopt);
        });
        return true;
    }

    base::MainLoop& m_loop;
    std::unique_ptr<core::CompletionSource> m_model;
    std::shared_ptr<OfferedSuggestion> m_offer;
    std::uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};

// The Linux desktop the program chooses, with the offering completion source in each engine.
class OfferingDesktop final : public DesktopForEngines {
public:
    OfferingDesktop(std::shared_ptr<DesktopForEngines> linux, std::shared_ptr<OfferedSuggestion> offer)
        : m_linux(std::move(linux)), m_offer(std::move(offer))
    {
    }
    core::Engine::Platform platformFor(base::MainLoop& loop) override
    {
        core::Engine::Platform p = m_linux->platformFor(loop);
        p.completionSource = [&loop, offer = m_offer](std::shared_ptr<core::CompletionPipeline> pipeline) {
            return std::make_unique<OfferingCompletions>(loop, core::makePipelineCompletionSource(std::move(pipeline)), offer);
        };
        return p;
    }

private:
    std::shared_ptr<DesktopForEngines> m_linux;
    std::shared_ptr<OfferedSuggestion> m_offer;
};

class EngineOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ranElsewhere = test::ranInOwnProcess(600);
        if (ranElsewhere)
            return;
        base::Logger::setSinkForTesting(&countingLogSink);
        base::Logger::debugEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        base::Logger::insertDiagEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        base::Logger::learningLogEnabled = qEnvironmentVariableIsSet("QB_DESKTOP_DEBUG_LOG");
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model = base::findResource(base::kBundledModelResource).value_or(QString());
        ASSERT_TRUE(QFileInfo(model).isFile()) << "the bundled model is missing from the build tree";
        home.emplace(std::initializer_list<const char*>{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"});
        ASSERT_TRUE(home->isValid());
    }

    void TearDown() override
    {
        if (ranElsewhere)
            return;
        if (handle) {
            bool drained = false;
            handle->shutdown([&drained] { drained = true; });
            EXPECT_TRUE(s().waitFor([&] { return drained; }, kModelWait)) << "the engine did not drain";
            handle.reset();
        }
        factory = nullptr;
        // The store finishes its writes (the engine's last session among them) and hands itself
        // back to this thread before the service goes.
        if (learning && learning->service.store())
            learning->service.store()->close();
        QCoreApplication::processEvents();
        learning.reset();
        QCoreApplication::processEvents();
        notifications.reset();
        application.reset();
        home.reset();
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = false;
        base::Logger::insertDiagEnabled = false;
        base::Logger::learningLogEnabled = false;
    }

    static DesktopSession& s() { return DesktopSession::shared(); }

    // The program's learning service over its store in this test's home, as the program makes it.
    struct Learning {
        explicit Learning(base::MainLoop& loop, base::NotificationCenter& notifications)
            : defaults(base::UserDefaults::standardFilePath()),
              settings(defaults, loginItems, SettingsManager::defaultModelsFolder(), ModelCatalogFiles{}),
              styles(WritingConfigStore::defaultFolder(), {loop, notifications, defaults, settings, {}, {}}),
              service({loop, settings, styles, state, LearningService::defaultStoreLocation(),
                       LearningService::makeStoreFactory(loop, spelling, resolver), {}})
        {
        }
        base::UserDefaults defaults;
        FakeLoginItemService loginItems;
        SettingsManager settings;
        WritingConfigStore styles;
        AppState state;
        platform::Cld2LanguageRecognizer recognizer;
        platform::LinuxLocaleServices locale;
        llm::LanguageResolver resolver{recognizer, locale};
        platform::HunspellSpellChecker spelling;
        LearningService service;
    };

    // Makes the engine as the program does, with its learning service, and waits for the model.
    void compose()
    {
        notifications = std::make_unique<base::NotificationCenter>(s().loop());
        learning = std::make_unique<Learning>(s().loop(), *notifications);
        factory = engineFactoryOver(s().loop(), [this]() -> DesktopForEnginesChoice {
            auto linux = chooseLinuxDesktop(s().loop());
            if (!linux.desktop)
                return linux;
            return {std::make_shared<OfferingDesktop>(std::move(linux.desktop), offer), QString()};
        });
        EngineCreation creation;
        creation.modelPath = model;
        creation.modelFormat = llm::ModelFormat::chatml;
        creation.insertsSpaceAfterAcceptedWord = false;
        handle = std::dynamic_pointer_cast<CoreEngineHandle>(factory(creation));
        ASSERT_TRUE(handle) << "no engine for this desktop";
        handle->setRecordUsage([this](core::UsageEventKind kind, const QString& text, const std::optional<QString>&,
                                      const std::optional<QString>&) { usage.push_back({kind, text}); });
        handle->setLearningProvider(&learning->service);
        learning->service.setCore(handle->learningLink());
        handle->applicationDidFinishLaunching();
        ASSERT_TRUE(s().waitFor([&] { return handle->isModelLoaded(); }, kModelWait))
            << engine().modelLoadFailureReason().value_or(QStringLiteral("load timed out")).toStdString();
        ASSERT_TRUE(engine().accessibilityService()) << "services did not start";
        ASSERT_TRUE(s().waitFor([&] { return learning->service.isLearningActive(); }, kWait))
            << "the learning store did not open";
    }

    // Starts the application on the private desktop with a document (or page) of its own and
    // waits for its window to settle.
    void launch(const RealApp& app)
    {
        ASSERT_EQ(::access(app.program, X_OK), 0) << app.program << " is missing (run scripts/bootstrap)";
        QString error;
        const auto recipe = realapps::launchRecipe(app, home->filePath(QStringLiteral("app")), &error);
        ASSERT_TRUE(recipe) << error.toStdString();
        application = DesktopProcess::start(recipe->argv, recipe->environment, false, -1, &error);
        ASSERT_TRUE(application) << error.toStdString();
        ASSERT_TRUE(s().waitFor([&] { return !realapps::windowOf(pid()).isEmpty(); }, app.startSeconds))
            << app.name << " never showed a window";
        // The application places and sizes its window after showing it; a window that moves
        // under the first words hides their suggestion until the next key.
        QRect frame;
        QElapsedTimer unchanged;
        unchanged.start();
        ASSERT_TRUE(s().waitFor([&] {
            const QRect now = realapps::windowOf(pid());
            if (now != frame) {
                frame = now;
                unchanged.restart();
            }
            return unchanged.elapsed() >= 1000;
        }, app.startSeconds)) << app.name << "'s window never settled";
    }

    int pid() const { return application ? int(application->pid()) : 0; }
    core::Engine& engine() const { return handle->engine(); }
    core::AccessibilityService& ax() const { return *engine().accessibilityService(); }

    // The engine watches a field of the application itself: a field of the application that had the
    // focus before, still held while this one is frontmost, is not one.
    bool watchesFieldOfApp() const
    {
        auto* service = engine().accessibilityService();
        if (!service || !realapps::ofApplication(service->observedPid(), pid()) || !service->hasCurrentTextField())
            return false;
        // A field with a DOM identifier is recorded by its identity, any other by its trace.
        const auto& identity = service->lastLogicalFieldIdentity();
        const auto& trace = service->lastNativeFieldTrace();
        return realapps::ofApplication(identity ? identity->pid : trace ? trace->pid : 0, pid());
    }

    // The field as read over AT-SPI2, once no insertion of the engine's is under way (its own reads
    // of the field run meanwhile).
    std::optional<QString> fieldText() const
    {
        if (engine().controller().suggestionController().isInsertingSuggestion())
            return std::nullopt;
        const auto info = engine().accessibilityService()->currentTextFieldInfo();
        return info && info->textContent ? info->textContent : std::nullopt;
    }

    // The field read back: a read may fail while the application is busy, so this waits for one
    // that succeeds; nothing when none did.
    std::optional<QString> readBack() const
    {
        std::optional<QString> text;
        s().waitFor([&] { return (text = fieldText()).has_value(); }, kWait);
        return text;
    }

    // The field's text as a separate accessibility client reads it, in a process of its own (the
    // element holding the focus in the application); nothing when it found none or did not answer.
    std::optional<QString> witnessText() const
    {
        QProcess probe;
        probe.start(QStringLiteral(QB_ATSPI_TEXT_PROBE), {QString::number(pid())});
        if (!probe.waitForFinished(int(kWait * 1000)) || probe.exitCode() != 0)
            return std::nullopt;
        const QByteArray line = probe.readAllStandardOutput().trimmed();
        if (!line.startsWith("text "))
            return std::nullopt;
        return QUrl::fromPercentEncoding(line.mid(5));
    }

    // The caret the application reports, read until a read answers and the next one agrees (it
    // lags behind an insertion). A full read waits for the application however long it takes; the
    // engine's own caret read gives up after its wait budget, which a busy machine can exceed on
    // every read.
    std::optional<QRectF> readCaret() const
    {
        std::optional<QRectF> last, now;
        s().waitFor([&] {
            const auto info = ax().currentTextFieldInfo();
            last = std::exchange(now, info ? info->cursorBounds : std::nullopt);
            return now && last == now;
        }, kWait);
        return now;
    }

    bool ghostVisible() const
    {
        auto* vc = engine().inlineOverlay().viewController();
        return engine().inlineOverlay().isVisible() && vc && !vc->ghostTextView()->currentText.isEmpty();
    }
    bool bubbleVisible() const { return engine().bubbleOverlay().isPanelVisible() && !suggestion().isEmpty(); }
    bool suggestionOnScreen() const { return ghostVisible() || bubbleVisible(); }
    QString suggestion() const { return engine().controller().suggestionController().currentSuggestionText(); }
    std::int64_t shown() const { return engine().completionMetricsSummary()->completionsShown; }

    void typeInto(const QString& typed)
    {
        const auto before = readBack();
        ASSERT_TRUE(before) << "the field cannot be read";
        s().typeAsUser(typed);
        // An emptied editable element's line break ("\n") goes once it holds text.
        const QString expected = *before == QLatin1String("\n") ? typed : *before + typed;
        ASSERT_TRUE(s().waitFor([&] { return fieldText() == expected; }, kWait))
            << "the field has " << fieldText().value_or(QStringLiteral("<nothing>")).toStdString();
    }

    bool waitForSuggestionOr(const std::function<bool()>& giveUp)
    {
        const core::AppDelegate& c = engine().controller();
        // The suggestion counts once the engine has seen what the field now holds: a ghost still
        // on screen from before the last words (their change not yet announced) is not the one
        // the user answers.
        const auto seenByEngine = [&] {
            const auto text = fieldText();
            return text && c.lastObservedTextBefore() == *text;
        };
        const auto ready = [&] {
            return suggestionOnScreen() && !c.isDebounceArmed() && !c.isPostAcceptRetriggerPending() && seenByEngine();
        };
        // A suggestion still growing (a partial result shown before the whole) is read once it
        // has stood still for a moment: the user answers what stays on screen.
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
    // is that one).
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
            typeInto(word);
            if (::testing::Test::HasFatalFailure())
                return false;
            const QString now = readBack().value_or(QString());
            // Held for confirmation, or nothing to show for the text now in the field: the user
            // types on.
            const auto refusedNow = [&] {
                std::lock_guard lock(g_logMutex);
                return !now.isEmpty() && (g_refusedTexts.contains(now) || g_refusedLengths.contains(base::text::graphemeCount(now)));
            };
            if (waitForSuggestionOr([&] { return (g_heldForConfirmation.load() > held || refusedNow()) && !c.isDebounceArmed(); })
                && (!wanted || suggestion() == *wanted))
                return true;
        }
        return false;
    }

    // What was on screen when the user pressed an accept key.
    struct OnScreen {
        bool inlineGhost = false;
        QString text;
        double width = 0; // the ghost's text as drawn
        QRectF caret;
    };

    // Checks the suggestion on screen: inline, it starts at the caret the application reports, on
    // the caret's line, in the face the application reports, and within a one-line field; in the
    // bubble, the bubble is mapped.
    OnScreen checkOnScreen(const char* step)
    {
        OnScreen seen;
        seen.text = suggestion();
        // In the bubble the caret is what the application could not place: only the bubble counts.
        const bool inlineGhost = ghostVisible();
        const auto caret = inlineGhost ? readCaret() : std::nullopt;
        EXPECT_TRUE(caret || !inlineGhost) << step << ": no caret over AT-SPI";
        seen.caret = caret.value_or(QRectF());
        if (!inlineGhost) {
            const auto* bubble = engine().bubbleOverlay().window();
            const QRect panel = bubble ? realapps::mappedFrame(bubble->winId()) : QRect();
            EXPECT_FALSE(panel.isEmpty()) << step << ": the bubble is not mapped";
            // The bubble sits against the application's text: left-aligned with it, so starting
            // inside the application's window, and above or below the text, so meeting the
            // window's height.
            const int margin = int(core::bubble::kShadowMargin);
            const QRect drawn = panel.adjusted(margin, margin, -margin, -margin);
            const QRect window = realapps::windowOf(pid());
            EXPECT_TRUE(panel.isEmpty() || (drawn.left() >= window.left() - 2 && drawn.left() < window.right()
                                            && drawn.bottom() >= window.top() - 2 && drawn.top() <= window.bottom()))
                << step << ": the bubble at " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
                << " is not at the application's window " << window.x() << "," << window.y() << " " << window.width() << "x"
                << window.height();
            std::printf("[ step ] %s: in the bubble: \"%s\"\n", step, seen.text.toUtf8().constData());
            return seen;
        }
        seen.inlineGhost = true;
        const core::OverlayWindow* panel = engine().inlineOverlay().overlayWindow();
        const QRect frame = panel ? realapps::mappedFrame(panel->winId()) : QRect();
        EXPECT_FALSE(frame.isEmpty()) << step << ": the overlay window is not mapped";
        const core::GhostTextView* ghost = engine().inlineOverlay().viewController()->ghostTextView();
        const QFontMetricsF metrics(ghost->currentFont);
        seen.width = ghost->unwrappedWidth(); // as the view lays it out and draws it
        const double left = frame.left() + ghost->currentFirstLineIndent;
        const double baseline =
            frame.top() + ghost->subpixelOrigin.y() + ghost->verticalOffset() + ghost->lineRect(0).top() + metrics.ascent();
        EXPECT_NEAR(left, seen.caret.right(), 3) << step << ": the ghost does not start at the caret";
        EXPECT_NEAR(baseline, seen.caret.bottom() - metrics.descent(), 3)
            << step << ": the ghost is not on the caret's line (caret " << seen.caret.top() << "+" << seen.caret.height()
            << ", ghost top " << frame.top() << ")";
        if (const auto info = ax().currentTextFieldInfo(); info && info->fontInfo) {
            const auto face = platform::FontconfigFontCatalog().font(info->fontInfo->fontName, 12);
            EXPECT_TRUE(face) << "fontconfig has no face for " << info->fontInfo->fontName.toStdString();
            if (face) {
                EXPECT_EQ(QFontInfo(ghost->currentFont).family(), *face->familyName)
                    << step << ": reported " << info->fontInfo->fontName.toStdString();
            }
        }
        if (row && realapps::isSingleLine(*row)) {
            const auto area = ax().currentTextFieldInfo() ? ax().currentTextFieldInfo()->textAreaBounds : std::nullopt;
            const double fieldRight = area.value_or(QRectF()).right();
            EXPECT_TRUE(area && left + seen.width <= fieldRight + 2 && ghost->lineRect(1).isEmpty())
                << step << ": the ghost runs out of the one-line field (ghost " << left << "+" << seen.width << ", field right "
                << fieldRight << ")";
        }
        std::printf("[ step ] %s: inline at %.0f,%.0f (caret %.0f,%.0f): \"%s\"\n", step, left, baseline, seen.caret.right(),
                    seen.caret.bottom(), seen.text.toUtf8().constData());
        return seen;
    }

    // The engine still watches the application's field a moment after a step (it lets go of a
    // field only when another element holds the focus).
    void expectStillWatched(const char* step)
    {
        EXPECT_FALSE(s().waitFor([&] { return !watchesFieldOfApp(); }, 1.5)) << step << ": the engine let go of the field";
    }

    // Presses the accept key on what is on screen and checks what lands: exactly `expected` after
    // the text before, recorded as that kind of accept, logged as inserted, and (inline) as wide
    // as the application draws it.
    void acceptAndCheck(unsigned long key, const OnScreen& seen, const QString& expected, core::UsageEventKind kind,
                        const char* step)
    {
        const auto before = readBack();
        ASSERT_TRUE(before) << step;
        const auto usageBefore = usage.size();
        const auto outcomesBefore = acceptOutcomes().size();
        s().pressKeyAsUser(key);
        EXPECT_TRUE(s().waitFor([&] { return fieldText() == *before + expected; }, kWait))
            << step << ": read back \"" << fieldText().value_or(QString()).toStdString() << "\", expected \""
            << (*before + expected).toStdString() << "\"";
        // The same, read by a client that is not the engine. The witness joins a rich-text
        // editor's paragraphs with nothing between, so line breaks are left out of the comparison
        // (no payload here holds one). Firefox keeps a zero-width no-break space after each emoji
        // typed into it (listed in the README as not done yet), which the engine's reader drops
        // and a plain reader sees; in that row it is the one other difference let pass.
        const auto comparable = [&](QString text) {
            text.remove(QLatin1Char('\n'));
            if (row && QLatin1String(row->name) == QLatin1String("firefox"))
                text.remove(QChar(0xFEFF));
            return text;
        };
        // Writer's focused paragraph is not found by the witness's walk of its tree (it reads
        // nothing there): that row is read back by the engine's reader alone.
        const bool witnessReads = !(row && realapps::isWriter(*row));
        std::optional<QString> witnessed;
        EXPECT_TRUE(!witnessReads || s().waitFor([&] {
            return (witnessed = witnessText()) && comparable(*witnessed) == comparable(*before + expected);
        }, kWait))
            << step << ": a separate reader read \"" << witnessed.value_or(QStringLiteral("<nothing>")).toStdString() << "\"";
        EXPECT_TRUE(s().waitFor([&] { return usage.size() > usageBefore; }, kWait)) << step << ": no accept recorded";
        if (usage.size() > usageBefore) {
            EXPECT_EQ(usage.back().kind, kind) << step;
            EXPECT_EQ(usage.back().text, expected) << step << ": recorded as accepted";
        }
        const QStringList outcomes = acceptOutcomes().mid(outcomesBefore);
        EXPECT_FALSE(outcomes.contains(QStringLiteral("failed"))) << step << ": logged as failed: " << outcomes.join(u',').toStdString();
        if (seen.inlineGhost && kind == core::UsageEventKind::fullAccept) {
            // The application draws the accepted text as wide as the ghost was drawn: the caret
            // moves by the ghost's width when the text stays on the caret's line.
            const auto after = readCaret();
            // Writer sets CJK text in a font of its own (its Asian font, 10.5 pt by default beside
            // 12 pt Western text), which nothing at the caret tells before such text is there.
            const bool ownAsianFont = row && realapps::isWriter(*row) && std::any_of(expected.begin(), expected.end(), [](QChar c) {
                return c.script() == QChar::Script_Han || c.script() == QChar::Script_Hiragana || c.script() == QChar::Script_Katakana;
            });
            if (ownAsianFont) {
                std::printf("[ step ] %s: Writer draws CJK in its Asian font; widths not compared\n", step);
            } else if (after && std::abs(after->top() - seen.caret.top()) < 2) {
                EXPECT_NEAR(after->left() - seen.caret.left(), seen.width, 4)
                    << step << ": the ghost was not drawn in the field's font and size";
            } else {
                std::printf("[ step ] %s: the accepted text left the caret's line; widths not compared\n", step);
            }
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
        // Writer's paragraph is the field: the new one is empty.
        ASSERT_TRUE(s().waitFor([&] {
            const auto now = fieldText();
            return now == *before + QLatin1Char('\n') || (row && realapps::isWriter(*row) && now && now->isEmpty());
        }, kWait)) << "Return did not make a new line: " << fieldText().value_or(QString()).toStdString();
    }

    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("QB_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    bool ranElsewhere = false;
    QString model;
    std::optional<test::TemporaryHome> home;
    std::unique_ptr<base::NotificationCenter> notifications;
    std::unique_ptr<Learning> learning;
    std::shared_ptr<OfferedSuggestion> offer = std::make_shared<OfferedSuggestion>();
    EngineFactory factory;
    std::shared_ptr<CoreEngineHandle> handle;
    std::unique_ptr<DesktopProcess> application;
    std::vector<Usage> usage;
    // The table's row under test; none outside the table.
    const RealApp* row = nullptr;
};

class RealAppsDesktop : public EngineOnDesktop, public ::testing::WithParamInterface<RealApp> {
protected:
    // Clicks into the row's text and waits until the engine watches it with the keyboard there.
    // The browser's page: the autofocused textarea is watched where the page puts it first (that
    // tells where the page is on screen), then the row's element is clicked and takes a key.
    void clickIntoText(const RealApp& app)
    {
        if (!realapps::isBrowser(app)) {
            realapps::clickAt(realapps::windowOf(pid()).center());
            ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); }, app.startSeconds))
                << "the engine never watched the document, or the keyboard is elsewhere";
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
            takesKeys = s().waitFor([&] { return watchesTarget() && !fieldText().value_or(QString()).isEmpty(); }, 2);
        }
        ASSERT_TRUE(takesKeys) << "the page's " << app.name << " element was never watched taking a key";
        // An emptied editable element keeps the line break the browser puts into it (its text is
        // then "\n" with the caret before it): that is empty as far as the user can see.
        const auto emptied = [&] {
            const auto text = readBack();
            return text && (text->isEmpty() || *text == QLatin1String("\n"));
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
            EXPECT_EQ(readBack(), before) << "a Tab the page kept changed the text";
        } else {
            // An editor may indent with spaces instead of a tab character: one indent either way.
            const auto oneIndent = [&] {
                const auto now = fieldText();
                if (!now || !now->startsWith(*before))
                    return false;
                const QString added = now->mid(before->size());
                return added == QStringLiteral("\t") || (!added.isEmpty() && added.size() <= 8 && added.trimmed().isEmpty() && !added.contains(u'\t'));
            };
            EXPECT_TRUE(s().waitFor(oneIndent, kWait)) << "the Tab did not arrive: " << fieldText().value_or(QString()).toStdString();
            const QString once = fieldText().value_or(QString());
            // Each look reads the field once: a read the busy application did not answer is no change.
            EXPECT_FALSE(s().waitFor([&] {
                const auto now = fieldText();
                return now && *now != once;
            }, 1))
                << "the Tab arrived again: " << fieldText().value_or(QString()).toStdString();
        }
        expectStillWatched("Tab with nothing shown");
    }

    QPointF pageOrigin;
};

// Suggestions the test offers, each accepted with Tab in turn: text in several scripts, then two
// emoji and a third after them in the same paragraph (offsets after an emoji differ by unit).
struct Offered {
    const char* step;
    QString text;
    bool ownLine; // on a line of its own in a field of several lines
};
const Offered kOffered[] = {
    {"accents and a dash", QStringLiteral(" caf\u00e9 \u2014 na\u00efve"), true},
    {"Cyrillic", QStringLiteral(" \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"), true},
    {"CJK", QStringLiteral(" \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"), true},
    {"two emoji", QStringLiteral(" \U0001F642 and \U0001F389"), true},
    {"an emoji after two", QStringLiteral(" \U0001F44D done"), false},
    {"after three emoji", QStringLiteral(" and more"), false},
};

TEST_P(RealAppsDesktop, TypeSeeAcceptDismissAndTypeUntouched)
{
    if (ranElsewhere)
        return;
    const RealApp& app = GetParam();
    row = &app;
    QElapsedTimer clock;
    clock.start();
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(clickIntoText(app));
    const qint64 started = clock.elapsed();
    const QRectF area = ax().currentTextFieldInfo()->textAreaBounds.value_or(QRectF());

    // Typing brings the model's suggestion at the caret; Tab inserts exactly it.
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral("Once upon a time"), QStringLiteral(" there"), QStringLiteral(" lived")}))
        << "no suggestion in " << app.name;
    const OnScreen first = checkOnScreen("the model's suggestion");
    screenshot(QString::fromLatin1(app.name));
    acceptAndCheck(XK_Tab, first, first.text, core::UsageEventKind::fullAccept, "Tab on the model's suggestion");

    // Right takes the next word; the rest shows again and Tab takes it.
    const QString words = QStringLiteral(" over the hills"), firstWord = QStringLiteral(" over");
    offer->offered = words;
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" She"), QStringLiteral(" went"), QStringLiteral(" up")}, words))
        << "the offered suggestion is not on screen: " << suggestion().toStdString();
    acceptAndCheck(XK_Right, checkOnScreen("before Right"), firstWord, core::UsageEventKind::wordAccept, "Right");
    const QString rest = words.mid(firstWord.size());
    const bool restShown = s().waitFor([&] { return suggestionOnScreen() && suggestion() == rest; }, kWait);
    if (!restShown && g_slowSurface)
        std::printf("[ step ] Right: the field was classified slow to read; the rest was given up\n");
    else
        EXPECT_TRUE(restShown) << "the rest did not show again after Right: \"" << suggestion().toStdString() << "\"";
    if (suggestionOnScreen() && suggestion() == rest)
        acceptAndCheck(XK_Tab, checkOnScreen("the rest after Right"), rest, core::UsageEventKind::fullAccept, "Tab on the rest");
    offer->offered.reset();

    // A suggestion dismissed with Escape stays away while the user does nothing.
    ASSERT_TRUE(typeUntilSuggestion({QStringLiteral(" She"), QStringLiteral(" was"), QStringLiteral(" very")}))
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
    EXPECT_EQ(readBack(), before) << "Escape reached the text";
    expectStillWatched("Escape");

    // Keys pressed while nothing shows reach the application once: Tab, then a letter.
    ASSERT_NO_FATAL_FAILURE(tabWithNothingShownArrivesOnce(app));
    const auto beforeLetter = readBack();
    ASSERT_TRUE(beforeLetter);
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("s")));
    EXPECT_EQ(readBack(), *beforeLetter + QStringLiteral("s"));
    expectStillWatched("a letter with nothing shown");

    // Offered suggestions in other scripts and with emoji land exactly as shown. Each is kept in
    // a screenshot by the line it is on ("<row>-line4"), later ones on the same line lettered
    // ("<row>-line5b").
    int line = 1;
    QString onLine;
    for (const Offered& o : kOffered) {
        SCOPED_TRACE(o.step);
        const bool ownLine = o.ownLine && !realapps::isSingleLine(app);
        if (ownLine) {
            ASSERT_NO_FATAL_FAILURE(newLine());
            ++line;
            onLine.clear();
        } else {
            onLine = onLine.isEmpty() ? QStringLiteral("b") : QString(QChar(onLine.at(0).unicode() + 1));
        }
        offer->offered = o.text;
        const QStringList typed = ownLine ? QStringList{QStringLiteral("And"), QStringLiteral(" then"), QStringLiteral(" so")}
                                          : QStringList{QStringLiteral(" and"), QStringLiteral(" then"), QStringLiteral(" so")};
        ASSERT_TRUE(typeUntilSuggestion(typed, o.text)) << o.step << ": the offered suggestion is not on screen: " << suggestion().toStdString();
        const OnScreen seen = checkOnScreen(o.step);
        screenshot(QStringLiteral("%1-line%2%3").arg(QString::fromLatin1(app.name)).arg(line).arg(onLine));
        acceptAndCheck(XK_Tab, seen, o.text, core::UsageEventKind::fullAccept, o.step);
        offer->offered.reset();
    }
    screenshot(QString::fromLatin1(app.name) + QStringLiteral("-emoji"));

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
    {"writer", "/usr/bin/libreoffice", Target::document, 120},
    {"firefox", "/usr/bin/firefox-esr", Target::textarea, 120},
    {"chromium_textarea", "/usr/bin/chromium", Target::textarea, 120},
    {"chromium_contenteditable", "/usr/bin/chromium", Target::contenteditable, 120},
    {"chromium_chat", "/usr/bin/chromium", Target::chatInput, 120},
};

INSTANTIATE_TEST_SUITE_P(Apps, RealAppsDesktop, ::testing::ValuesIn(kApps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qb::app
