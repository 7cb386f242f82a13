#include "AutoCompleteCore/context/WindowContextCoordinator.h"
#include "AnnouncingAccessibility.h"
#include "WindowLayouts.h"

#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AutoCompleteCore/context/ContextInspectorManager.h"
#include "AutoCompleteCore/context/WindowContextSourceAdapter.h"
#include "AutoCompleteCore/engine/WindowContextSource.h"
#include "Base/io/FileOps.h"
#include "Base/log/Logger.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>

namespace qb::core {
namespace {

using namespace qb::core::layouts;
using Coordinator = WindowContextCoordinator;
using Severity = Coordinator::ContextDeltaSeverity;

class WindowContextCoordinatorTest : public ::testing::Test {
protected:
    WindowContextCoordinatorTest()
        : desk(loop), enabler(desk.accessibility(), desk.workspace(), desk.fileProbe(), loop.clock()),
          registry(profiles.path())
    {
        WindowContextService::isDisabled = false;
    }
    ~WindowContextCoordinatorTest() override { WindowContextService::isDisabled = false; }

    std::shared_ptr<Coordinator> make(Coordinator::Switches switches = {}, ContextInspectorManager* inspector = nullptr,
                                      platform::Accessibility* accessibility = nullptr)
    {
        auto service = WindowContextService::create(accessibility ? *accessibility : desk.accessibility(), desk.workspace(),
                                                    &enabler, loop);
        auto c = Coordinator::create({service, registry, transformer, desk.workspace(), loop, &enabler, inspector}, switches);
        c->onContextStateChange = [this](const Coordinator::ContextStateChange& change) { published.push_back(change); };
        c->clearWindowContextOverflows = [this] { ++overflowClears; };
        return c;
    }

    TextFieldInfo fieldOf(const Layout& l, std::optional<QString> documentURL = std::nullopt)
    {
        TextFieldInfo f;
        f.pid = l.app->pid();
        f.applicationName = l.app->info.localizedName.value_or(QString());
        f.bundleID = l.app->info.bundleIdentifier;
        f.windowTitle = l.window->title;
        f.textContent = l.field->state.text;
        f.documentURL = std::move(documentURL);
        return f;
    }

    // The document window's status line (its only static text outside a group).
    static SimElement& statusLineOf(const Layout& l)
    {
        return *std::find_if(l.window->element->children.begin(), l.window->element->children.end(),
                             [](const auto& e) { return e->role == QLatin1String("AXStaticText"); })->get();
    }

    // Reads the field's window again, past the service's cache, and waits for the result.
    void readAgain(Coordinator& c, const TextFieldInfo& field)
    {
        loop.advance(WindowContextService::cacheLifetime);
        c.scrapeWindowContext(field.pid, field.textContent, std::nullopt);
        settle(c);
    }

    // Waits for the extraction that is in flight (if any) to be processed.
    void settle(Coordinator& c)
    {
        ASSERT_TRUE(loop.runUntil([&] { return !c.scrapeInFlightPid(); }));
    }

    // Moves the loop's clock on by `seconds` in small steps, each walk that starts awaited before
    // the clock moves on: a walk reads on a thread of its own and its deadline counts the clock,
    // and its result is taken in within a step of its start, whatever the threads' pace.
    void passSettled(Coordinator& c, double seconds)
    {
        for (int step = 0, steps = int(std::lround(seconds / 0.1)); step < steps; ++step) {
            loop.advance(0.1);
            settle(c);
        }
    }

    // Focus moves to the layout's field: the controller's calls, then the result.
    void focusOn(Coordinator& c, const Layout& l)
    {
        ASSERT_TRUE(c.forceRefresh(fieldOf(l), DBL_MAX));
        settle(c);
    }

    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk;
    ManualAccessibilityEnabler enabler;
    QTemporaryDir profiles;
    AppContextProfileRegistry registry;
    ContextProfileTransformer transformer;
    std::vector<Coordinator::ContextStateChange> published;
    int overflowClears = 0;
};

TEST_F(WindowContextCoordinatorTest, ChatWindowGivesTheConversationAndItsNames)
{
    auto c = make();
    const Layout l = chatWindow(desk, QStringLiteral("Great, I'll tell the team"));
    focusOn(*c, l);
    const auto field = fieldOf(l);
    const auto text = c->isCachedContextStale(field.pid, field.windowTitle, field.documentURL, 25);
    ASSERT_TRUE(text);
    // The chat profile keeps the sender lines and the messages and drops sidebar chrome, the
    // shallow nodes, time stamps, the unread divider and the composer's own text.
    EXPECT_EQ(*text, QStringLiteral("Alice Smith: Did the Q3 launch checklist get signed off by Legal?\n"
                                    "Did the Q3 launch checklist get signed off by Legal?\n"
                                    "Bob Jones: Yes, Priya approved it this morning for launch-planning.\n"
                                    "Yes, Priya approved it this morning for launch-planning."));
    const QStringList terms = c->cachedTerms(field.pid, field.windowTitle, field.documentURL);
    // The channel's name is a title word, so its lower-case form counts; "Did" is a stop word.
    EXPECT_EQ(terms, (QStringList{"launch-planning", "Priya", "Yes", "Legal", "Jones", "Bob", "Smith", "Alice"}));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].hasUsableContext);
    EXPECT_EQ(published[0].deltaSeverity, Severity::major);
    EXPECT_TRUE(published[0].semanticChanged);
    EXPECT_EQ(c->currentContextRevision(field), published[0].contextRevision);
}

TEST_F(WindowContextCoordinatorTest, InspectorSeesEveryNodeWithItsFate)
{
    ContextInspectorManager inspector(registry, profiles.path());
    inspector.setEnabled(true);
    Coordinator::Switches switches;
    switches.contextInspectorEnabled = true;
    auto c = make(switches, &inspector);
    const Layout l = chatWindow(desk, QString());
    focusOn(*c, l);
    QStringList statuses;
    for (const auto& row : inspector.latestRows())
        statuses << row.status;
    EXPECT_TRUE(statuses.contains(QStringLiteral("KEEP keep.profile")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("DROP selector.min-depth")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("DROP filter.regex-drop"))); // the time stamps
    EXPECT_FALSE(statuses.contains(QStringLiteral("UNMATCHED")));
}

TEST_F(WindowContextCoordinatorTest, ChatTextOfAnotherChannelIsDiscarded)
{
    auto c = make();
    Layout l = chatWindow(desk, QString());
    l.window->title = QStringLiteral("design-review (Channel) - Acme - Slack");
    focusOn(*c, l);
    const auto field = fieldOf(l);
    EXPECT_FALSE(c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 0));
    EXPECT_TRUE(c->cachedTerms(field.pid, field.windowTitle, std::nullopt).isEmpty());
    EXPECT_EQ(c->cachedWindowContextPid(), field.pid);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0].hasUsableContext);
    EXPECT_EQ(c->lastWindowContextSummaryKey()->section(QLatin1Char('|'), 0, 0), QStringLiteral("discarded"));
}

TEST_F(WindowContextCoordinatorTest, MailWindowGivesHeadersAndBodyWithoutSignatureOrSecrets)
{
    auto c = make();
    const QString body = QStringLiteral("Hi Sam,\n\nThe budget review with Dana moves to Thursday in Lisbon.\n"
                                        "The staging password is sunflower42.\n\nSent from my iPhone");
    const Layout l = mailWindow(desk, body, QStringLiteral("Thanks Dana, Thursday"));
    focusOn(*c, l);
    const auto field = fieldOf(l);
    const auto text = c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 21);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QStringLiteral("From: Dana Whitfield\nSubject: Budget review for Q3\n"
                                    "Hi Sam,\n\nThe budget review with Dana moves to Thursday in Lisbon."));
    EXPECT_EQ(c->cachedTerms(field.pid, field.windowTitle, std::nullopt),
              (QStringList{"Budget", "review", "Dana", "for", "Lisbon", "Sam", "Subject", "Whitfield"}));
}

TEST_F(WindowContextCoordinatorTest, DocumentWindowAndAStatusLineThatOnlyChangesItsTime)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Our plan for the offsite"), QStringLiteral("Saved at 10:42"));
    focusOn(*c, l);
    const auto field = fieldOf(l);
    EXPECT_EQ(c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 24),
              QStringLiteral("Saved at 10:42\nMaria Chen: Can we move the Helsinki offsite to October?\n"
                             "Goals for Helsinki\nRisks and owners"));
    // The heading that repeats the window title is listed once, as the window's own title, which the
    // profile leaves out; formatting buttons are no text roles of the profile.
    EXPECT_EQ(c->cachedTerms(field.pid, field.windowTitle, std::nullopt),
              (QStringList{"Helsinki", "Risks", "Goals", "October", "Chen", "Maria", "Saved"}));

    // Only the clock time changes: a new window-text hash (major), the same stable hashes.
    SimElement& status = statusLineOf(l);
    status.extraAttributes.front().second = QStringLiteral("Saved at 10:43");
    c->scrapeWindowContext(field.pid, field.textContent, std::nullopt);
    loop.advance(WindowContextService::cacheLifetime); // the service's cache does not answer
    c->scrapeWindowContext(field.pid, field.textContent, std::nullopt);
    settle(*c);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].deltaSeverity, Severity::major);
    EXPECT_FALSE(published[1].semanticChanged);

    // The same state again publishes nothing; another document is a minor change.
    loop.advance(WindowContextService::cacheLifetime);
    c->scrapeWindowContext(field.pid, field.textContent, std::nullopt);
    settle(*c);
    EXPECT_EQ(published.size(), 2u);
    loop.advance(WindowContextService::cacheLifetime);
    c->scrapeWindowContext(field.pid, field.textContent, QStringLiteral("file:///plan-v2.txt"));
    settle(*c);
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[2].deltaSeverity, Severity::minor);
}

// A word processor's status line counts the text being typed and moves a moment after every
// pause. A refresh that finds only those counters moved is no real change (so the suggestion on
// screen stays); new words in the window are.
TEST_F(WindowContextCoordinatorTest, AStatusLineThatOnlyCountsTheTypedTextIsNoRealChange)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Our plan for the offsite"),
                              QStringLiteral("Page 1 of 1 | 12 words, 70 characters | Ln 3, Col 14"));
    focusOn(*c, l);
    const auto field = fieldOf(l);
    SimElement& status = statusLineOf(l);
    struct Case {
        const char* statusLine;
        bool semantic;
    };
    const Case cases[] = {
        {"Page 1 of 1 | 13 words, 76 characters | Ln 3, Col 20", false},
        {"Page 2 of 2 | 140 words, 801 characters | Ln 41, Col 1", false},
        {"Page 2 of 2 | 1 word, 1 character | Ln 1, Col 2", false},
        {"Page 2 of 2 | 1 word, 1 character | Maria replied about Lisbon", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statusLine);
        status.extraAttributes.front().second = QString::fromUtf8(k.statusLine);
        const auto before = published.size();
        loop.advance(WindowContextService::cacheLifetime); // the service's cache does not answer
        c->scrapeWindowContext(field.pid, field.textContent, std::nullopt);
        settle(*c);
        ASSERT_EQ(published.size(), before + 1);
        EXPECT_EQ(published.back().deltaSeverity, Severity::major);
        EXPECT_EQ(published.back().semanticChanged, k.semantic);
    }
}

// A window read by turns with and without one of its elements (a bar that comes and goes, a slow
// walk that misses it) has one change of meaning, not one per reading; a reading that finds
// nothing at all (the tree being rebuilt: the title alone) keeps the last reading. Another window
// with nothing in it is what it is.
TEST_F(WindowContextCoordinatorTest, AWindowReadByTurnsDifferentlyKeepsItsMeaning)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Our plan for the offsite"), QStringLiteral("Saved"));
    focusOn(*c, l);
    const auto field = fieldOf(l);
    SimElement& status = statusLineOf(l);
    const auto read = [&] { ASSERT_NO_FATAL_FAILURE(readAgain(*c, field)); };
    const QString bar = QStringLiteral("Document recovered: Maria restored the Lisbon draft");
    std::vector<bool> meaningChanged;
    for (const QString& line : {bar, QStringLiteral("Saved"), bar, QStringLiteral("Saved"), bar}) {
        status.extraAttributes.front().second = line;
        const auto before = published.size();
        read();
        ASSERT_EQ(published.size(), before + 1);
        meaningChanged.push_back(published.back().semanticChanged);
    }
    EXPECT_EQ(meaningChanged, (std::vector<bool>{true, false, false, false, false}));

    // Nothing readable in the window but its title: the last reading stays, nothing is published.
    std::vector<std::unique_ptr<SimElement>> tree;
    std::swap(tree, l.window->element->children);
    const auto before = published.size();
    read();
    EXPECT_EQ(published.size(), before);
    EXPECT_TRUE(c->cachedWindowContextText());

    // Another window (a new title) with nothing else in it is read as it is.
    l.window->title = QStringLiteral("Untitled 2");
    read();
    ASSERT_EQ(published.size(), before + 1);
    EXPECT_EQ(published.back().windowTitle, QStringLiteral("Untitled 2"));
    EXPECT_TRUE(published.back().semanticChanged);
    std::swap(tree, l.window->element->children);
}

// A busy application answers slowly and the walk stops at its deadline with part of the window
// read: that reading differs from a whole one without the window having changed. The whole reading
// after it is compared with the last whole one, so a real change in between is still one.
TEST_F(WindowContextCoordinatorTest, ACutShortReadingIsNoChangeAndTheWholeOneAfterItIsComparedWithTheLastWhole)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Our plan for the offsite"), QStringLiteral("Saved"));
    focusOn(*c, l);
    const auto field = fieldOf(l);
    SimElement& status = statusLineOf(l);
    struct Step {
        double latency;
        const char* status;
        bool changed;
    };
    const Step steps[] = {
        // focusOn made the first whole reading.
        {0.05, "Saved", false},                                         // cut short
        {0.0, "Saved", false},                                         // whole again
        {0.05, "Saved", false},                                         // cut short again
        {0.0, "Document recovered: Maria restored the Lisbon draft", true}, // whole after a cut one, changed
        {0.05, "Document recovered: Maria restored the Lisbon draft", false}, // cut short
        {0.0, "Exported the plan for Helsinki as a PDF", true},        // whole after a cut one, changed
        {0.0, "Exported the plan for Helsinki as a PDF as well", true}, // a real change between whole readings
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(i++);
        l.app->readLatency = step.latency;
        status.extraAttributes.front().second = QString::fromUtf8(step.status);
        const auto before = published.size();
        ASSERT_NO_FATAL_FAILURE(readAgain(*c, field));
        ASSERT_EQ(published.size(), before + 1) << "every reading here reads differently from the one before";
        EXPECT_EQ(published.back().semanticChanged, step.changed);
    }
}

TEST_F(WindowContextCoordinatorTest, ALabelAndItsValueFromTwoElementsNeverReachTheCache)
{
    auto c = make();
    struct Case {
        bool withOrdinaryText;
    };
    for (const Case k : {Case{true}, Case{false}}) {
        auto& app = desk.addApplication(QStringLiteral("org.sample.Wiki"), QStringLiteral("Wiki"));
        auto& w = desk.addWindow(app, QStringLiteral("Onboarding"), QRectF(0, 0, 800, 600));
        SimElement& page = element(desk, w, nullptr, "AXGroup");
        if (k.withOrdinaryText)
            text(desk, w, &page, QStringLiteral("Team lunch is on Friday at the usual place"));
        text(desk, w, &page, QStringLiteral("The password is"));
        text(desk, w, &page, QStringLiteral("orange"));
        desk.activate(app);
        published.clear();
        c->resetCachedContext();
        c->scrapeWindowContext(app.pid(), std::nullopt, std::nullopt);
        settle(*c);
        const auto cached = c->isCachedContextStale(app.pid(), QStringLiteral("Onboarding"), std::nullopt, 0);
        if (k.withOrdinaryText) {
            EXPECT_EQ(cached, QStringLiteral("Team lunch is on Friday at the usual place"));
        } else {
            EXPECT_FALSE(cached);
            ASSERT_EQ(published.size(), 1u);
            EXPECT_FALSE(published[0].hasUsableContext);
        }
        for (const QString& term : c->cachedWindowContextTerms())
            EXPECT_NE(term.toLower(), QStringLiteral("orange"));
    }
}

TEST_F(WindowContextCoordinatorTest, ForcedRefreshRules)
{
    auto c = make();
    const Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const TextFieldInfo field = fieldOf(l);
    EXPECT_FALSE(c->forceRefresh(field, 1.19));
    EXPECT_EQ(c->refreshGeneration(), 0u);
    EXPECT_TRUE(c->forceRefresh(field, 1.2));
    EXPECT_FALSE(c->forceRefresh(field, 5)); // in flight
    settle(*c);
    EXPECT_EQ(overflowClears, 1);
    EXPECT_FALSE(c->forceRefresh(field, 5)); // cached for this pid, title and document
    TextFieldInfo moved = field;
    moved.documentURL = QStringLiteral("file:///other.txt");
    EXPECT_TRUE(c->forceRefresh(moved, 5));
    settle(*c);

    WindowContextService::isDisabled = true;
    moved.windowTitle = QStringLiteral("Elsewhere");
    EXPECT_FALSE(c->forceRefresh(moved, 5));
    c->windowContextForceOnBundleIDs = {QStringLiteral("com.other")};
    EXPECT_TRUE(c->forceRefresh(moved, 5)); // allowed, but this application is not forced on
    settle(*c);
    EXPECT_FALSE(c->cachedWindowContextText());
}

TEST_F(WindowContextCoordinatorTest, ProcessesNotReadEmptyTheCache)
{
    auto c = make();
    const Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const qint32 pid = l.app->pid();
    auto& own = desk.addOwnApplication(QStringLiteral("QuillBolt"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        qint32 pid;
    };
    const Case cases[] = {
        {"own process", [] {}, own.pid()},
        {"suggestions off", [&] { c->scrapeBlockedBundleIDs = {QStringLiteral("org.sample.Writer")}; }, pid},
        {"disabled and forced on", [&] {
             c->scrapeBlockedBundleIDs.clear();
             c->windowContextDisabledBundleIDs = c->windowContextForceOnBundleIDs = {QStringLiteral("org.sample.Writer")};
         }, pid},
    };
    for (const Case& k : cases) {
        c->windowContextDisabledBundleIDs.clear();
        c->windowContextForceOnBundleIDs.clear();
        c->scrapeBlockedBundleIDs.clear();
        c->resetCachedContext();
        c->scrapeWindowContext(pid, std::nullopt, std::nullopt);
        settle(*c);
        ASSERT_TRUE(c->cachedWindowContextText()) << k.name;
        k.arrange();
        c->scrapeWindowContext(k.pid, std::nullopt, std::nullopt);
        EXPECT_FALSE(c->scrapeInFlightPid()) << k.name;
        EXPECT_FALSE(c->cachedWindowContextText()) << k.name;
        EXPECT_EQ(c->activeContextPid, k.pid) << k.name;
        loop.advance(WindowContextService::cacheLifetime);
    }
}

TEST_F(WindowContextCoordinatorTest, LateResultsAreIgnored)
{
    auto c = make();
    const Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    c->scrapeWindowContext(l.app->pid(), std::nullopt, std::nullopt);
    c->resetCachedContext(); // before the result arrives
    settle(*c);
    EXPECT_FALSE(c->cachedWindowContextText());
    EXPECT_TRUE(published.empty());

    loop.advance(WindowContextService::cacheLifetime); // a fresh walk, not the service's cached answer
    c->scrapeWindowContext(l.app->pid(), std::nullopt, std::nullopt);
    c->clearActiveContext(); // focus lost
    settle(*c);
    EXPECT_FALSE(c->cachedWindowContextText());
}

TEST_F(WindowContextCoordinatorTest, RequestAnswersFollowFieldLengthAndAge)
{
    auto c = make();
    const Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    focusOn(*c, l);
    TextFieldInfo field = fieldOf(l);
    EXPECT_TRUE(c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 499));
    EXPECT_FALSE(c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 500));
    EXPECT_FALSE(c->isCachedContextStale(field.pid, QStringLiteral("Other"), std::nullopt, 10));
    field.textContent = QString(500, QLatin1Char('x'));
    const ContextRevision long500 = c->currentContextRevision(field);
    EXPECT_FALSE(long500.hasUsableContext);
    EXPECT_EQ(long500.windowContextHash, 0);
    EXPECT_NE(long500.contextTermsHash, 0);

    loop.advance(Coordinator::staleAfterSeconds);
    EXPECT_TRUE(c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 10));
    loop.advance(0.01);
    EXPECT_FALSE(c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 10));
    EXPECT_FALSE(c->cachedTerms(field.pid, field.windowTitle, std::nullopt).isEmpty()); // terms do not age
}

TEST_F(WindowContextCoordinatorTest, MostlyChromeWindowKeepsOnlyItsTerms)
{
    auto write = [&](const char* name, const QByteArray& json) {
        ASSERT_TRUE(base::io::atomicWrite(profiles.path() + QLatin1Char('/') + QString::fromLatin1(name), json));
    };
    write("headings.json", "{\"id\":\"headings\",\"displayName\":\"H\",\"bundleIDs\":[\"org.sample.Board\"],"
                           "\"selectors\":{\"includeRoles\":[\"AXHeading\"],\"excludeRoles\":[]}}");
    registry.reload();
    auto c = make();
    struct Case {
        QString heading;
        bool termsOnly;
    };
    for (const Case& k : {Case{QStringLiteral("Apollo Borealis Cygnus"), true}, Case{QStringLiteral("Apollo Borealis"), false}}) {
        auto& app = desk.addApplication(QStringLiteral("org.sample.Board"), QStringLiteral("Board"));
        auto& w = desk.addWindow(app, QStringLiteral("Untitled"), QRectF(0, 0, 800, 600));
        for (int i = 0; i < 10; ++i)
            text(desk, w, nullptr, QStringLiteral("filler paragraph %1 ").arg(i) + QString(80, QLatin1Char('z')));
        element(desk, w, nullptr, "AXHeading", {{"AXValue", k.heading}});
        desk.activate(app);
        published.clear();
        c->resetCachedContext();
        c->scrapeWindowContext(app.pid(), std::nullopt, std::nullopt);
        settle(*c);
        EXPECT_EQ(c->cachedWindowContextText().has_value(), !k.termsOnly) << k.heading.toStdString();
        EXPECT_EQ(c->cachedWindowContextTerms().size(), k.termsOnly ? 3 : 2);
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].hasUsableContext, !k.termsOnly);
    }
}

TEST_F(WindowContextCoordinatorTest, PeriodicRefreshBacksOffWhileTheWindowChurns)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    SimElement& status = statusLineOf(l);
    focusOn(*c, l);
    double idle = 10;
    c->startRefreshTimer(l.app->pid(), [] { return true; }, [&] { return idle; },
                         [](auto done) { done(Coordinator::FocusedFieldSnapshot{}); });

    int version = 0;
    bool churn = true;
    std::vector<int> readAt;
    for (int t = 5; t <= 200; t += 5) {
        if (churn)
            status.extraAttributes.front().second = QStringLiteral("Status revision %1").arg(++version);
        const quint64 before = c->refreshGeneration();
        loop.advance(5);
        settle(*c);
        if (c->refreshGeneration() != before)
            readAt.push_back(t);
        if (t == 80)
            churn = false;
    }
    // Changing text: 5, 10, 20, 40 s apart, then every 40 s; one unchanged read brings 5 s back.
    EXPECT_EQ(readAt, (std::vector<int>{5, 10, 20, 40, 80, 120, 160, 165, 170, 175, 180, 185, 190, 195, 200}));

    // Typing within the last 3 s skips the tick and resets the backoff.
    idle = 2.9;
    const quint64 before = c->refreshGeneration();
    loop.advance(5);
    EXPECT_EQ(c->refreshGeneration(), before);
    EXPECT_EQ(c->periodicChurnStreak(), 0);
}

// A walk that runs out of time (the application answers slowly on a loaded machine) is not made
// again every 5 s while nobody types: its retries come further apart, as a changing window's do,
// and a whole reading or the user's next key brings the 5 s pace back.
TEST_F(WindowContextCoordinatorTest, PeriodicRefreshBacksOffWhileItsWalksRunOutOfTime)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    focusOn(*c, l);
    double idle = 10;
    c->startRefreshTimer(l.app->pid(), [] { return true; }, [&] { return idle; },
                         [](auto done) { done(Coordinator::FocusedFieldSnapshot{}); });
    // The walks read for the time given them; the ticks come every 5 s of the loop's time after.
    auto walksIn = [&](int ticks) {
        std::vector<int> at;
        for (int t = 1; t <= ticks; ++t) {
            const quint64 before = c->refreshGeneration();
            passSettled(*c, 5);
            if (c->refreshGeneration() != before)
                at.push_back(t);
        }
        return at;
    };
    l.app->readLatency = 0.05; // every walk is cut short
    // Cut short: 5, 10, 20, 40 s apart, then about every 40 s.
    const std::vector<int> cut = walksIn(40);
    ASSERT_GE(cut.size(), 5u);
    EXPECT_EQ((std::vector<int>{cut[1] - cut[0], cut[2] - cut[1], cut[3] - cut[2], cut[4] - cut[3]}), (std::vector<int>{1, 2, 4, 8}));
    EXPECT_LE(cut.size(), 9u) << "walks cut short were retried too often";

    // Whole readings again: one that reads as the one before it brings the 5 s pace back (the
    // first differs from the readings cut short, as a changing window does). The first whole
    // reading may wait a full 40 s after the last cut short, and the next one 40 s more: 32 ticks
    // hold both and the 5 s pace after them, wherever the last reading cut short fell.
    l.app->readLatency = 0;
    const std::vector<int> whole = walksIn(32);
    const auto ticks = [](const std::vector<int>& at) {
        QStringList list;
        for (const int t : at)
            list << QString::number(t);
        return list.join(u',').toStdString();
    };
    ASSERT_GE(whole.size(), 4u) << "cut short at ticks " << ticks(cut) << ", whole at " << ticks(whole);
    EXPECT_EQ(whole.back() - whole[whole.size() - 2], 1);

    // Cut short again, then a key: the 5 s pace is back at once.
    l.app->readLatency = 0.05;
    walksIn(4);
    idle = 2.9;
    loop.advance(5);
    EXPECT_EQ(c->periodicChurnStreak(), 0);
    idle = 10;
    EXPECT_EQ(walksIn(1), (std::vector<int>{1}));
}

// While the window's application announces no change, the timer's refreshes neither walk the
// window nor read the focused field again, though the user keeps at work (a key 4 s before each
// tick); the first change announced brings both back.
TEST_F(WindowContextCoordinatorTest, PeriodicRefreshOfAnUnchangedWindowReadsNothingAgain)
{
    test::AnnouncingAccessibility ax(desk.accessibility());
    auto c = make({}, nullptr, &ax);
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const int pid = l.app->pid();
    ax.announced[pid] = 1;
    focusOn(*c, l);
    int snapshots = 0;
    c->startRefreshTimer(pid, [] { return true; }, [] { return 4.0; }, [&](auto done) {
        ++snapshots;
        done(Coordinator::FocusedFieldSnapshot{QStringLiteral("Body"), std::nullopt});
    });

    // The first refresh reads the field and the window; the window then stays as it was.
    loop.advance(5);
    settle(*c);
    EXPECT_EQ(snapshots, 1);
    const int children = ax.childrenRead;
    const quint64 generation = c->refreshGeneration();
    for (int t = 0; t < 4; ++t) {
        loop.advance(5);
        settle(*c);
    }
    EXPECT_GT(c->refreshGeneration(), generation) << "the timer refreshed nothing";
    EXPECT_EQ(snapshots, 1) << "the unchanged field was read again";
    EXPECT_EQ(ax.childrenRead, children) << "the unchanged window was walked again";
    ASSERT_TRUE(c->cachedWindowContextText());

    // A change announced: the next refresh reads both, and sees the window's new text.
    statusLineOf(l).extraAttributes.front().second = QStringLiteral("Saved by Maria Chen");
    ++ax.announced[pid];
    loop.advance(5);
    settle(*c);
    EXPECT_EQ(snapshots, 2);
    EXPECT_GT(ax.childrenRead, children);
    EXPECT_TRUE(c->cachedWindowContextText()->contains(QStringLiteral("Saved by Maria Chen")));
}

std::atomic<int> g_contextsMade{0};
void countContextsMade(const QByteArray& line)
{
    if (line.contains("[WINDOW-CTX] Extracted "))
        ++g_contextsMade;
}

// An unchanged window's refreshes, the user at work in it (a key 4 s before each tick), hand the
// coordinator the same reading again (the service's walk of it, and one more walk each half minute
// that finds the same texts): its context is made once, and stays fresh all the while, past the
// age at which a context is no longer used.
TEST_F(WindowContextCoordinatorTest, PeriodicRefreshOfAnUnchangedWindowMakesItsContextOnceAndKeepsItFresh)
{
    test::AnnouncingAccessibility ax(desk.accessibility());
    auto c = make({}, nullptr, &ax);
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const TextFieldInfo field = fieldOf(l);
    ax.announced[field.pid] = 1;
    const bool debug = base::Logger::debugEnabled.exchange(true);
    base::Logger::setSinkForTesting(&countContextsMade);
    const auto restore = qScopeGuard([debug] {
        base::Logger::setSinkForTesting(nullptr);
        base::Logger::debugEnabled = debug;
    });
    g_contextsMade = 0;
    focusOn(*c, l);
    ASSERT_EQ(g_contextsMade, 1);
    c->startRefreshTimer(field.pid, [] { return true; }, [] { return 4.0; }, [&](auto done) {
        done(Coordinator::FocusedFieldSnapshot{field.textContent, std::nullopt});
    });
    const quint64 generation = c->refreshGeneration();
    for (int t = 0; t < 10; ++t) {
        loop.advance(Coordinator::refreshInterval);
        settle(*c);
    }
    EXPECT_GT(c->refreshGeneration(), generation + 5) << "the timer refreshed nothing";
    EXPECT_EQ(g_contextsMade, 1) << "the same reading was made into a context again";
    const auto text = c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, field.textContent->size());
    ASSERT_TRUE(text) << "the context of the unchanged window aged while it was refreshed";
    EXPECT_TRUE(text->contains(QStringLiteral("Saved")));

    // A change announced: the new reading is made into the context at the next refresh.
    statusLineOf(l).extraAttributes.front().second = QStringLiteral("Saved by Maria Chen");
    ++ax.announced[field.pid];
    loop.advance(Coordinator::refreshInterval);
    settle(*c);
    EXPECT_EQ(g_contextsMade, 2);
    EXPECT_TRUE(c->cachedWindowContextText()->contains(QStringLiteral("Saved by Maria Chen")));
}

// Nobody touches the window and its application announces no change: the timer reads nothing at
// all (not the window, not its title, not the field), for minutes, and the context stays fresh for
// the next request. A change the application announces is read at the next tick; one it does not
// announce is read at the first refresh after the user's next key.
TEST_F(WindowContextCoordinatorTest, AWindowNobodyTouchesIsReadAgainOnlyAfterTheNextKeyOrAnAnnouncedChange)
{
    test::AnnouncingAccessibility ax(desk.accessibility());
    auto c = make({}, nullptr, &ax);
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const TextFieldInfo field = fieldOf(l);
    ax.announced[field.pid] = 1;
    focusOn(*c, l);
    double lastKey = loop.now();
    int snapshots = 0;
    c->startRefreshTimer(field.pid, [] { return true; }, [&] { return loop.now() - lastKey; }, [&](auto done) {
        ++snapshots;
        done(Coordinator::FocusedFieldSnapshot{field.textContent, std::nullopt});
    });
    auto tick = [&](int ticks) {
        for (int t = 0; t < ticks; ++t)
            passSettled(*c, Coordinator::refreshInterval);
    };
    auto fresh = [&] { return c->isCachedContextStale(field.pid, field.windowTitle, std::nullopt, field.textContent->size()); };
    // The timer's start (a focus change) is a touch: its first refresh reads.
    tick(1);
    ASSERT_EQ(snapshots, 1);

    // Quiet spells of two minutes and of one: the timer's ticks read nothing; one with a change
    // announced at its start reads the window once, then nothing.
    struct Quiet {
        int ticks;
        bool announce;
    };
    for (const Quiet& q : {Quiet{24, false}, Quiet{24, true}, Quiet{12, false}}) {
        SCOPED_TRACE(q.announce ? "a change announced" : "nothing announced");
        if (q.announce) {
            statusLineOf(l).extraAttributes.front().second = QStringLiteral("Saved by Jonas Weber");
            ++ax.announced[field.pid];
        }
        const int attributes = ax.attributesRead, children = ax.childrenRead, fieldReads = snapshots;
        tick(q.ticks);
        EXPECT_EQ(snapshots - fieldReads, q.announce ? 1 : 0);
        if (q.announce)
            EXPECT_GT(ax.childrenRead, children) << "the announced change was not read";
        else
            EXPECT_EQ(ax.attributesRead, attributes) << "an untouched, unchanged window was read";
        const auto text = fresh();
        ASSERT_TRUE(text) << "the context aged while nothing changed";
        EXPECT_EQ(text->contains(QStringLiteral("Jonas Weber")), ax.announced[field.pid] > 1);
    }

    // A change nobody announced, then the user's next key: the first refresh after it walks the
    // window and finds the change.
    statusLineOf(l).extraAttributes.front().second = QStringLiteral("Saved by Ada Brook");
    tick(2);
    EXPECT_FALSE(c->cachedWindowContextText()->contains(QStringLiteral("Ada Brook")));
    loop.advance(1);
    lastKey = loop.now();
    const int children = ax.childrenRead;
    tick(1);
    EXPECT_GT(ax.childrenRead, children) << "no walk after the key";
    const auto text = fresh();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(QStringLiteral("Ada Brook")));
}

// The timer's read of the focused field answers later (its application is slow): the tick waits
// for nothing, the window is read once the field's answer is in, no second read goes out while one
// is, and an answer that comes after the timer moved to another field is dropped.
TEST_F(WindowContextCoordinatorTest, PeriodicRefreshTakesTheFieldsAnswerWhenItComes)
{
    auto c = make();
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const int pid = l.app->pid();
    focusOn(*c, l);
    std::vector<std::function<void(Coordinator::FocusedFieldSnapshot)>> out;
    c->startRefreshTimer(pid, [] { return true; }, [] { return 10.0; }, [&](auto done) { out.push_back(std::move(done)); });

    const quint64 before = c->refreshGeneration();
    loop.advance(5);
    settle(*c);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(c->refreshGeneration(), before) << "the window was read before the field answered";
    loop.advance(5);
    settle(*c);
    EXPECT_EQ(out.size(), 1u) << "a second field read went out behind the first";

    out[0](Coordinator::FocusedFieldSnapshot{QStringLiteral("Body"), std::nullopt});
    settle(*c);
    EXPECT_GT(c->refreshGeneration(), before) << "the field's answer started no window read";

    // Asked again, then the timer starts over for another field: the old answer goes.
    loop.advance(5);
    settle(*c);
    ASSERT_EQ(out.size(), 2u);
    c->startRefreshTimer(pid + 1, [] { return true; }, [] { return 10.0; }, [](auto) {});
    const quint64 moved = c->refreshGeneration();
    out[1](Coordinator::FocusedFieldSnapshot{QStringLiteral("Body"), std::nullopt});
    settle(*c);
    EXPECT_EQ(c->refreshGeneration(), moved) << "an answer for the field left behind was used";
}

TEST_F(WindowContextCoordinatorTest, ElectronApplicationsAreReadAgainWhileTheirTreeSettles)
{
    auto c = make();
    Layout l = chatWindow(desk, QString());
    desk.shipElectronFramework(*l.app);
    focusOn(*c, l);
    ASSERT_TRUE(enabler.manualAccessibilityEnabledAt(l.app->pid()));
    const quint64 start = c->refreshGeneration();
    loop.advance(2.9);
    EXPECT_EQ(c->refreshGeneration(), start);
    loop.advance(0.1);
    settle(*c);
    EXPECT_EQ(c->refreshGeneration(), start + 1);
    loop.advance(5.0);
    settle(*c);
    EXPECT_EQ(c->refreshGeneration(), start + 2);
    // The same switch-on time schedules nothing again.
    loop.advance(20);
    EXPECT_EQ(c->refreshGeneration(), start + 2);
}

TEST_F(WindowContextCoordinatorTest, DeltaSeverityTable)
{
    ContextRevision a;
    a.pid = 1;
    a.windowTitle = QStringLiteral("t");
    a.windowContextHash = 5;
    a.contextTermsHash = 7;
    a.hasUsableContext = true;
    auto with = [&](auto change) {
        ContextRevision r = a;
        change(r);
        return r;
    };
    EXPECT_EQ(Coordinator::deltaSeverity(std::nullopt, a), Severity::major);
    EXPECT_EQ(Coordinator::deltaSeverity(a, with([](auto& r) { r.pid = 2; })), Severity::major);
    EXPECT_EQ(Coordinator::deltaSeverity(a, with([](auto& r) { r.windowTitle.reset(); })), Severity::major);
    EXPECT_EQ(Coordinator::deltaSeverity(a, with([](auto& r) { r.hasUsableContext = false; })), Severity::major);
    EXPECT_EQ(Coordinator::deltaSeverity(a, with([](auto& r) { r.contextTermsHash = 8; })), Severity::moderate);
    EXPECT_EQ(Coordinator::deltaSeverity(a, with([](auto& r) { r.documentURL = QStringLiteral("u"); })), Severity::minor);
}

using ControllerSource = WindowContextSource; // the engine controller's interface

TEST_F(WindowContextCoordinatorTest, TheControllerDrivesTheCoordinatorThroughItsInterface)
{
    WindowContextSourceAdapter<ControllerSource> adapter(make());
    ControllerSource& source = adapter;
    std::vector<ControllerSource::ContextStateChange> changes;
    source.onContextStateChange = [&](const ControllerSource::ContextStateChange& c) { changes.push_back(c); };
    const Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    const TextFieldInfo field = fieldOf(l);

    EXPECT_TRUE(source.isEnabled());
    EXPECT_TRUE(source.forceRefresh(field, DBL_MAX));
    settle(adapter.coordinator());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].deltaSeverity, ControllerSource::DeltaSeverity::major);
    EXPECT_TRUE(changes[0].hasUsableContext);
    EXPECT_TRUE(source.hasFreshExtraction(field.pid, 5.0));
    EXPECT_TRUE(source.isCachedContextStale(field.pid, field.windowTitle, std::nullopt, 4));

    int asked = 0;
    source.startRefreshTimer(field.pid, {[] { return true; }, [] { return 100.0; }, [&](auto done) {
                                             ++asked;
                                             done(std::pair(QStringLiteral("Body"), std::optional<QString>()));
                                         }});
    loop.advance(5);
    settle(adapter.coordinator());
    EXPECT_EQ(asked, 1);
    source.stopRefreshTimer();
    loop.advance(30);
    EXPECT_EQ(asked, 1);
}

TEST(WindowContextRelevance, ChatChannelTitles)
{
    AppContextProfile slack = AppContextProfile::builtInProfiles()[1];
    const QString title = QStringLiteral("general (Channel) - Team - Slack");
    const auto signal = Coordinator::chatChannelTitleSignal(title);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->phrase, QStringLiteral("general channel"));
    EXPECT_EQ(signal->tokens, (QStringList{"general", "channel"}));

    struct Case {
        const char* text;
        const char* title;
        bool enforce, relevant;
        double score;
        const char* strategy;
    };
    const Case cases[] = {
        {"welcome to the general channel", "general (Channel) - Team - Slack", true, true, 1.0, "chat-channel-phrase"},
        {"news for general readers", "general (Channel) - Team - Slack", true, true, 0.5, "chat-channel-token"},
        {"nothing related", "general (Channel) - Team - Slack", true, false, 0.0, "chat-channel-token"},
        {"", "general (Channel) - Team - Slack", true, false, 0.0, "chat-channel-empty"},
        {"hi alice, lunch?", "Alice Smith (DM) - Team", true, true, 0.55, "chat-channel-token+dm-first"},
        {"our developers", "dev - Team", true, true, 1.0, "chat-channel-phrase"},
        {"anything", "No separator here", false, true, 1.0, "no-signal"},
    };
    for (const Case& k : cases) {
        const auto d = Coordinator::relevanceDecision(QString::fromUtf8(k.text), QString::fromUtf8(k.title), &slack);
        EXPECT_EQ(d.shouldEnforce, k.enforce) << k.text;
        EXPECT_EQ(d.isRelevant, k.relevant) << k.text;
        EXPECT_DOUBLE_EQ(d.score, k.score) << k.text;
        EXPECT_EQ(d.strategy, QString::fromLatin1(k.strategy)) << k.text;
    }
    EXPECT_EQ(Coordinator::relevanceDecision(QString(), title, &AppContextProfile::defaultProfile()).strategy, QStringLiteral("disabled"));
    EXPECT_EQ(Coordinator::relevanceDecision(QString(), title, nullptr).strategy, QStringLiteral("disabled"));
    // Only the first 3500 characters are judged.
    EXPECT_FALSE(Coordinator::relevanceDecision(QString(3500, QLatin1Char('x')) + QStringLiteral(" general channel"), title, &slack).isRelevant);
}

TEST(WindowContextRelevance, TitleOverlapAndStableText)
{
    EXPECT_EQ(Coordinator::titleTokens(QStringLiteral("Slack | Cursor notes")), QStringList{"notes"});
    EXPECT_DOUBLE_EQ(Coordinator::titleOverlap(QStringLiteral("a bb c"), QStringLiteral("a bb c")), 0.0);
    EXPECT_DOUBLE_EQ(Coordinator::titleOverlap(QStringLiteral("Budget review"), QStringLiteral("the budget is due")), 0.5);
    EXPECT_EQ(Coordinator::stableText(QStringLiteral("Saved at 10:42")), QString());
    EXPECT_EQ(Coordinator::stableText(QStringLiteral("edited 5 min ago by Ann")), QStringLiteral("edited by Ann"));
    EXPECT_EQ(Coordinator::stableTermsHash({QStringLiteral("10:42"), QStringLiteral("Ann")}),
              Coordinator::stableTermsHash({QStringLiteral("Ann")}));
    EXPECT_EQ(Coordinator::normalizeForMatch(QStringLiteral("Café  Ｔｅａｍ-Room")), QStringLiteral("cafe team room"));
}

} // namespace
} // namespace qb::core
