// The AT-SPI2 accessibility backend against real Qt and GTK applications on a private desktop.
#include "AutoCompleteCore/context/WindowContextService.h"
#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/AtspiCore.h"
#include "Platform/linux/AtspiReadCache.h"
#include "Platform/linux/X11Workspace.h"
#include "support/ForwardingAccessibility.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QWidget>

#include <atspi/atspi.h>
#include <sys/socket.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <limits>
#include <thread>

#include <unistd.h>

using namespace qb::platform;
using qb::test::DesktopSession;
using qb::test::FieldsApp;

namespace {

QString attr(const char* name) { return QString::fromLatin1(name); }

class AtspiDesktop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session().ok()) << session().error().toStdString();
    }
    static DesktopSession& session() { return DesktopSession::shared(); }
    Accessibility& ax() { return session().accessibility(); }
    bool isQt() const { return QLatin1String(GetParam()) == QLatin1String("qt"); }
    FieldsApp& app() { return isQt() ? session().qtApp() : session().gtkApp(); }

    // Focuses the named field and waits until the backend reports a focused element of that app
    // with the expected role.
    AccessibilityElement focusField(const QString& field, const QString& role)
    {
        EXPECT_TRUE(app().focus(field));
        AccessibilityElement focused;
        const bool arrived = session().waitFor([&] {
            auto v = ax().attributeValue(ax().systemWideElement(), attr("AXFocusedUIElement"));
            if (!v || !v->toElement() || v->toElement()->pid() != app().pid())
                return false;
            auto r = ax().attributeValue(*v->toElement(), attr("AXRole"));
            auto name = ax().attributeValue(*v->toElement(), attr("AXTitle"));
            if (!r || r->toString() != role || !name || name->toString() != field)
                return false;
            focused = *v->toElement();
            return true;
        });
        EXPECT_TRUE(arrived) << "no focused " << role.toStdString() << " named " << field.toStdString();
        return focused;
    }

    QString value(const AccessibilityElement& e)
    {
        auto v = ax().attributeValue(e, attr("AXValue"));
        return v && v->toString() ? *v->toString() : QStringLiteral("<error>");
    }
    std::optional<TextRange> selection(const AccessibilityElement& e)
    {
        auto v = ax().attributeValue(e, attr("AXSelectedTextRange"));
        return v ? v->toRange() : std::nullopt;
    }
};

TEST_P(AtspiDesktop, FieldKindsReportRolesWindowAndGeometry)
{
    struct Case {
        const char* field;
        const char* role;
        const char* subrole; // empty: none
    };
    for (const Case c : {Case{"single", "AXTextField", ""}, Case{"multi", "AXTextArea", ""},
                         Case{"password", "AXTextField", "AXSecureTextField"}}) {
        SCOPED_TRACE(c.field);
        const AccessibilityElement field = focusField(QString::fromLatin1(c.field), attr(c.role));
        ASSERT_FALSE(field.isNull());
        const auto subrole = ax().attributeValue(field, attr("AXSubrole"));
        if (*c.subrole)
            EXPECT_EQ(subrole ? subrole->toString() : std::nullopt, attr(c.subrole));
        else
            EXPECT_FALSE(subrole && subrole->toString() == attr("AXSecureTextField"));
        // The application's focused element is the same element.
        const auto appFocused = ax().attributeValue(ax().applicationElement(app().pid()), attr("AXFocusedUIElement"));
        ASSERT_TRUE(appFocused && appFocused->toElement());
        EXPECT_EQ(*appFocused->toElement(), field);
        // Its window is the application's focused window, with the title and a frame around the field.
        const auto window = ax().attributeValue(field, attr("AXWindow"));
        const auto focusedWindow = ax().attributeValue(ax().applicationElement(app().pid()), attr("AXFocusedWindow"));
        ASSERT_TRUE(window && window->toElement() && focusedWindow && focusedWindow->toElement());
        EXPECT_EQ(*window->toElement(), *focusedWindow->toElement());
        EXPECT_EQ(ax().attributeValue(*window->toElement(), attr("AXTitle"))->toString(),
                  isQt() ? QStringLiteral("Qt Fields") : QStringLiteral("GTK Fields"));
        const auto wp = ax().attributeValue(*window->toElement(), attr("AXPosition"));
        const auto ws = ax().attributeValue(*window->toElement(), attr("AXSize"));
        const auto fp = ax().attributeValue(field, attr("AXPosition"));
        const auto fs = ax().attributeValue(field, attr("AXSize"));
        ASSERT_TRUE(wp && ws && fp && fs);
        const QRectF windowFrame(*wp->toPoint(), *ws->toSize());
        const QRectF fieldFrame(*fp->toPoint(), *fs->toSize());
        EXPECT_FALSE(fieldFrame.isEmpty());
        EXPECT_TRUE(windowFrame.adjusted(-1, -1, 1, 1).contains(fieldFrame)) << "field outside its window";
        // Text fields can be written through the editable-text interface.
        EXPECT_EQ(ax().isAttributeSettable(field, attr("AXValue")).valueOr(false), true);
        EXPECT_EQ(ax().isAttributeSettable(field, attr("AXSelectedTextRange")).valueOr(false), true);
    }
}

TEST_P(AtspiDesktop, TextCaretAndSelectionCountUtf16AroundAnEmoji)
{
    const QString text = QStringLiteral("hi \U0001F600 there");
    for (const char* name : {"single", "multi"}) {
        SCOPED_TRACE(name);
        const QString fieldName = QString::fromLatin1(name);
        ASSERT_TRUE(app().setText(fieldName, text));
        const AccessibilityElement field = focusField(fieldName, attr(*name == 's' ? "AXTextField" : "AXTextArea"));
        ASSERT_FALSE(field.isNull());
        // Caret after the emoji: Qt counts UTF-16 units, GTK characters.
        ASSERT_TRUE(app().setCursor(fieldName, isQt() ? 5 : 4));
        ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{5, 0}; })) << "caret never read as 5";
        EXPECT_EQ(value(field), text);
        EXPECT_EQ(ax().attributeValue(field, attr("AXNumberOfCharacters"))->toInteger(), text.size());
        // Selecting the emoji through the interface selects exactly it.
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{3, 2})));
        ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{3, 2}; }));
        EXPECT_EQ(ax().attributeValue(field, attr("AXSelectedText"))->toString(), QStringLiteral("\U0001F600"));
        EXPECT_EQ(ax().parameterizedAttributeValue(field, attr("AXStringForRange"), AccessibilityValue(TextRange{3, 8}))->toString(),
                  QStringLiteral("\U0001F600 there"));
        // A caret set through the interface lands after the emoji.
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{5, 0})));
        ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{5, 0}; }));
    }
}

TEST_P(AtspiDesktop, SecureFieldNeverYieldsText)
{
    ASSERT_TRUE(app().setText(QStringLiteral("password"), QStringLiteral("hunter2")));
    const AccessibilityElement field = focusField(QStringLiteral("password"), attr("AXTextField"));
    ASSERT_FALSE(field.isNull());
    for (const char* a : {"AXValue", "AXSelectedText", "AXSelectedTextRange", "AXNumberOfCharacters"}) {
        const auto v = ax().attributeValue(field, attr(a));
        ASSERT_FALSE(v) << a;
        EXPECT_EQ(v.error(), AccessibilityError::noValue) << a;
    }
    for (const char* a : {"AXStringForRange", "AXAttributedStringForRange", "AXBoundsForRange"}) {
        const auto v = ax().parameterizedAttributeValue(field, attr(a), AccessibilityValue(TextRange{0, 3}));
        ASSERT_FALSE(v) << a;
        EXPECT_EQ(v.error(), AccessibilityError::noValue) << a;
    }
}

TEST_P(AtspiDesktop, WritesInsertAtTheCaretAndReplaceTheValue)
{
    for (const char* name : {"single", "multi"}) {
        SCOPED_TRACE(name);
        const QString fieldName = QString::fromLatin1(name);
        ASSERT_TRUE(app().setText(fieldName, QStringLiteral("\U0001F600 Once time")));
        const AccessibilityElement field = focusField(fieldName, attr(*name == 's' ? "AXTextField" : "AXTextArea"));
        ASSERT_FALSE(field.isNull());
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{8, 0})));
        ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{8, 0}; }));
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedText"), AccessibilityValue(QStringLiteral("upon a "))));
        EXPECT_EQ(app().text(fieldName), QStringLiteral("\U0001F600 Once upon a time"));
        EXPECT_TRUE(session().waitFor([&] { return selection(field) == TextRange{15, 0}; })) << "caret not after the insertion";
        // A selection is replaced by the inserted text.
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedTextRange"), AccessibilityValue(TextRange{3, 4})));
        ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{3, 4}; }));
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXSelectedText"), AccessibilityValue(QStringLiteral("Twice"))));
        EXPECT_EQ(app().text(fieldName), QStringLiteral("\U0001F600 Twice upon a time"));
        ASSERT_TRUE(ax().setAttributeValue(field, attr("AXValue"), AccessibilityValue(QStringLiteral("replaced"))));
        EXPECT_EQ(app().text(fieldName), QStringLiteral("replaced"));
        EXPECT_TRUE(session().waitFor([&] { return value(field) == QStringLiteral("replaced"); }));
    }
}

TEST_P(AtspiDesktop, LinesOfAMultiLineField)
{
    ASSERT_TRUE(app().setText(QStringLiteral("multi"), QStringLiteral("one\ntwo\nthree")));
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    ASSERT_TRUE(session().waitFor([&] { return selection(field) == TextRange{13, 0}; }));
    const auto caretLine = ax().attributeValue(field, attr("AXInsertionPointLineNumber"));
    ASSERT_TRUE(caretLine) << accessibilityErrorName(caretLine.error()).toStdString();
    EXPECT_EQ(caretLine->toInteger(), 2);
    const auto line = ax().parameterizedAttributeValue(field, attr("AXRangeForLine"), AccessibilityValue::integer(1));
    ASSERT_TRUE(line && line->toRange());
    EXPECT_EQ(line->toRange()->location, 4);
    EXPECT_GE(line->toRange()->length, 3);
    const auto indexLine = ax().parameterizedAttributeValue(field, attr("AXLineForIndex"), AccessibilityValue::integer(9));
    ASSERT_TRUE(indexLine) << accessibilityErrorName(indexLine.error()).toStdString();
    EXPECT_EQ(indexLine->toInteger(), 2);
}

// Qt's single-line field publishes no text attributes at all, so the multi-line field stands for
// both toolkits.
TEST_P(AtspiDesktop, FontAttributesComeFromTheAttributeRuns)
{
    ASSERT_TRUE(app().setText(QStringLiteral("multi"), QStringLiteral("styled")));
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    const auto v = ax().parameterizedAttributeValue(field, attr("AXAttributedStringForRange"), AccessibilityValue(TextRange{0, 6}));
    ASSERT_TRUE(v && v->toAttributedString());
    const AttributedString& s = *v->toAttributedString();
    EXPECT_EQ(s.text, QStringLiteral("styled"));
    const AccessibilityDictionary* attributes = s.attributesAt(0);
    ASSERT_TRUE(attributes);
    const AccessibilityValue* font = findIn(*attributes, QStringLiteral("AXFont"));
    ASSERT_TRUE(font) << "no font in the run";
    const auto family = font->find(QStringLiteral("AXFontFamily"));
    const auto size = font->find(QStringLiteral("AXFontSize"));
    ASSERT_TRUE(family && size);
    EXPECT_FALSE(family->toString()->isEmpty());
    EXPECT_GT(*size->toNumber(), 4.0);
    if (isQt()) { // the Qt application sets its font explicitly: 13 pt, drawn at 96 dpi
        EXPECT_EQ(family->toString(), QStringLiteral("DejaVu Sans"));
        EXPECT_DOUBLE_EQ(*size->toNumber(), 13.0 * 96 / 72);
    }
}

TEST_P(AtspiDesktop, NotificationsForValueAndCaretChanges)
{
    const AccessibilityElement field = focusField(QStringLiteral("single"), attr("AXTextField"));
    ASSERT_FALSE(field.isNull());
    std::vector<std::pair<QString, AccessibilityElement>> seen;
    auto observer = ax().createObserver(app().pid(), [&](const QString& name, const AccessibilityElement& e) {
        seen.emplace_back(name, e);
    });
    ASSERT_TRUE(observer);
    const AccessibilityElement appElement = ax().applicationElement(app().pid());
    for (const char* n : {ax::valueChanged, ax::selectedTextChanged, ax::focusedUIElementChanged})
        ASSERT_TRUE((*observer)->addNotification(appElement, attr(n)));
    auto saw = [&](const char* name) {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& p) { return p.first == attr(name) && p.second == field; });
    };
    ASSERT_TRUE(app().setText(QStringLiteral("single"), QStringLiteral("typed")));
    EXPECT_TRUE(session().waitFor([&] { return saw(ax::valueChanged); })) << "no value notification";
    seen.clear();
    ASSERT_TRUE(app().setCursor(QStringLiteral("single"), 1));
    EXPECT_TRUE(session().waitFor([&] { return saw(ax::selectedTextChanged); })) << "no caret notification";
    // Focus moving to another field is told with the new element.
    seen.clear();
    const AccessibilityElement multi = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    EXPECT_TRUE(session().waitFor([&] {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& p) { return p.first == attr(ax::focusedUIElementChanged) && p.second == multi; });
    }));
    // Removed and destroyed registrations stop the callbacks.
    ASSERT_TRUE((*observer)->removeNotification(appElement, attr(ax::valueChanged)));
    EXPECT_FALSE((*observer)->removeNotification(appElement, attr(ax::valueChanged)));
    observer->reset();
    seen.clear();
    ASSERT_TRUE(app().setText(QStringLiteral("single"), QStringLiteral("after")));
    ASSERT_TRUE(session().waitFor([&] { return app().text(QStringLiteral("single")) == QStringLiteral("after"); }));
    session().waitFor([] { return false; }, 0.5);
    EXPECT_TRUE(seen.empty());
}

// The poll's look at a field nobody touches (its length and selection, every 0.25 s) fetches no
// text from the application, and a change is read as soon as the application has announced it.
TEST_P(AtspiDesktop, AnUnchangedFieldIsNotFetchedAgainAndAnAnnouncedChangeIsReadAtOnce)
{
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    std::vector<QString> told;
    auto observer = ax().createObserver(app().pid(), [&](const QString& name, const AccessibilityElement& e) {
        if (e == field)
            told.push_back(name);
    });
    ASSERT_TRUE(observer);
    const AccessibilityElement appElement = ax().applicationElement(app().pid());
    for (const char* n : {ax::valueChanged, ax::selectedTextChanged})
        ASSERT_TRUE((*observer)->addNotification(appElement, attr(n)));
    auto count = [&] {
        auto v = ax().attributeValue(field, attr("AXNumberOfCharacters"));
        return v ? v->toInteger().value_or(-1) : -1;
    };
    // Waits until the application has announced `name` for the field: the backend has then taken
    // the announcement in, so the next read must show the change.
    auto announced = [&](const char* name) {
        return session().waitFor([&] { return std::find(told.begin(), told.end(), attr(name)) != told.end(); });
    };
    ASSERT_TRUE(app().setText(QStringLiteral("multi"), QStringLiteral("Dear Anna")));
    ASSERT_TRUE(announced(ax::valueChanged));
    ASSERT_TRUE(session().waitFor([&] { return count() == 9; }));
    told.clear();
    ASSERT_TRUE(app().setCursor(QStringLiteral("multi"), 4));
    ASSERT_TRUE(announced(ax::selectedTextChanged));
    ASSERT_TRUE(session().waitFor([&] { return selection(field) && selection(field)->location == 4; }));
    // An answer read this soon after the announcements is shared only for a moment (the
    // application may still show what it had before); once it has settled, what is read is kept.
    session().waitFor([] { return false; },
                      std::chrono::duration<double>(atspi::ReadCache::kAnnouncementSettle).count() + 0.1);
    EXPECT_EQ(count(), 9);
    EXPECT_EQ(selection(field), (TextRange{4, 0}));

    const quint64 fetched = session().accessibility().textUnitsFetched();
    for (int look = 0; look < 6; ++look) {
        session().waitFor([] { return false; }, 0.15); // past the moment one look's readers share
        EXPECT_EQ(count(), 9);
        EXPECT_EQ(selection(field), (TextRange{4, 0}));
    }
    EXPECT_EQ(session().accessibility().textUnitsFetched(), fetched) << "an unchanged field's text was fetched again";

    told.clear();
    ASSERT_TRUE(app().setText(QStringLiteral("multi"), QStringLiteral("Dear Anna, thanks")));
    ASSERT_TRUE(announced(ax::valueChanged));
    EXPECT_EQ(count(), 17);
    told.clear();
    ASSERT_TRUE(app().setCursor(QStringLiteral("multi"), 10));
    ASSERT_TRUE(announced(ax::selectedTextChanged));
    EXPECT_EQ(selection(field), (TextRange{10, 0}));
}

// The changes an application announces are counted once it has announced a text change: a text
// change counts, a caret moved, a read of its window or a quiet moment does not.
TEST_P(AtspiDesktop, AnnouncedChangesCountTextChangesNotCaretMovesOrReads)
{
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    auto& atspi = session().accessibility();
    const int pid = app().pid();
    std::vector<QString> told;
    auto observer = ax().createObserver(pid, [&](const QString& name, const AccessibilityElement& e) {
        if (e == field)
            told.push_back(name);
    });
    ASSERT_TRUE(observer);
    const AccessibilityElement appElement = ax().applicationElement(pid);
    for (const char* n : {ax::valueChanged, ax::selectedTextChanged})
        ASSERT_TRUE((*observer)->addNotification(appElement, attr(n)));
    auto announced = [&](const char* name) {
        return session().waitFor([&] { return std::find(told.begin(), told.end(), attr(name)) != told.end(); });
    };

    ASSERT_TRUE(app().setText(QStringLiteral("multi"), QStringLiteral("Dear Anna")));
    ASSERT_TRUE(announced(ax::valueChanged));
    ASSERT_TRUE(session().waitFor([&] { return atspi.announcedChanges(pid).has_value(); })) << "a text change left it unknown";
    session().waitFor([] { return false; }, 0.3); // what the change brought along has come in
    const auto quiet = atspi.announcedChanges(pid);

    told.clear();
    ASSERT_TRUE(app().setCursor(QStringLiteral("multi"), 4));
    ASSERT_TRUE(announced(ax::selectedTextChanged));
    const auto workspace = X11Workspace::open(session().loop(), session().display());
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(qb::core::WindowContextService::create(atspi, *workspace, nullptr, session().loop())
                    ->performExtraction(pid, std::nullopt));
    session().waitFor([] { return false; }, 0.3);
    EXPECT_EQ(atspi.announcedChanges(pid), quiet) << "a caret move or a read counted as a change";

    told.clear();
    ASSERT_TRUE(app().setText(QStringLiteral("multi"), QStringLiteral("Dear Anna, thanks")));
    ASSERT_TRUE(announced(ax::valueChanged));
    EXPECT_GT(atspi.announcedChanges(pid).value_or(0), quiet.value_or(0)) << "a text change was not counted";
}

// A field without a subrole says so once for as long as its states hold: a look at an unchanged
// field does not hand the AT-SPI thread that question every time.
TEST_P(AtspiDesktop, TheLackOfASubroleIsNotAskedAtEveryLook)
{
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    auto& atspi = session().accessibility();
    constexpr int kLooks = 8;
    int subroleJobs = 0;
    for (int look = 0; look < kLooks; ++look) {
        ASSERT_TRUE(ax().attributeValue(field, attr("AXRole")));
        const quint64 before = atspi.jobsHandedToThread();
        const auto subrole = ax().attributeValue(field, attr("AXSubrole"));
        subroleJobs += int(atspi.jobsHandedToThread() - before);
        ASSERT_FALSE(subrole) << "a text area has no subrole";
        EXPECT_EQ(subrole.error(), AccessibilityError::noValue);
    }
    EXPECT_LT(subroleJobs, kLooks) << "the lack of a subrole was asked of the thread at every look";
}

// A walk over the window's text hands the AT-SPI thread a few pieces of work, not one per read.
TEST_P(AtspiDesktop, TheWindowWalkHandsTheThreadAFewPieces)
{
    ASSERT_FALSE(focusField(QStringLiteral("multi"), attr("AXTextArea")).isNull());
    auto& atspi = session().accessibility();
    const auto workspace = X11Workspace::open(session().loop(), session().display());
    ASSERT_TRUE(workspace);
    const auto service = qb::core::WindowContextService::create(atspi, *workspace, nullptr, session().loop());
    // The walk stops at its deadline of a second; on a slow machine (a sanitizer build beside
    // other work) a walk can run out of it before its first element, so it is tried a few times.
    std::optional<qb::core::WindowContext> context;
    int jobs = 0;
    for (int attempt = 0; attempt < 5 && (!context || context->cutShort); ++attempt) {
        const quint64 before = atspi.jobsHandedToThread();
        context = service->performExtraction(app().pid(), std::nullopt);
        jobs = int(atspi.jobsHandedToThread() - before);
        ASSERT_TRUE(context);
    }
    EXPECT_FALSE(context->cutShort);
    ASSERT_GE(context->elementCount, 5);
    // Read one at a time, each element costs the thread five or more pieces of work (role, subrole,
    // texts, children); read together, the whole walk costs a few.
    EXPECT_LE(jobs, 2 * context->elementCount) << jobs << " pieces of work for " << context->elementCount << " elements";
}

// A walk of a window whose application announced no change since the walk before fetches none of
// its texts again, and finds what a walk that asks the application everything finds; a text the
// application announced changed is read again at the next walk.
TEST_P(AtspiDesktop, AWalkReadsAgainOnlyWhatTheApplicationAnnouncedChanged)
{
    ASSERT_FALSE(focusField(QStringLiteral("multi"), attr("AXTextArea")).isNull());
    auto& atspi = session().accessibility();
    const int pid = app().pid();
    const QString single = QStringLiteral("single");
    ASSERT_TRUE(app().setText(single, QStringLiteral("Greetings from the garden")));
    ASSERT_TRUE(session().waitFor([&] { return atspi.announcedChanges(pid).has_value(); })) << "no text change announced";
    const auto workspace = X11Workspace::open(session().loop(), session().display());
    ASSERT_TRUE(workspace);
    const auto service = qb::core::WindowContextService::create(atspi, *workspace, nullptr, session().loop());
    // Through an interface that runs no reads together, every read of the walk asks the application.
    qb::test::ForwardingAccessibility oneByOne(atspi);
    const auto asking = qb::core::WindowContextService::create(oneByOne, *workspace, nullptr, session().loop());

    // What a walk reads just after the application announced a change is not kept: walked until a
    // walk fetches no text.
    std::optional<qb::core::WindowContext> walked;
    quint64 fetched = 0;
    ASSERT_TRUE(session().waitFor([&] {
        const quint64 before = atspi.textUnitsFetched();
        walked = service->performExtraction(pid, std::nullopt);
        fetched = atspi.textUnitsFetched() - before;
        return walked && !walked->cutShort && fetched == 0;
    })) << "every walk fetched texts again, the last " << fetched << " units";
    std::optional<qb::core::WindowContext> asked;
    for (int attempt = 0; attempt < 5 && (!asked || asked->cutShort); ++attempt)
        asked = asking->performExtraction(pid, std::nullopt);
    ASSERT_TRUE(asked && !asked->cutShort);
    EXPECT_EQ(walked->textElements, asked->textElements);
    EXPECT_TRUE(walked->fullText.contains(QStringLiteral("Greetings from the garden"))) << walked->fullText.toStdString();

    // Kept answers would hide the change for half a minute, longer than this wait.
    ASSERT_TRUE(app().setText(single, QStringLiteral("Warm wishes from the lake")));
    EXPECT_TRUE(session().waitFor([&] {
        walked = service->performExtraction(pid, std::nullopt);
        return walked && walked->fullText.contains(QStringLiteral("Warm wishes from the lake"));
    })) << "the changed text was not read again: " << (walked ? walked->fullText.toStdString() : std::string("no walk"));
    EXPECT_FALSE(walked->fullText.contains(QStringLiteral("Greetings from the garden")));
}

// The write calls the AT-SPI thread ("qb.atspi") has made so far, from the kernel's count of them.
std::optional<qint64> writesOfTheAtspiThread()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "qb.atspi")
            continue;
        QFile io(tasks.filePath(tid + QStringLiteral("/io")));
        if (!io.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("syscw:"))
                return line.mid(6).trimmed().toLongLong();
    }
    return std::nullopt;
}

// A read is a message to the application and its answer, nothing more: the AT-SPI thread does not
// wake its own loop after each message it sends (libdbus's wake-up for output queued elsewhere),
// which cost an idle program one more turn of that loop after every look at the focused field.
TEST_P(AtspiDesktop, AReadDoesNotWakeTheThreadThatMadeIt)
{
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    // Each look asks the application whether its field still has the focus. Work handed to the
    // thread from elsewhere meanwhile (a busy machine's late answers) writes too, now and then: the
    // quietest of a few rounds is taken. A wake-up after each message writes once a look (24 for
    // these 20) in every round.
    constexpr int kLooks = 20;
    qint64 fewest = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3 && fewest > kLooks / 3; ++round) {
        const auto before = writesOfTheAtspiThread();
        ASSERT_TRUE(before) << "no AT-SPI thread, or no count of its writes";
        for (int look = 0; look < kLooks; ++look) {
            const auto focused = ax().attributeValue(ax().systemWideElement(), attr("AXFocusedUIElement"));
            ASSERT_TRUE(focused && focused->toElement());
        }
        const auto after = writesOfTheAtspiThread();
        ASSERT_TRUE(after);
        fewest = std::min(fewest, *after - *before);
    }
    EXPECT_LE(fewest, kLooks / 3) << "the AT-SPI thread wrote " << fewest << " times for " << kLooks << " looks";
}

// libatspi is served by its own thread alone: neither the accessibility bus nor a connection it
// opened straight to the application is ever watched by the main thread's loop (whose dispatch
// raced the AT-SPI thread over them).
TEST_P(AtspiDesktop, NoConnectionOfTheBackendIsWatchedByTheMainThread)
{
    EXPECT_TRUE(atspi::connectionSetupIsOurs());
    const AccessibilityElement field = focusField(QStringLiteral("multi"), attr("AXTextArea"));
    ASSERT_FALSE(field.isNull());
    ASSERT_TRUE(ax().attributeValue(field, attr("AXValue")).hasValue());

    // One turn of the default context by hand (no poll), to see which descriptors it watches.
    GMainContext* main = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(main));
    gint priority = 0;
    g_main_context_prepare(main, &priority);
    std::vector<GPollFD> fds(16);
    gint timeout = 0;
    for (;;) {
        const gint n = g_main_context_query(main, priority, &timeout, fds.data(), gint(fds.size()));
        const bool fits = n <= gint(fds.size());
        fds.resize(size_t(n));
        if (fits)
            break;
    }
    g_main_context_check(main, priority, fds.data(), gint(fds.size()));
    g_main_context_dispatch(main);
    g_main_context_release(main);

    int busFd = -1;
    ASSERT_TRUE(dbus_connection_get_unix_fd(atspi_get_a11y_bus(), &busFd));
    for (const GPollFD& fd : fds) {
        EXPECT_NE(fd.fd, busFd) << "the accessibility bus is watched by the main thread";
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
            EXPECT_NE(int(peer.pid), app().pid()) << "a connection to the application is watched by the main thread";
        }
    }
}

TEST_P(AtspiDesktop, CaretBoundsMatchTheCaretTheToolkitReports)
{
    DesktopSession& s = session();
    Accessibility& ax = this->ax();
    for (const char* name : {"single", "multi"}) {
        SCOPED_TRACE(name);
        const QString field = QString::fromLatin1(name);
        ASSERT_TRUE(app().setText(field, QStringLiteral("ab\U0001F600cd")));
        ASSERT_TRUE(app().focus(field));
        for (int caret : {0, 4, 6}) { // start, after the emoji, end
            SCOPED_TRACE(caret);
            // Qt counts UTF-16 units, GTK characters.
            ASSERT_TRUE(app().setCursor(field, isQt() || caret < 4 ? caret : caret - 1));
            const auto reported = app().command(QStringLiteral("caret ") + field);
            ASSERT_TRUE(reported);
            const QStringList parts = reported->split(QLatin1Char(' '));
            ASSERT_EQ(parts.size(), 5);
            const QRectF expected(parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), parts[4].toDouble());
            std::optional<QRectF> bounds;
            ASSERT_TRUE(s.waitFor([&] {
                auto focused = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
                if (!focused || !focused->toElement() || focused->toElement()->pid() != app().pid())
                    return false;
                const auto sel = ax.attributeValue(*focused->toElement(), attr("AXSelectedTextRange"));
                if (!sel || sel->toRange() != TextRange{caret, 0})
                    return false;
                auto b = ax.parameterizedAttributeValue(*focused->toElement(), attr("AXBoundsForRange"), AccessibilityValue(TextRange{caret, 0}));
                bounds = b ? b->toRect() : std::nullopt;
                return bounds.has_value();
            }));
            // The toolkit's cursor rectangle is a few pixels wider and taller than the glyph box
            // its accessibility interface reports, so the two agree within a few pixels.
            EXPECT_NEAR(bounds->x(), expected.center().x(), 5);
            EXPECT_NEAR(bounds->center().y(), expected.center().y(), 6);
            EXPECT_NEAR(bounds->height(), expected.height(), 6);
        }
    }
}

// While a keyboard grab (the accept key's) is active, some toolkits park the focus on a container
// of the window and hand it back to the field at once. That is no focus move: nothing is told and
// reads still answer the field; nor is a container's claim of the focus beside a field that never
// let go, announced or found as the window is activated again. A move that stays is told once the
// bounce's time has passed.
TEST(AtspiDesktopFocusBounce, AFieldLendingTheFocusToItsWindowKeepsIt)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    FieldsApp& gtk = s.gtkApp();
    ASSERT_TRUE(gtk.focus(QStringLiteral("single")));
    auto focused = [&]() -> std::optional<AccessibilityElement> {
        auto v = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
        return v ? v->toElement() : std::nullopt;
    };
    auto roleOf = [&](const AccessibilityElement& e) {
        auto r = ax.attributeValue(e, attr("AXRole"));
        return r && r->toString() ? *r->toString() : QString();
    };
    std::optional<AccessibilityElement> field;
    ASSERT_TRUE(s.waitFor([&] {
        field = focused();
        return field && field->pid() == gtk.pid() && roleOf(*field) == attr("AXTextField");
    }));
    std::vector<AccessibilityElement> told;
    auto observer = ax.createObserver(gtk.pid(), [&](const QString& name, const AccessibilityElement& e) {
        if (name == attr(ax::focusedUIElementChanged))
            told.push_back(e);
    });
    ASSERT_TRUE(observer);
    ASSERT_TRUE((*observer)->addNotification(ax.applicationElement(gtk.pid()), attr(ax::focusedUIElementChanged)));

    ASSERT_EQ(gtk.command(QStringLiteral("bounce single 30")), QStringLiteral("ok"));
    EXPECT_EQ(focused(), field) << "a read during the bounce";
    s.waitFor([] { return false; }, 0.6);
    EXPECT_TRUE(std::none_of(told.begin(), told.end(), [&](const auto& e) { return !(e == *field); }))
        << "the bounce was told as a move";
    EXPECT_EQ(focused(), field);

    // Another element of the window claiming the focus while the field announced no loss and
    // still reports the focus has not taken it.
    told.clear();
    ASSERT_EQ(gtk.command(QStringLiteral("claim single")), QStringLiteral("ok"));
    s.waitFor([] { return false; }, 0.6);
    EXPECT_TRUE(std::none_of(told.begin(), told.end(), [&](const auto& e) { return !(e == *field); }))
        << "a claim beside the focused field was told as a move";
    EXPECT_EQ(focused(), field);

    // The window activated again (the grab ended) while it reports the focus in its own states
    // beside the field, and no focus event: the field still reporting the focus is the answer.
    // The activation is looked at a moment after the last reads, which the reader keeps briefly.
    s.waitFor([] { return false; }, 0.3);
    told.clear();
    ASSERT_EQ(gtk.command(QStringLiteral("activate claimed")), QStringLiteral("ok"));
    s.waitFor([] { return false; }, 0.6);
    EXPECT_TRUE(std::none_of(told.begin(), told.end(), [&](const auto& e) { return !(e == *field); }))
        << "a window activated beside the focused field was told as a move";
    EXPECT_EQ(focused(), field);
    ASSERT_EQ(gtk.command(QStringLiteral("activate")), QStringLiteral("ok"));
    s.waitFor([] { return false; }, 0.3);

    told.clear();
    ASSERT_EQ(gtk.command(QStringLiteral("bounce single -1")), QStringLiteral("ok"));
    EXPECT_TRUE(s.waitFor([&] {
        return std::any_of(told.begin(), told.end(), [&](const auto& e) { return roleOf(e) == attr("AXWindow"); });
    })) << "a move to the window that stays was never told";
}

INSTANTIATE_TEST_SUITE_P(Apps, AtspiDesktop, ::testing::Values("qt", "gtk"),
                         [](const auto& info) { return std::string(info.param); });

// An application may join the accessibility bus with its window already active and a field
// focused, and announce no focus of its own (GTK 4 does when the field had the focus before the
// window showed): a watcher set up for its process before it joined is told the focused field once
// it has joined.
TEST(AtspiDesktopJoiningApplication, ItsFocusedFieldIsToldOnceItJoinsTheBus)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    std::vector<AccessibilityElement> told;
    std::unique_ptr<AccessibilityObserver> observer;
    auto app = s.startApp(QStringLiteral("gtk4"), [&](int pid) {
        auto made = ax.createObserver(pid, [&](const QString& name, const AccessibilityElement& e) {
            if (name == attr(ax::focusedUIElementChanged))
                told.push_back(e);
        });
        ASSERT_TRUE(made);
        observer = std::move(*made);
        ASSERT_TRUE(observer->addNotification(ax.applicationElement(pid), attr(ax::focusedUIElementChanged)));
    }, {QStringLiteral("QB_FIELDS_FOCUS_BEFORE_SHOW=multi")});
    ASSERT_TRUE(app) << s.error().toStdString();
    ASSERT_TRUE(observer);
    const auto isFocusedField = [&](const AccessibilityElement& e) {
        const auto role = ax.attributeValue(e, attr("AXRole"));
        const auto focused = ax.attributeValue(e, attr("AXFocused"));
        const auto title = ax.attributeValue(e, attr("AXTitle"));
        return e.pid() == app->pid() && role && role->toString() == attr("AXTextArea") && title && title->toString() == attr("multi")
            && focused && focused->toBool() == true;
    };
    EXPECT_TRUE(s.waitFor([&] { return std::any_of(told.begin(), told.end(), isFocusedField); }, 10))
        << "the focused field of an application that joined the bus was never told (" << told.size() << " told)";
}

// An application that announces no focus (GTK 4, a field focused before its window showed) is
// searched for its focused element, within the search's budget. An editor's document sits deep below
// its window; a search's cost there must grow with the elements it passes, not with their depth
// as well, or it runs out before it reaches the document. Reads of the application and of the
// whole desktop find the field, and keep finding it.
TEST(AtspiDesktopUnannouncedFocus, AFieldDeepInAGtk4WindowIsFound)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    auto app = s.startApp(QStringLiteral("gtk4"), {},
                          {QStringLiteral("QB_FIELDS_FOCUS_BEFORE_SHOW=multi"), QStringLiteral("QB_FIELDS_NESTING=100")});
    ASSERT_TRUE(app) << s.error().toStdString();
    const auto isTheField = [&](const AccessibilityElement& e) {
        const auto role = ax.attributeValue(e, attr("AXRole"));
        const auto title = ax.attributeValue(e, attr("AXTitle"));
        return e.pid() == app->pid() && role && role->toString() == attr("AXTextArea") && title && title->toString() == attr("multi");
    };
    const auto focusedOf = [&](const AccessibilityElement& of) -> std::optional<AccessibilityElement> {
        auto v = ax.attributeValue(of, attr("AXFocusedUIElement"));
        return v ? v->toElement() : std::nullopt;
    };
    // Each read may spend about what the engine's focus reads may (0.5 s), with room for a loaded
    // machine, and more in the sanitizer build, where the backend runs several times slower. A
    // search whose cost grows with the depth as well needs several seconds here.
#if defined(__SANITIZE_ADDRESS__)
    constexpr double kReadBudget = 2.5;
#else
    constexpr double kReadBudget = 1.0;
#endif
    const AccessibilityElement application = ax.applicationElement(app->pid()), desktop = ax.systemWideElement();
    ax.setMessagingTimeout(application, kReadBudget);
    ax.setMessagingTimeout(desktop, kReadBudget);
    for (const auto& [what, of] : {std::pair{"the application", application}, std::pair{"the desktop", desktop}}) {
        std::optional<AccessibilityElement> found;
        if (!s.waitFor([&] {
                found = focusedOf(of);
                return found && isTheField(*found);
            }, 10)) {
            ADD_FAILURE() << "a read of " << what << " never found the focused field";
            continue;
        }
        for (int again = 0; again < 3; ++again) {
            found = focusedOf(of);
            EXPECT_TRUE(found && isTheField(*found)) << "read " << again + 2 << " of " << what;
        }
    }
}

// The managed top-level window of process `pid`, moved by the window manager to `to` (its
// client area's top-left on the screen).
bool moveWindowOf(int pid, QPoint to)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const auto cardinals = [&](Window w, const char* name) {
        std::vector<unsigned long> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success && data && format == 32)
            out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data)
            XFree(data);
        return out;
    };
    // The client list is a window list (type WINDOW), read as plain 32-bit values.
    std::vector<unsigned long> clients;
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success && data && format == 32)
            clients.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data)
            XFree(data);
    }
    bool moved = false;
    for (unsigned long w : clients) {
        const auto owner = cardinals(Window(w), "_NET_WM_PID");
        if (owner.empty() || int(owner[0]) != pid)
            continue;
        XMoveWindow(d, Window(w), to.x(), to.y());
        moved = true;
    }
    XSync(d, False);
    XCloseDisplay(d);
    return moved;
}

// GTK 4 answers extents asked in screen coordinates relative to its window. Away from the screen's
// origin its field's frame, and its window's, are still reported where they are on the screen:
// the frame holds the caret the application draws, and the window is where the window manager
// put it.
TEST(AtspiDesktopWindowRelativeExtents, AGtk4FieldIsReportedWhereItsWindowIsOnTheScreen)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    auto* atspi = dynamic_cast<AtspiAccessibility*>(&s.accessibility());
    ASSERT_TRUE(atspi);
    const auto workspace = X11Workspace::open(s.loop());
    ASSERT_TRUE(workspace);
    atspi->setWindowFrameQuery(workspace->windowFrameQuery());
    auto app = s.startApp(QStringLiteral("gtk4"));
    ASSERT_TRUE(app) << s.error().toStdString();
    // Far enough from the origin that the window-relative frames and the window do not overlap.
    const QPoint place(640, 420);
    ASSERT_TRUE(moveWindowOf(app->pid(), place));
    ASSERT_TRUE(s.waitFor([&] {
        const auto frame = workspace->windowFrame(app->pid(), QString(), QRectF());
        return frame && std::abs(frame->left() - place.x()) <= 40 && std::abs(frame->top() - place.y()) <= 40;
    })) << "the window was not moved";
    const QRectF onServer = workspace->windowFrame(app->pid(), QString(), QRectF()).value_or(QRectF());
    ASSERT_TRUE(app->setText(QStringLiteral("multi"), QStringLiteral("Once upon a time")));
    ASSERT_TRUE(app->focus(QStringLiteral("multi")));
    Accessibility& ax = s.accessibility();
    std::optional<AccessibilityElement> field;
    ASSERT_TRUE(s.waitFor([&] {
        auto v = ax.attributeValue(ax.applicationElement(app->pid()), attr("AXFocusedUIElement"));
        if (!v || !v->toElement())
            return false;
        auto title = ax.attributeValue(*v->toElement(), attr("AXTitle"));
        if (title && title->toString() == attr("multi"))
            field = *v->toElement();
        return field.has_value();
    })) << "the multi-line field was never focused";
    const QStringList drawn = app->command(QStringLiteral("caret multi")).value_or(QString()).split(u' ');
    ASSERT_EQ(drawn.size(), 5) << drawn.join(u' ').toStdString();
    const QRectF caret(drawn[1].toDouble(), drawn[2].toDouble(), std::max(1.0, drawn[3].toDouble()), drawn[4].toDouble());
    ASSERT_TRUE(onServer.contains(caret)) << "the application draws its caret outside its window";
    const auto frame = ax.attributeValue(*field, attr("AXFrame"));
    ASSERT_TRUE(frame && frame->toRect());
    EXPECT_TRUE(frame->toRect()->contains(caret))
        << "field " << frame->toRect()->x() << "," << frame->toRect()->y() << " " << frame->toRect()->width() << "x"
        << frame->toRect()->height() << ", caret drawn at " << caret.x() << "," << caret.y();
    const auto window = ax.attributeValue(*field, attr("AXWindow"));
    ASSERT_TRUE(window && window->toElement());
    const auto windowFrame = ax.attributeValue(*window->toElement(), attr("AXFrame"));
    ASSERT_TRUE(windowFrame && windowFrame->toRect());
    EXPECT_TRUE(onServer.adjusted(-2, -2, 2, 2).contains(*windowFrame->toRect()))
        << "window " << windowFrame->toRect()->x() << "," << windowFrame->toRect()->y() << ", on the screen at "
        << onServer.x() << "," << onServer.y();
    atspi->setWindowFrameQuery({});
}

TEST(AtspiDesktopHang, AHungApplicationCostsTheCallerItsTimeoutAndNoMore)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    auto hung = s.startApp(QStringLiteral("qt"));
    ASSERT_TRUE(hung) << s.error().toStdString();
    ASSERT_TRUE(hung->focus(QStringLiteral("single")));
    AccessibilityElement field;
    ASSERT_TRUE(s.waitFor([&] {
        auto v = ax.attributeValue(ax.applicationElement(hung->pid()), attr("AXFocusedUIElement"));
        if (!v || !v->toElement())
            return false;
        field = *v->toElement();
        return ax.attributeValue(field, attr("AXValue")).hasValue();
    }));
    hung->sendWithoutAnswer(QStringLiteral("hang"));
    ax.setMessagingTimeout(field, 1.0);
    // The application never answers again, so only the timeout can end these calls. Its role is
    // known from before the hang, yet what it maps to needs the states the application no longer
    // gives: no role is answered for it either.
    for (const char* attribute : {"AXValue", "AXValue", "AXRole", "AXSubrole"}) {
        SCOPED_TRACE(attribute);
        const auto v = ax.attributeValue(field, attr(attribute));
        ASSERT_FALSE(v) << "a hung application answered";
        EXPECT_EQ(v.error(), AccessibilityError::cannotComplete) << accessibilityErrorName(v.error()).toStdString();
    }
    // Asking for the focus, which sits in the hung application, could not be asked: that is not
    // "nothing is focused".
    const AccessibilityElement systemWide = ax.systemWideElement();
    const AccessibilityElement hungApp = ax.applicationElement(hung->pid());
    ax.setMessagingTimeout(systemWide, 1.0);
    ax.setMessagingTimeout(hungApp, 1.0);
    for (const AccessibilityElement& e : {systemWide, hungApp}) {
        const auto v = ax.attributeValue(e, attr("AXFocusedUIElement"));
        ASSERT_FALSE(v) << "a focused element read from a hung application";
        EXPECT_EQ(v.error(), AccessibilityError::cannotComplete) << accessibilityErrorName(v.error()).toStdString();
    }
    // The backend still serves the other applications afterwards, their focus included.
    FieldsApp& gtk = s.gtkApp();
    const auto other = ax.attributeValue(ax.applicationElement(gtk.pid()), attr("AXWindows"));
    EXPECT_TRUE(other && other->toList() && !other->toList()->empty());
    ASSERT_TRUE(gtk.focus(QStringLiteral("single")));
    const AccessibilityElement gtkApp = ax.applicationElement(gtk.pid());
    ax.setMessagingTimeout(gtkApp, 1.0);
    EXPECT_TRUE(s.waitFor([&] {
        auto v = ax.attributeValue(systemWide, attr("AXFocusedUIElement"));
        auto own = ax.attributeValue(gtkApp, attr("AXFocusedUIElement"));
        return v && v->toElement() && v->toElement()->pid() == gtk.pid() && own && own->toElement()
            && *own->toElement() == *v->toElement();
    })) << "the next application's focus was never read";
    hung.reset();
}

// This process's own windows are never asked for the focus: its toolkit answers for them on the
// main thread, the very thread that waits while it asks. With one of them active, the focus reads
// as nothing at once; it does not fail after the whole messaging timeout.
TEST(AtspiDesktopOwnWindows, TheSearchForTheFocusDoesNotAskThisProcess)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Own window"));
    auto* edit = new QLineEdit(QStringLiteral("Grüße"), &window);
    window.show();
    window.activateWindow();
    edit->setFocus();
    // Asked from another thread while this one serves the toolkit: the window is on the
    // accessibility bus and active.
    const int self = int(::getpid());
    const auto offMainThread = [](const std::function<bool()>& ask) {
        std::atomic<bool> done = false, answer = false;
        std::thread asker([&] {
            answer = ask();
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        asker.join();
        return answer.load();
    };
    ASSERT_TRUE(s.waitFor([&] {
        return window.isActiveWindow() && offMainThread([&] {
                   const auto windows = ax.attributeValue(ax.applicationElement(self), attr("AXWindows"));
                   return windows && windows->toList() && !windows->toList()->empty();
               });
    })) << "this process's window never showed on the accessibility bus";

    const AccessibilityElement systemWide = ax.systemWideElement();
    ax.setMessagingTimeout(systemWide, 2.0);
    const auto focused = ax.attributeValue(systemWide, attr("AXFocusedUIElement"));
    if (focused) {
        EXPECT_FALSE(focused->toElement() && focused->toElement()->pid() == self);
    } else {
        EXPECT_EQ(focused.error(), AccessibilityError::noValue) << accessibilityErrorName(focused.error()).toStdString();
    }
}

// libatspi serves one backend at a time in a process: a second one while the first is alive stays
// disconnected (and leaves the first working), and one made after the first has gone works.
TEST(AtspiDesktopOnePerProcess, ASecondBackendWhileOneIsAliveStaysDisconnected)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    {
        AtspiAccessibility second(s.loop());
        EXPECT_FALSE(second.isProcessTrusted(false));
        const auto role = second.attributeValue(second.systemWideElement(), attr("AXRole"));
        ASSERT_FALSE(role);
        EXPECT_EQ(role.error(), AccessibilityError::cannotComplete);
        const auto observer = second.createObserver(s.gtkApp().pid(), [](const QString&, const AccessibilityElement&) {});
        ASSERT_FALSE(observer);
        EXPECT_EQ(observer.error(), AccessibilityError::cannotComplete);
    }
    // The first still reads the focus after the second has gone.
    Accessibility& ax = s.accessibility();
    ASSERT_TRUE(s.gtkApp().focus(QStringLiteral("multi")));
    EXPECT_TRUE(s.waitFor([&] {
        auto v = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
        if (!v || !v->toElement() || v->toElement()->pid() != s.gtkApp().pid())
            return false;
        auto name = ax.attributeValue(*v->toElement(), attr("AXTitle"));
        return name && name->toString() == QStringLiteral("multi");
    })) << "the first backend lost the focus";
}

TEST(AtspiDesktopOnePerProcess, ABackendAfterTheFirstHasGoneSeesTheFocus)
{
    // The session's own backend would be the first; where this process's session already holds
    // one (other tests ran first), the test runs in a process of its own.
    if (!DesktopSession::leaveAccessibilityToCodeUnderTest()) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("/proc/self/exe"),
                    {QStringLiteral("--gtest_filter=AtspiDesktopOnePerProcess.ABackendAfterTheFirstHasGoneSeesTheFocus")});
        ASSERT_TRUE(child.waitForFinished(120 * 1000)) << "the test's own process did not end";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << "failed in its own process";
        return;
    }
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    for (FieldsApp* app : {&s.qtApp(), &s.gtkApp()}) {
        SCOPED_TRACE(app == &s.qtApp() ? "first backend, Qt field" : "later backend, GTK field");
        AtspiAccessibility ax(s.loop());
        ASSERT_TRUE(ax.isProcessTrusted(false));
        bool told = false;
        const AccessibilityElement appElement = ax.applicationElement(app->pid());
        ASSERT_TRUE(s.waitFor([&] { return ax.attributeValue(appElement, attr("AXWindows")).hasValue(); }))
            << "the application never appeared on the accessibility bus";
        auto observer = ax.createObserver(app->pid(), [&](const QString& name, const AccessibilityElement&) {
            told = told || name == attr(ax::focusedUIElementChanged);
        });
        ASSERT_TRUE(observer);
        ASSERT_TRUE((*observer)->addNotification(appElement, attr(ax::focusedUIElementChanged)));
        ASSERT_TRUE(app->focus(QStringLiteral("password")));
        EXPECT_TRUE(s.waitFor([&] { return told; })) << "no focus notification";
        EXPECT_TRUE(s.waitFor([&] {
            auto v = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
            if (!v || !v->toElement() || v->toElement()->pid() != app->pid())
                return false;
            auto name = ax.attributeValue(*v->toElement(), attr("AXTitle"));
            return name && name->toString() == QStringLiteral("password");
        })) << "the focus was never read";
    }
}

// An application can end without a word (killed, crashed): libatspi lets go of its elements, and
// the window and field this backend last saw activated and focused are then held by this backend
// alone. Letting them go at the next activation and focus elsewhere disposes them, and libatspi
// tells the disposal at once, to the same event handling, as the element's end. Each is let go
// once, and the focus after it is read.
TEST(AtspiDesktopEvents, WhatAKilledApplicationLeftActiveIsLetGoOnce)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    const auto focusedPid = [&]() -> std::optional<int> {
        auto v = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
        return v && v->toElement() ? v->toElement()->pid() : std::nullopt;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto doomed = s.startApp(QStringLiteral("qt"));
        ASSERT_TRUE(doomed) << s.error().toStdString();
        const int pid = doomed->pid();
        ASSERT_TRUE(doomed->focus(QStringLiteral("single")));
        ASSERT_TRUE(s.waitFor([&] { return focusedPid() == pid; })) << "its field was never read";
        const AccessibilityElement app = ax.applicationElement(pid);
        doomed.reset(); // ended by a signal: it tells nobody that its window and field are gone
        ASSERT_TRUE(s.waitFor([&] { return !ax.attributeValue(app, attr("AXWindows")); })) << "it never left the bus";
        ASSERT_TRUE(s.gtkApp().focus(QStringLiteral("single")));
        EXPECT_TRUE(s.waitFor([&] { return focusedPid() == s.gtkApp().pid(); })) << "the focus after it was never read";
    }
}

// Desktops restart the accessibility bus more than once in a session, and each new bus hands out
// unique names afresh: an application started on it may get a name the registry had on an earlier
// bus, or one an application had there. After every restart the backend, which keeps its
// accessibility library across the restarts, reads the focused field of an application started on
// the new bus.
TEST(AtspiDesktopBusRestarts, EveryNewBusIsRead)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    Accessibility& ax = s.accessibility();
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(s.restartAccessibilityBus()) << "the accessibility bus did not come back";
        auto app = s.startApp(QStringLiteral("qt")); // on the bus once the backend reads its windows
        ASSERT_TRUE(app) << s.error().toStdString();
        const QString text = QStringLiteral("restart %1").arg(restart);
        ASSERT_TRUE(app->setText(QStringLiteral("single"), text));
        ASSERT_TRUE(app->focus(QStringLiteral("single")));
        EXPECT_TRUE(s.waitFor([&] {
            auto focused = ax.attributeValue(ax.systemWideElement(), attr("AXFocusedUIElement"));
            if (!focused || !focused->toElement() || focused->toElement()->pid() != app->pid())
                return false;
            auto value = ax.attributeValue(*focused->toElement(), attr("AXValue"));
            return value && value->toString() == text;
        })) << "the focused field on the new bus was never read";
    }
}

} // namespace
