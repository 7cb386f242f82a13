#include "WatcherFixture.h"

namespace qb::core {
namespace {

using platform::TextRange;
using platform::sim::SimApplication;
using platform::sim::SimElement;
using platform::sim::SimWindow;
using Identity = AccessibilityService::LogicalFieldIdentity;

class AccessibilityServiceTest : public test::WatcherFixture {};

TEST_F(AccessibilityServiceTest, FollowsFocusTextAndFieldChanges)
{
    openComposer();
    startService();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
    EXPECT_EQ(service->observedPid(), app->pid());

    desk.typeText(QStringLiteral("hi"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 1); // both keys land within one notification window
    loop.advance(0.5);
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("hi"));

    delegate->clear();
    desk.focus(*other);
    loop.runUntilIdle();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
    EXPECT_EQ(delegate->snapshots.back().domIdentifier, QStringLiteral("search"));
}

TEST_F(AccessibilityServiceTest, SnapshotsCarryTheKeystrokeSequenceAtReadStart)
{
    openComposer();
    keystrokeSequence = 41;
    startService();
    ASSERT_FALSE(delegate->snapshots.empty());
    EXPECT_EQ(delegate->snapshots.back().tapSeqAtReadStart, 41u);
    EXPECT_TRUE(delegate->snapshots.back().readStartedAt);
}

TEST_F(AccessibilityServiceTest, ValueNotificationsWithTheSameFingerprintNeedTenMilliseconds)
{
    openComposer();
    startService();
    desk.setText(*composer, QStringLiteral("abc"));
    loop.runUntilIdle();
    ASSERT_EQ(delegate->count("textChanged"), 1);

    loop.advance(0.006);
    desk.setText(*composer, QStringLiteral("abd")); // same caret, same length
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 1);

    loop.advance(0.012);
    desk.setText(*composer, QStringLiteral("abe"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 2);
}

// One run of a table case on a desktop of its own.
struct NativeFieldRun : test::WatcherFixture {
    void TestBody() override {}
    using WatcherFixture::addField;
    using WatcherFixture::delegate;
    using WatcherFixture::desk;
    using WatcherFixture::loop;
    using WatcherFixture::service;
    using WatcherFixture::startService;
};

// A native text view (no DOM identifier) through its application's own focus events: the field
// is kept while it holds the focus, whatever the application announces in between, and let go
// only when another element really holds the focus.
TEST_F(AccessibilityServiceTest, FieldWithoutDomIdentityIsLostOnlyToAnotherFocusedElement)
{
    struct Scene {
        SimElement* notes;
        SimElement* toolbar; // a sibling that takes no text
        SimElement* title;   // another text field of the same window
        SimElement* status;  // an element nobody focuses
        SimElement* password;
    };
    struct Case {
        const char* name;
        std::function<void(NativeFieldRun&, Scene&)> act;
        double then; // seconds the loop runs after the act
        int focusLost;
        int focusChanged; // after the first
        bool watching;    // the field is still the tracked one
    };
    const auto refocus = [](NativeFieldRun& f, Scene& s) { f.desk.focus(*s.notes); };
    const std::vector<Case> cases = {
        {"the field announces its focus again", refocus, 0.5, 0, 0, true},
        {"nothing focused for a moment (a keyboard grab), then the field again",
         [&](NativeFieldRun& f, Scene& s) {
             f.desk.clearFocus(f.desk.applicationOf(*s.notes));
             f.loop.advance(0.3);
             refocus(f, s);
         },
         15, 0, 0, true},
        {"another element of the application is destroyed",
         [](NativeFieldRun& f, Scene& s) { f.desk.removeElement(*s.status); }, 15, 0, 0, true},
        {"the application re-creates the field's accessible object (same parent, text and caret)",
         [](NativeFieldRun& f, Scene& s) {
             f.desk.churnIdentity(*s.notes);
             f.desk.focus(*s.notes);
         },
         0.5, 0, 0, true},
        {"a re-created object with other text is another field",
         [](NativeFieldRun& f, Scene& s) {
             f.desk.churnIdentity(*s.notes);
             f.desk.setText(*s.notes, QStringLiteral("elsewhere"));
             f.desk.focus(*s.notes);
         },
         0.5, 0, 1, true},
        {"a toolbar button takes the focus", [](NativeFieldRun& f, Scene& s) { f.desk.focus(*s.toolbar); }, 0.5, 1,
         0, false},
        {"a password field takes the focus", [](NativeFieldRun& f, Scene& s) { f.desk.focus(*s.password); }, 0.5, 1, 0,
         false},
        {"another text field takes the focus", [](NativeFieldRun& f, Scene& s) { f.desk.focus(*s.title); }, 0.5, 0,
         1, true},
        {"nothing is focused from then on",
         [](NativeFieldRun& f, Scene& s) { f.desk.clearFocus(f.desk.applicationOf(*s.notes)); }, 12.5, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeFieldRun f;
        SimApplication& notesApp = f.desk.addApplication(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
        SimWindow& window = f.desk.addWindow(notesApp, QStringLiteral("Notes"), QRectF(100, 100, 600, 400));
        Scene scene;
        scene.notes = &f.addField(notesApp, QString(), QRectF(120, 200, 400, 200));
        scene.title = &f.addField(notesApp, QString(), QRectF(120, 140, 400, 24), QStringLiteral("AXTextField"));
        scene.toolbar = &f.desk.addElement(window, nullptr, QStringLiteral("AXButton"), QRectF(120, 110, 40, 20));
        scene.password = &f.addField(notesApp, QString(), QRectF(120, 440, 200, 24), QStringLiteral("AXTextField"), true);
        scene.status = &f.desk.addElement(window, nullptr, QStringLiteral("AXStaticText"), QRectF(120, 420, 200, 20));
        f.desk.setText(*scene.notes, QStringLiteral("Dear Ann,"));
        f.desk.activate(notesApp);
        f.desk.focus(*scene.notes);
        f.startService();
        ASSERT_EQ(f.delegate->count("focusChanged"), 1);
        f.delegate->clear();

        c.act(f, scene);
        f.loop.runUntilIdle();
        f.loop.advance(c.then);
        EXPECT_EQ(f.delegate->count("focusLost"), c.focusLost);
        EXPECT_EQ(f.delegate->count("focusChanged"), c.focusChanged);
        EXPECT_EQ(f.service->hasCurrentTextField(), c.watching);
    }
}

TEST_F(AccessibilityServiceTest, AHealedBlinkOfAFieldWithoutDomIdentityIsNoBlinkAtAcceptance)
{
    platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("Dear Ann,");
    SimElement& notes = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), spec);
    startService();
    desk.clearFocus(desk.applicationOf(notes));
    loop.advance(0.3);
    ASSERT_TRUE(service->isFocusLossPending());
    desk.focus(notes); // back before anything read it
    EXPECT_FALSE(service->isFieldBlinkPending());
    EXPECT_FALSE(service->isFocusLossPending());
    EXPECT_EQ(delegate->count("focusLost"), 0);
}

TEST_F(AccessibilityServiceTest, DestroyedFieldWithIdentityIsLostAfterTheEvidenceCap)
{
    openComposer();
    startService();
    desk.removeElement(*composer);
    loop.runUntilIdle();
    EXPECT_TRUE(service->isFocusLossPending());
    loop.advance(11.9);
    EXPECT_EQ(delegate->count("focusLost"), 0);
    loop.advance(0.2);
    EXPECT_EQ(delegate->count("focusLost"), 1);
    loop.advance(15);
    EXPECT_EQ(delegate->count("focusLost"), 1);
}

// An application that for a while answers no question about its focused element (a busy
// browser) while the tracked field still reports holding the focus: nothing shows that another
// element holds it, so the field is kept, past the evidence cap.
TEST_F(AccessibilityServiceTest, AFieldStillReportingTheFocusIsKeptWhileItsApplicationCannotNameTheFocus)
{
    openComposer();
    startService();
    app->reportsFocusedElement = false;
    desk.removeElement(*other); // the poll goes on looking for the focus meanwhile
    loop.runUntilIdle();
    loop.advance(30);
    EXPECT_EQ(delegate->count("focusLost"), 0);
    EXPECT_TRUE(service->hasCurrentTextField());
    // Once the application names another element as focused, the field is let go.
    app->reportsFocusedElement = true;
    desk.clearFocus(*app);
    loop.advance(15);
    EXPECT_EQ(delegate->count("focusLost"), 1);
}

// Another element of the application goes away (a page's tooltip or bubble, a menu item an editor
// rebuilds as its document changes) while the field keeps the focus: nothing is wrong with the
// field, so no focus loss is even held pending, for a field with a DOM identifier and for a
// native text view alike. The field's own end is what raises one.
TEST_F(AccessibilityServiceTest, AnotherElementGoingRaisesNoFocusLossAlarm)
{
    struct Case {
        const char* name;
        QString dom;
    };
    for (const Case& c : {Case{"a field with a DOM identifier", QStringLiteral("composer")}, Case{"a native text view", QString()}}) {
        SCOPED_TRACE(c.name);
        NativeFieldRun f;
        SimApplication& editor = f.desk.addApplication(QStringLiteral("com.example.Editor"), QStringLiteral("Editor"));
        SimWindow& window = f.desk.addWindow(editor, QStringLiteral("Editor"), QRectF(100, 100, 600, 400));
        SimElement& field = f.addField(editor, c.dom, QRectF(120, 200, 400, 200));
        SimElement& menuItem = f.desk.addElement(window, nullptr, QStringLiteral("AXMenuItem"), QRectF(120, 110, 80, 20));
        SimElement& tooltip = f.desk.addElement(window, nullptr, QStringLiteral("AXStaticText"), QRectF(300, 110, 80, 20));
        f.desk.setText(field, QStringLiteral("Dear Ann,"));
        f.desk.activate(editor);
        f.desk.focus(field);
        f.startService();
        f.loop.advance(1); // the poll has seen the field as it stays
        ASSERT_EQ(f.delegate->count("focusChanged"), 1);

        f.desk.removeElement(menuItem);
        f.loop.runUntilIdle();
        EXPECT_FALSE(f.service->isFocusLossPending());
        f.desk.typeText(QStringLiteral(" hi"));
        f.desk.removeElement(tooltip);
        f.loop.runUntilIdle();
        EXPECT_FALSE(f.service->isFocusLossPending());
        f.loop.advance(30);
        EXPECT_EQ(f.delegate->count("focusLost"), 0);
        EXPECT_EQ(f.delegate->count("focusChanged"), 1);
        EXPECT_TRUE(f.service->hasCurrentTextField());

        f.desk.removeElement(field);
        f.loop.runUntilIdle();
        EXPECT_TRUE(f.service->isFocusLossPending());
    }
}

// The tracked field's own object ends. A word processor re-creates its paragraphs' objects as the
// user selects all and deletes, with the focus already on the new one before it announces it: that
// is a move to another field, with no focus-loss alarm. Only where no other element holds the
// focus does the grace start, and where one that takes no text holds it the field is lost at once.
TEST_F(AccessibilityServiceTest, TheFieldsOwnEndIsDecidedByWhereTheFocusIsNow)
{
    struct Case {
        const char* name;
        int focusNext; // 0: nothing, 1: the new paragraph, 2: a toolbar button (unannounced)
        bool pending;
        int focusLost;
        int focusChanged;
    };
    const Case cases[] = {
        {"the application's new object for the text holds the focus", 1, false, 0, 1},
        {"nothing holds the focus", 0, true, 0, 0},
        {"a button holds the focus", 2, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeFieldRun f;
        SimApplication& writer = f.desk.addApplication(QStringLiteral("com.example.Writer"), QStringLiteral("Writer"));
        SimWindow& window = f.desk.addWindow(writer, QStringLiteral("Writer"), QRectF(100, 100, 600, 400));
        SimElement& paragraph = f.addField(writer, QString(), QRectF(120, 200, 400, 20));
        SimElement& next = f.addField(writer, QString(), QRectF(120, 200, 400, 20));
        SimElement& toolbar = f.desk.addElement(window, nullptr, QStringLiteral("AXButton"), QRectF(120, 110, 40, 20));
        f.desk.setText(paragraph, QStringLiteral("And so"));
        f.desk.activate(writer);
        f.desk.focus(paragraph);
        f.startService();
        f.loop.advance(1);
        ASSERT_EQ(f.delegate->count("focusChanged"), 1);
        f.delegate->clear();

        f.desk.removeElement(paragraph);
        if (c.focusNext == 1)
            writer.focused = &next;
        else if (c.focusNext == 2)
            writer.focused = &toolbar;
        f.loop.runUntilIdle();
        EXPECT_EQ(f.service->isFocusLossPending(), c.pending);
        EXPECT_EQ(f.delegate->count("focusLost"), c.focusLost);
        EXPECT_EQ(f.delegate->count("focusChanged"), c.focusChanged);
        if (c.focusChanged) {
            EXPECT_EQ(f.delegate->snapshots.back().textContent, QString());
            f.desk.focus(next); // announced late: nothing more to tell
            f.loop.advance(1);
            EXPECT_EQ(f.delegate->count("focusChanged"), 1);
            EXPECT_FALSE(f.service->isFocusLossPending());
        }
    }
}

TEST_F(AccessibilityServiceTest, FocusBlinkHealsWithinTheGrace)
{
    openComposer();
    startService();
    desk.clearFocus(*app);
    loop.advance(0.3); // the poll sees nothing focused
    EXPECT_TRUE(service->isFocusLossPending());
    EXPECT_TRUE(service->isFieldBlinkPending());
    loop.advance(1.0);
    desk.focus(*composer);
    loop.runUntilIdle();
    EXPECT_FALSE(service->isFocusLossPending());
    loop.advance(15);
    EXPECT_EQ(delegate->count("focusLost"), 0);
    EXPECT_EQ(delegate->count("focusChanged"), 1);
}

TEST_F(AccessibilityServiceTest, ChurnedElementOfTheSameFieldIsNoFocusChange)
{
    openComposer();
    startService();
    desk.churnIdentity(*composer);
    loop.advance(0.3);
    EXPECT_EQ(delegate->count("focusChanged"), 1);
    EXPECT_TRUE(service->hasCurrentTextField());
}

TEST_F(AccessibilityServiceTest, SecureFieldEndsTheFieldAtOnceOnlyWithAnotherDomIdentifier)
{
    openComposer();
    SimElement& password = addField(*app, QStringLiteral("password"), QRectF(120, 200, 200, 24), QStringLiteral("AXTextField"), true);
    startService();
    desk.focus(password);
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("focusLost"), 1);

    // A secure field with the tracked field's own DOM identifier waits for the grace.
    desk.focus(*composer);
    loop.runUntilIdle();
    SimElement& twin = addField(*app, QStringLiteral("composer"), QRectF(120, 250, 200, 24), QStringLiteral("AXTextField"), true);
    delegate->clear();
    desk.focus(twin);
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("focusLost"), 0);
    EXPECT_TRUE(service->isFocusLossPending());
}

TEST_F(AccessibilityServiceTest, ScrollJumpInvalidatesPositionInsteadOfText)
{
    openComposer();
    composer->multiLine = true;
    desk.setText(*composer, QStringLiteral("line\nline\nline\nline\nline"), TextRange{24, 0});
    startService();
    delegate->clear();
    loop.advance(0.5);
    desk.setSelection(*composer, TextRange{0, 0}); // four lines up, same length
    loop.runUntilIdle();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("positionInvalidated")});
}

TEST_F(AccessibilityServiceTest, WindowMoveInvalidatesPosition)
{
    openComposer();
    startService();
    delegate->clear();
    desk.moveWindow(*app->windows.front(), QRectF(200, 100, 600, 400));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("positionInvalidated"), 1);
}

TEST_F(AccessibilityServiceTest, SlowIncrementalReadsLatchTheFieldOnce)
{
    openComposer();
    startService();
    composer->quirks.readLatency = 0.01; // every read of the field now costs 10 ms
    for (int i = 0; i < 6; ++i) {
        desk.typeText(QStringLiteral("x"));
        loop.runUntilIdle();
        loop.advance(0.05);
    }
    EXPECT_TRUE(service->slowSurfaceLatchedForFieldSession());
    EXPECT_EQ(delegate->count("handleSlowSurfaceLatch"), 1);
    EXPECT_GT(service->smoothedReadLatency(), AccessibilityService::slowIncrementalRead);

    // A new field starts a new session.
    desk.focus(*other);
    loop.runUntilIdle();
    EXPECT_FALSE(service->slowSurfaceLatchedForFieldSession());
}

TEST_F(AccessibilityServiceTest, FastFieldNeverLatches)
{
    openComposer();
    startService();
    for (int i = 0; i < 6; ++i) {
        desk.typeText(QStringLiteral("x"));
        loop.runUntilIdle();
        loop.advance(0.05);
    }
    EXPECT_FALSE(service->slowSurfaceLatchedForFieldSession());
    EXPECT_EQ(delegate->count("handleSlowSurfaceLatch"), 0);
}

TEST_F(AccessibilityServiceTest, FastCaretReadNeverReadsThisProcessAndIsBounded)
{
    SimApplication& own = desk.addOwnApplication(QStringLiteral("QuillBolt"));
    desk.addWindow(own, QStringLiteral("Settings"), QRectF(100, 100, 600, 400));
    SimElement& ownField = addField(own, QString(), QRectF(120, 150, 300, 24), QStringLiteral("AXTextField"));
    own.readLatency = 2.0;
    desk.activate(own);
    desk.focus(ownField);
    service = std::make_unique<AccessibilityService>(environment());
    double before = loop.now();
    EXPECT_FALSE(service->currentCursorBounds());
    EXPECT_EQ(loop.now(), before) << "read this process's own window";

    // Another application that answers slowly blocks for the messaging timeout at most.
    SimElement& notes = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
    desk.applicationOf(notes).readLatency = 2.0;
    before = loop.now();
    EXPECT_FALSE(service->currentCursorBounds());
    EXPECT_NEAR(loop.now() - before, AccessibilityService::messagingTimeout, 1e-9);

    desk.applicationOf(notes).readLatency = 0;
    const auto caret = service->currentCursorBounds();
    ASSERT_TRUE(caret);
    EXPECT_NEAR(caret->first.x(), desk.caretRect(notes).x(), 2.5);
}

TEST(LogicalFieldIdentityTest, SameFieldToleratesTwoPointsOfDrift)
{
    TextFieldInfo info;
    info.pid = 7;
    info.role = QStringLiteral("AXTextArea");
    info.domIdentifier = QStringLiteral("composer");
    info.textAreaBounds = QRectF(100, 200, 300, 40);
    info.textContent = QStringLiteral("hello");
    info.cursorPosition = 5;
    const auto a = Identity::from(info);
    ASSERT_TRUE(a);
    info.textAreaBounds = QRectF(101.5, 200, 300, 40);
    EXPECT_TRUE(Identity::isSameLogicalField(a, Identity::from(info)));
    info.textAreaBounds = QRectF(102.5, 200, 300, 40);
    EXPECT_FALSE(Identity::isSameLogicalField(a, Identity::from(info)));
    info.textAreaBounds = QRectF(100, 200, 300, 40);
    info.cursorPosition.reset();
    EXPECT_FALSE(Identity::isSameLogicalField(a, Identity::from(info)));
    info.domIdentifier.reset();
    EXPECT_FALSE(Identity::from(info));
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

TEST_F(AccessibilityServiceTest, PollWaitsAfterANotification)
{
    openComposer();
    startService(); // poll ticks fall every 0.25 s from here
    loop.advance(0.1);
    desk.setText(*composer, QStringLiteral("abc"));
    loop.runUntilIdle();
    loop.advance(0.01); // the caret notification that came with the text has been read too
    ASSERT_EQ(delegate->count("textChanged"), 1);
    // The application changes the field without telling anyone.
    composer->state = {QStringLiteral("abcd"), TextRange{4, 0}};
    loop.advance(0.2); // the tick 0.15 s after the notification is skipped
    EXPECT_EQ(delegate->count("textChanged"), 1);
    loop.advance(0.25); // the tick 0.4 s after it reads
    EXPECT_EQ(delegate->count("textChanged"), 2);
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("abcd"));
}

// A fast typist's last key can land within the few milliseconds in which change notifications are
// not read; it must still be seen long before the poll would, or a suggestion is made for the text
// before it.
TEST_F(AccessibilityServiceTest, AChangeTooSoonAfterTheLastIsReadOnceTheWindowHasPassed)
{
    openComposer();
    startService();
    loop.advance(0.1);
    desk.setText(*composer, QStringLiteral("Once upon a tim"));
    loop.runUntilIdle();
    ASSERT_EQ(delegate->count("textChanged"), 1);
    loop.advance(0.002);
    desk.setText(*composer, QStringLiteral("Once upon a time"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 1);
    loop.advance(0.004);
    ASSERT_EQ(delegate->count("textChanged"), 2);
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("Once upon a time"));
    loop.advance(0.2); // read once: nothing more until the field changes again
    EXPECT_EQ(delegate->count("textChanged"), 2);

    // Where reads take time, the caret notification that comes with a keystroke lands inside the
    // window after the value notification was read; the delayed read then finds the field as
    // delivered and delivers nothing again.
    composer->quirks.readLatency = 0.001;
    desk.setText(*composer, QStringLiteral("Once upon a time,"));
    loop.runUntilIdle();
    ASSERT_EQ(delegate->count("textChanged"), 3);
    loop.advance(0.05);
    EXPECT_EQ(delegate->count("textChanged"), 3);
}

TEST_F(AccessibilityServiceTest, SlowFullReadsDegradeTheEchoChannel)
{
    openComposer();
    std::vector<bool> told;
    composer->quirks.readLatency = 0.01;
    service = std::make_unique<AccessibilityService>(environment());
    service->delegate = delegate;
    service->echoChannelDegradedSink = [&](bool slow) { told.push_back(slow); };
    service->start();
    loop.runUntilIdle();
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.back());
    EXPECT_GT(service->lastFullSnapshotDuration(), AccessibilityService::slowFullRead);

    composer->quirks.readLatency = 0;
    desk.focus(*other);
    loop.runUntilIdle();
    EXPECT_FALSE(told.back());
}

} // namespace
} // namespace qb::core
