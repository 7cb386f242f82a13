#include "AutoCompleteCore/context/WindowContextService.h"
#include "WindowLayouts.h"

#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AnnouncingAccessibility.h"
#include "support/ReadingThread.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using namespace qb::core::layouts;

QStringList texts(const WindowContext& c)
{
    QStringList out;
    for (const auto& e : c.textElements)
        out << e.text;
    return out;
}

class WindowContextServiceTest : public ::testing::Test {
protected:
    WindowContextServiceTest()
        : desk(loop), enabler(desk.accessibility(), desk.workspace(), desk.fileProbe(), loop.clock()),
          service(WindowContextService::create(desk.accessibility(), desk.workspace(), &enabler, loop))
    {
        WindowContextService::isDisabled = false;
    }
    ~WindowContextServiceTest() override { WindowContextService::isDisabled = false; }

    struct Delivery {
        bool called = false;
        bool synchronous = false;
        std::optional<WindowContext> result;
    };

    Delivery extract(int pid, std::optional<QString> focused = std::nullopt, bool force = false)
    {
        auto d = std::make_shared<Delivery>();
        bool returned = false;
        service->extractContext(pid, std::move(focused), force, [d, &returned](std::optional<WindowContext> r) {
            d->called = true;
            d->synchronous = !returned;
            d->result = std::move(r);
        });
        returned = true;
        // A walk of thousands of elements under the sanitizers on a busy machine takes well over
        // the loop's default ten seconds; the wait ends as soon as the answer is there.
        EXPECT_TRUE(loop.runUntil([&] { return d->called; }, 120.0));
        return *d;
    }

    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk;
    ManualAccessibilityEnabler enabler;
    std::shared_ptr<WindowContextService> service;
};

TEST_F(WindowContextServiceTest, WalkAcceptsTextsByRoleAndLeavesOutChromeRepeatsAndTheField)
{
    auto& app = desk.addApplication(QStringLiteral("org.sample.Notes"), QStringLiteral("Notes"));
    auto& w = desk.addWindow(app, QStringLiteral("Trip notes"), QRectF(0, 0, 800, 600));
    element(desk, w, nullptr, "AXButton", {{"AXTitle", QStringLiteral("Cancel")}});
    text(desk, w, nullptr, QStringLiteral("Close"));
    text(desk, w, nullptr, QStringLiteral("Close window"));
    element(desk, w, nullptr, "AXStaticText", {{"AXValue", QString::fromUtf16(u"\u200B")}, {"AXDescription", QStringLiteral("Fallback description")}});
    SimElement& link = element(desk, w, nullptr, "AXLink");
    text(desk, w, &link, QStringLiteral("Child of an empty link"));
    text(desk, w, nullptr, QStringLiteral("Repeated text"));
    text(desk, w, nullptr, QStringLiteral("Repeated text"));
    element(desk, w, nullptr, "AXCheckBox", {{"AXValue", QStringLiteral("OK!")}});
    element(desk, w, nullptr, "AXCheckBox", {{"AXValue", QStringLiteral("Hi")}});
    SimElement& image = element(desk, w, nullptr, "AXImage");
    text(desk, w, &image, QStringLiteral("Inside an image"));
    text(desk, w, nullptr, QStringLiteral("  The field's own text  "));
    platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("The field's own text");
    SimElement& field = desk.addTextField(w, spec);
    desk.activate(app);
    desk.focus(field);

    const auto d = extract(app.pid(), QStringLiteral("The field's own text"));
    ASSERT_TRUE(d.result);
    const WindowContext& c = *d.result;
    EXPECT_EQ(c.appName, QStringLiteral("Notes"));
    EXPECT_EQ(c.windowTitle, QStringLiteral("Trip notes"));
    // Top-level children are walked last to first; the window's own title (an other role) comes first.
    EXPECT_EQ(texts(c), (QStringList{QStringLiteral("Trip notes"), QStringLiteral("OK!"), QStringLiteral("Repeated text"),
                                     QStringLiteral("Child of an empty link"), QStringLiteral("Fallback description"),
                                     QStringLiteral("Close window")}));
    EXPECT_EQ(c.textElements.front().depth, 0);
    EXPECT_EQ(c.textElements.back().role, QStringLiteral("AXStaticText"));
}

TEST_F(WindowContextServiceTest, WebAreaWithLongOwnTextIsNotDescended)
{
    auto& app = desk.addApplication(QStringLiteral("org.sample.Browser"), QStringLiteral("Browser"));
    auto& w = desk.addWindow(app, QStringLiteral("Page"), QRectF(0, 0, 800, 600));
    SimElement& longArea = text(desk, w, nullptr, QString(51, QLatin1Char('L')), "AXWebArea");
    text(desk, w, &longArea, QStringLiteral("Below the long area"));
    SimElement& shortArea = text(desk, w, nullptr, QString(50, QLatin1Char('S')), "AXWebArea");
    text(desk, w, &shortArea, QStringLiteral("Below the short area"));
    const auto d = extract(app.pid());
    ASSERT_TRUE(d.result);
    const QStringList t = texts(*d.result);
    EXPECT_TRUE(t.contains(QStringLiteral("Below the short area")));
    EXPECT_FALSE(t.contains(QStringLiteral("Below the long area")));
}

TEST_F(WindowContextServiceTest, ElementCapStopsAHugeWindow)
{
    auto& app = desk.addApplication(QStringLiteral("org.sample.Log"), QStringLiteral("Log"));
    auto& w = desk.addWindow(app, QStringLiteral("Log"), QRectF(0, 0, 800, 600));
    for (int i = 0; i < 2500; ++i)
        text(desk, w, nullptr, QStringLiteral("Entry number %1 of the log").arg(i));
    const auto d = extract(app.pid());
    ASSERT_TRUE(d.result);
    EXPECT_EQ(d.result->elementCount, WindowContextService::maxVisited);
    // The window's own title and the texts of the first 1999 children.
    EXPECT_EQ(d.result->textElements.size(), std::size_t(WindowContextService::maxVisited));
}

TEST_F(WindowContextServiceTest, DeadlineEndsTheWalkOfASlowTree)
{
    // Every read takes 0.05 s of the desktop's virtual clock: one second of walking covers only a
    // few elements, and the result still carries what was read by then.
    auto& app = desk.addApplication(QStringLiteral("org.sample.Slow"), QStringLiteral("Slow"));
    auto& w = desk.addWindow(app, QStringLiteral("Slow window"), QRectF(0, 0, 800, 600));
    for (int i = 0; i < 200; ++i)
        text(desk, w, nullptr, QStringLiteral("Paragraph number %1 of a slow document").arg(i));
    app.readLatency = 0.05;
    const auto d = extract(app.pid());
    ASSERT_TRUE(d.result);
    const WindowContext& c = *d.result;
    EXPECT_GE(c.extractionDuration, WindowContextService::extractionDeadline);
    EXPECT_LT(c.extractionDuration, WindowContextService::extractionDeadline + 0.5);
    EXPECT_GT(c.elementCount, 1);
    EXPECT_LT(c.elementCount, 20);
    ASSERT_FALSE(c.textElements.empty());
    EXPECT_EQ(c.textElements.back().text, QStringLiteral("Paragraph number %1 of a slow document").arg(200 - c.elementCount + 1));

    // Reads slower than the messaging timeout fail after 0.15 s each: still bounded by the deadline.
    app.readLatency = 2.0;
    service->invalidateCache();
    const auto hung = extract(app.pid());
    EXPECT_FALSE(hung.result); // even the window cannot be read in time
}

// A reading that missed part of the window because an element did not answer (or went while it was
// read) says so, as one cut short by the deadline does; an attribute an element simply lacks does not.
TEST_F(WindowContextServiceTest, AnUnansweredReadMarksTheReadingAsCutShort)
{
    struct Case {
        const char* attribute;
        platform::AccessibilityError error;
        bool cutShort;
    };
    const Case cases[] = {
        {"AXChildren", platform::AccessibilityError::cannotComplete, true},
        {"AXValue", platform::AccessibilityError::cannotComplete, true},
        {"AXRole", platform::AccessibilityError::invalidElement, true},
        {"AXChildren", platform::AccessibilityError::noValue, false},
        {"AXValue", platform::AccessibilityError::attributeUnsupported, false},
    };
    auto& app = desk.addApplication(QStringLiteral("org.sample.Editor"), QStringLiteral("Editor"));
    auto& w = desk.addWindow(app, QStringLiteral("Letter"), QRectF(0, 0, 800, 600));
    text(desk, w, nullptr, QStringLiteral("Warning: you are using the root account."));
    SimElement& bar = element(desk, w, nullptr, "AXGroup");
    SimElement& notice = text(desk, w, &bar, QStringLiteral("The document was changed on disk."));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + " " + platform::accessibilityErrorName(c.error).toStdString());
        SimElement& failing = QLatin1String(c.attribute) == QLatin1String("AXChildren") ? bar : notice;
        failing.quirks.failingAttributes = {QString::fromLatin1(c.attribute)};
        failing.quirks.failWith = c.error;
        service->invalidateCache();
        const auto d = extract(app.pid());
        failing.quirks.failingAttributes.clear();
        ASSERT_TRUE(d.result);
        EXPECT_EQ(d.result->cutShort, c.cutShort);
        EXPECT_TRUE(texts(*d.result).contains(QStringLiteral("Warning: you are using the root account.")));
    }
}

TEST_F(WindowContextServiceTest, SwitchOffCacheAndTitleChange)
{
    Layout l = documentWindow(desk, QStringLiteral("Our goals"), QStringLiteral("Saved at 10:42"));
    const int pid = l.app->pid();

    WindowContextService::isDisabled = true;
    const auto off = extract(pid);
    EXPECT_TRUE(off.synchronous);
    EXPECT_FALSE(off.result);
    EXPECT_FALSE(service->hasRecentCacheEntry(pid)); // the cache is untouched
    const auto forced = extract(pid, std::nullopt, true);
    ASSERT_TRUE(forced.result);
    WindowContextService::isDisabled = false;

    loop.advance(2.0);
    const auto cached = extract(pid);
    EXPECT_TRUE(cached.synchronous);
    ASSERT_TRUE(cached.result);
    EXPECT_EQ(cached.result->extractedAt, forced.result->extractedAt);

    l.window->title = QStringLiteral("Quarterly Plan v2");
    const auto retitled = extract(pid);
    EXPECT_FALSE(retitled.synchronous);
    ASSERT_TRUE(retitled.result);
    EXPECT_EQ(retitled.result->windowTitle, QStringLiteral("Quarterly Plan v2"));

    loop.advance(WindowContextService::cacheLifetime);
    EXPECT_FALSE(extract(pid).synchronous);
}

// Past the 5 s cache, a window whose application announced no change since its walk is answered
// from that walk, as read now, with the walk's focused text and window title and within the
// unchanged window's lifetime; anything else reads the window again.
TEST_F(WindowContextServiceTest, AnUnchangedWindowIsAnsweredFromItsWalk)
{
    test::AnnouncingAccessibility ax(desk.accessibility());
    service = WindowContextService::create(ax, desk.workspace(), &enabler, loop);
    Layout l = documentWindow(desk, QStringLiteral("Our goals"), QStringLiteral("Saved at 10:42"));
    const int pid = l.app->pid();
    const QString field = QStringLiteral("Our goals");

    struct Case {
        const char* name;
        std::function<void()> between; // after the walk, before the next extraction
        std::optional<QString> focused;
        bool answeredFromWalk;
    };
    const Case cases[] = {
        {"nothing announced", [] {}, field, true},
        {"a change announced", [&] { ++ax.announced[pid]; }, field, false},
        {"past the lifetime", [&] { loop.advance(WindowContextService::unchangedWindowLifetime); }, field, false},
        {"another focused text", [] {}, QStringLiteral("Our goals for May"), false},
        {"no count kept", [&] { ax.announced.erase(pid); }, field, false},
        {"another title", [&] { l.window->title = QStringLiteral("Quarterly Plan v2"); }, field, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->invalidateCache();
        ax.announced[pid] = 7;
        l.window->title = QStringLiteral("Quarterly Plan");
        const auto walked = extract(pid, field);
        ASSERT_TRUE(walked.result);
        ASSERT_FALSE(walked.synchronous);
        loop.advance(WindowContextService::cacheLifetime + 1);
        c.between();
        const int childrenBefore = ax.childrenRead;

        const auto again = extract(pid, c.focused);
        ASSERT_TRUE(again.result);
        EXPECT_EQ(again.synchronous, c.answeredFromWalk);
        EXPECT_EQ(ax.childrenRead == childrenBefore, c.answeredFromWalk) << "walked: " << ax.childrenRead - childrenBefore;
        if (c.answeredFromWalk) {
            EXPECT_EQ(texts(*again.result), texts(*walked.result));
            EXPECT_GT(again.result->extractedAt, walked.result->extractedAt) << "not taken as read now";
        }
    }

    // The lifetime counts from the walk, not from the answers it gave since.
    service->invalidateCache();
    ax.announced[pid] = 8;
    ASSERT_FALSE(extract(pid, field).synchronous);
    for (double waited = 0; waited + WindowContextService::cacheLifetime < WindowContextService::unchangedWindowLifetime;
         waited += WindowContextService::cacheLifetime) {
        loop.advance(WindowContextService::cacheLifetime);
        EXPECT_TRUE(service->isWindowUnchangedSinceWalk(pid));
        EXPECT_TRUE(extract(pid, field).synchronous);
    }
    loop.advance(WindowContextService::cacheLifetime);
    EXPECT_FALSE(service->isWindowUnchangedSinceWalk(pid));
    EXPECT_FALSE(extract(pid, field).synchronous);
}

// A walk that left part of the window unread is not kept as the reading of an unchanged window.
TEST_F(WindowContextServiceTest, AWalkCutShortIsNotKeptForAnUnchangedWindow)
{
    test::AnnouncingAccessibility ax(desk.accessibility());
    service = WindowContextService::create(ax, desk.workspace(), &enabler, loop);
    Layout l = documentWindow(desk, QStringLiteral("Our goals"), QStringLiteral("Saved at 10:42"));
    const int pid = l.app->pid();
    ax.announced[pid] = 1;
    text(desk, *l.window, nullptr, QStringLiteral("The document was changed on disk.")).quirks.failingAttributes = {
        QStringLiteral("AXValue")};

    const auto walked = extract(pid);
    ASSERT_TRUE(walked.result);
    ASSERT_TRUE(walked.result->cutShort);
    EXPECT_FALSE(service->isWindowUnchangedSinceWalk(pid));
    loop.advance(WindowContextService::cacheLifetime + 1);
    EXPECT_FALSE(extract(pid).synchronous);
}

TEST_F(WindowContextServiceTest, TheCacheCheckDoesNotHoldTheMainThreadOnAHungApplication)
{
    Layout l = documentWindow(desk, QStringLiteral("Body"), QStringLiteral("Saved"));
    ASSERT_TRUE(extract(l.app->pid()).result);
    l.app->readLatency = 5.0; // the application stops answering
    const double before = loop.now();
    bool called = false;
    service->extractContext(l.app->pid(), std::nullopt, false, [&](std::optional<WindowContext>) { called = true; });
    // One bounded message (the focused window), not the application's 5 s silence. The walk the
    // call starts runs on its own queue against the same virtual clock and may already have spent
    // up to its deadline (plus one message) by now, so that is the most the clock may have moved.
    EXPECT_LE(loop.now() - before, 2 * WindowContextService::messagingTimeout + WindowContextService::extractionDeadline + 1e-9);
    EXPECT_TRUE(loop.runUntil([&] { return called; }));
}

// At teardown the engine stops the walks before the accessibility connection goes: a walk that was
// running has ended when stop() returns (the sanitizer build sees any later use of the desktop),
// and one asked for afterwards reports nothing.
TEST_F(WindowContextServiceTest, StopEndsTheWalksBeforeTheAccessibilityConnectionGoes)
{
    auto own = std::make_unique<platform::sim::SimulatedDesktop>(loop);
    ManualAccessibilityEnabler ownEnabler(own->accessibility(), own->workspace(), own->fileProbe(), loop.clock());
    auto stopping = WindowContextService::create(own->accessibility(), own->workspace(), &ownEnabler, loop);
    auto& app = own->addApplication(QStringLiteral("org.sample.Log"), QStringLiteral("Log"));
    auto& w = own->addWindow(app, QStringLiteral("Log"), QRectF(0, 0, 800, 600));
    for (int i = 0; i < 2500; ++i)
        text(*own, w, nullptr, QStringLiteral("Entry number %1 of the log").arg(i));
    const int pid = app.pid();
    int delivered = 0;
    std::optional<WindowContext> late;
    stopping->extractContext(pid, std::nullopt, false, [&](std::optional<WindowContext>) { ++delivered; });
    stopping->stop();
    own.reset();
    stopping->extractContext(pid, std::nullopt, false, [&](std::optional<WindowContext> r) {
        ++delivered;
        late = std::move(r);
    });
    EXPECT_TRUE(loop.runUntil([&] { return delivered == 2; }));
    EXPECT_FALSE(late);
}

// Where the accessibility implementation has a reading thread, the walk hands it the window in a
// few pieces, not one read at a time, and a walk cut into pieces reads what one uncut walk reads.
TEST_F(WindowContextServiceTest, TheWalkReadsInPiecesOnTheReadingThread)
{
    auto& app = desk.addApplication(QStringLiteral("org.sample.Notes"), QStringLiteral("Notes"));
    auto& w = desk.addWindow(app, QStringLiteral("Trip notes"), QRectF(0, 0, 800, 600));
    for (int i = 0; i < 6; ++i) {
        SimElement& section = element(desk, w, nullptr, "AXGroup", {{"AXDescription", QStringLiteral("Section %1").arg(i)}});
        for (int j = 0; j < 4; ++j)
            text(desk, w, &section, QStringLiteral("Paragraph %1 of section %2").arg(j).arg(i));
    }
    const auto whole = extract(app.pid());
    ASSERT_TRUE(whole.result);
    ASSERT_EQ(whole.result->elementCount, 31);

    test::ReadingThread thread(desk.accessibility());
    auto pieced = WindowContextService::create(thread, desk.workspace(), nullptr, loop);
    const auto walk = [&] {
        std::optional<WindowContext> out;
        bool done = false;
        pieced->invalidateCache();
        pieced->extractContext(app.pid(), std::nullopt, false, [&](std::optional<WindowContext> r) {
            out = std::move(r);
            done = true;
        });
        EXPECT_TRUE(loop.runUntil([&] { return done; }));
        return out;
    };

    struct Case {
        double readLatency; // virtual seconds each read takes
        int minPieces, maxPieces;
    };
    // Reads of 0.002 s: an element costs about four of them, so a piece of 0.02 s holds a few.
    for (const Case c : {Case{0.0, 1, 1}, Case{0.002, 8, 31}}) {
        SCOPED_TRACE(c.readLatency);
        app.readLatency = c.readLatency;
        thread.pieces = thread.readsInPieces = 0;
        thread.readsOutside.clear();
        const auto r = walk();
        ASSERT_TRUE(r);
        EXPECT_GE(thread.pieces, c.minPieces);
        EXPECT_LE(thread.pieces, c.maxPieces);
        EXPECT_FALSE(thread.readsOutside.contains(QStringLiteral("AXRole"))) << thread.readsOutside.join(u',').toStdString();
        EXPECT_FALSE(thread.readsOutside.contains(QStringLiteral("AXChildren"))) << thread.readsOutside.join(u',').toStdString();
        EXPECT_EQ(r->elementCount, whole.result->elementCount);
        EXPECT_EQ(texts(*r), texts(*whole.result));
        EXPECT_FALSE(r->cutShort);
    }

    // A reading thread that does not take the walk leaves the window unread, and the reading says so.
    app.readLatency = 0;
    thread.refusing = true;
    const auto refused = walk();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->windowTitle, QStringLiteral("Trip notes"));
    EXPECT_EQ(refused->elementCount, 0);
    EXPECT_TRUE(refused->cutShort);
    pieced->stop();
}

TEST_F(WindowContextServiceTest, AProcessWithoutWindowsCachesItsAbsentResult)
{
    auto& app = desk.addApplication(QStringLiteral("org.sample.Agent"), QStringLiteral("Agent"));
    const auto first = extract(app.pid());
    EXPECT_FALSE(first.result);
    const auto second = extract(app.pid());
    EXPECT_TRUE(second.synchronous);
    EXPECT_FALSE(second.result);
}

TEST(WindowContextFormatting, FullTextRules)
{
    using E = WindowTextElement;
    auto st = [](const QString& t) { return E{QStringLiteral("AXStaticText"), t, 3, std::nullopt}; };
    const QString message = QStringLiteral("Could you send the revised deck today");
    // A sender group is emitted as its name; the message follows from its child.
    EXPECT_EQ(WindowContextService::buildFullText({st(QStringLiteral("Tiny label")),
                                                   E{QStringLiteral("AXGroup"), QStringLiteral("Jane Doe12: ") + message, 2, {}},
                                                   st(message), st(QStringLiteral("ok")), st(QStringLiteral("Sounds good"))}),
              QStringLiteral("Jane Doe12:\n") + message + QStringLiteral("\nSounds good"));
    // Without senders, short texts pass.
    EXPECT_EQ(WindowContextService::buildFullText({st(QStringLiteral("Tiny label")), st(QStringLiteral("Sent from my iPhone"))}),
              QStringLiteral("Tiny label"));
    EXPECT_EQ(WindowContextService::buildFullText({st(QString(1200, QLatin1Char('x')))}), QString(500, QLatin1Char('x')) + QStringLiteral("..."));
    std::vector<E> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(st(QStringLiteral("Line %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(21, QLatin1Char('z'))));
    const QStringList lines = WindowContextService::buildFullText(many).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 161);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("Line 139")));
    EXPECT_TRUE(WindowContextService::buildFullText({}).isEmpty());
}

} // namespace
} // namespace qb::core
