// What the program learns from fast typing on a busy machine. The engine is composed as the program
// composes it, with the program's learning service and its store in the test's home; keys are
// typed through XTest at more than 25 characters a second into a field while four processes keep
// processors busy, so the key tap's count runs behind the field's text. Each composition ends as a
// chat message does, the user emptying the field with Control+A and BackSpace. Every composition
// the store's file then holds is text the field held: nothing cut out of what was typed. In the
// project's Qt field application and in mousepad.
#include "AutoCompleteCore/learning/SQLiteDatabase.h"
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <sqlite3.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace qb::app {
namespace {

using test::DesktopProcess;
using test::FieldsApp;
using test::kWait;
namespace realapps = test::realapps;

const QString kField = QStringLiteral("single");
constexpr auto kKeyInterval = std::chrono::milliseconds(25); // 40 keys a second at most
constexpr int kBusyLoops = 4;

// Twenty sentences of plain prose, none a prefix of another.
const QStringList kCompositions = {
    QStringLiteral("The summer near the river was quiet and the forest was still."),
    QStringLiteral("We walked home slowly because the evening light was so warm."),
    QStringLiteral("Please send me the notes from the meeting when you have time."),
    QStringLiteral("My brother found an old map of the harbour in the attic."),
    QStringLiteral("The train was late again, so I read the whole paper twice."),
    QStringLiteral("Thanks for the flowers, they brightened up the kitchen all week."),
    QStringLiteral("Our garden needs rain before the tomatoes can ripen properly."),
    QStringLiteral("She painted the fence blue and the neighbours loved the colour."),
    QStringLiteral("I will call you tomorrow morning to talk about the new plan."),
    QStringLiteral("The library closes early on Fridays during the winter months."),
    QStringLiteral("He keeps a small notebook for every bird he sees on his walks."),
    QStringLiteral("Could you check whether the report covers the spring figures?"),
    QStringLiteral("The children built a tall tower of blocks and then knocked it down."),
    QStringLiteral("After the storm the beach was covered with shells and driftwood."),
    QStringLiteral("Let us meet at the corner cafe at noon on Saturday."),
    QStringLiteral("The recipe asks for two eggs, a cup of flour and some butter."),
    QStringLiteral("Our team finished the project a week ahead of the deadline."),
    QStringLiteral("The old clock in the hall still chimes every quarter hour."),
    QStringLiteral("I forgot my umbrella on the bus and got soaked on the way home."),
    QStringLiteral("The mountain road was narrow, steep and full of sharp bends."),
};

// Processes that keep a processor each busy until they are stopped (with their process group).
std::vector<std::unique_ptr<DesktopProcess>> startBusyLoops(int count)
{
    std::vector<std::unique_ptr<DesktopProcess>> loops;
    for (int i = 0; i < count; ++i) {
        auto loop = DesktopProcess::start({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("while :; do :; done")},
                                          {}, false);
        if (loop)
            loops.push_back(std::move(loop));
    }
    return loops;
}

// Types printable ASCII text key by key through XTest on a connection of its own, one key every
// kKeyInterval, on a thread of its own so the pace does not depend on the main loop.
class PacedTyping {
public:
    PacedTyping(const QString& display, const QString& text)
        : m_thread([this, display, text] {
              Display* d = XOpenDisplay(display.toLatin1().constData());
              if (d) {
                  for (const QChar c : text) {
                      test::pressKeyWithXTest(d, c.unicode());
                      XFlush(d);
                      std::this_thread::sleep_for(kKeyInterval);
                  }
                  XSync(d, False);
                  XCloseDisplay(d);
                  m_opened = true;
              }
              m_done = true;
          })
    {
    }
    ~PacedTyping() { m_thread.join(); }
    bool done() const { return m_done; }
    bool opened() const { return m_opened; }

private:
    std::atomic<bool> m_done = false;
    std::atomic<bool> m_opened = false;
    std::thread m_thread;
};

class LearningDesktop : public test::EngineOnDesktop {
protected:
    LearningDesktop()
    {
        ownProcessSeconds = 600;
        offer->offered = QString(); // nothing to suggest: no ghost, no model work
    }

    std::uint64_t printableCounted() const
    {
        return engine().tapGate()->read([](const core::TapGate::State& st) { return st.printableKeystrokeCount; });
    }

    void typeAndSendEach(const std::function<std::optional<QString>()>& heldText, bool storedWhole);

    // Every stored composition's text and typed text, from the store's file.
    QStringList storedCompositions()
    {
        const auto store = learning->service.store();
        EXPECT_TRUE(store);
        if (!store)
            return {};
        store->queue().drain();
        core::SQLiteDatabase db(LearningService::defaultStoreLocation(), true);
        QStringList out;
        db.query(QStringLiteral("SELECT text, typed_text FROM compositions ORDER BY id"), {}, [&](sqlite3_stmt* row) {
            out << core::SQLiteDatabase::columnText(row, 0).value_or(QString());
            if (auto typed = core::SQLiteDatabase::columnText(row, 1))
                out << *typed;
        });
        return out;
    }
};

// Each composition typed beside the busy loops and sent; then every stored composition must be
// text the field held (`heldText`: a reader that is not the engine's), and with `storedWhole`
// each composition stored whole.
void LearningDesktop::typeAndSendEach(const std::function<std::optional<QString>()>& heldText, bool storedWhole)
{
    ASSERT_TRUE(s().waitFor([&] { return fieldText() == QString(); }, kWait)) << "the engine never read the empty field";
    const auto busy = startBusyLoops(kBusyLoops);
    ASSERT_EQ(int(busy.size()), kBusyLoops) << "the busy loops did not start";

    QStringList held; // what the field held at the end of each composition
    qint64 typedKeys = 0;
    QElapsedTimer typing;
    qint64 typingMs = 0;
    for (const QString& composition : kCompositions) {
        SCOPED_TRACE(composition.toStdString());
        const std::uint64_t countedBefore = printableCounted();
        typing.start();
        {
            PacedTyping typist(s().display(), composition);
            ASSERT_TRUE(s().waitFor([&] { return typist.done(); }, kWait)) << "the typing did not end";
            ASSERT_TRUE(typist.opened()) << "no X connection for typing";
        }
        typingMs += typing.elapsed();
        typedKeys += composition.size();
        // The user sends the message once the tap has seen all their keys and the engine the text.
        ASSERT_TRUE(s().waitFor([&] {
            const auto& session = engine().controller().learningSession();
            return printableCounted() >= countedBefore + std::uint64_t(composition.size()) && session
                && session->latestTextStorage == composition;
        }, kWait)) << "the engine never saw the whole text";
        const std::optional<QString> text = heldText();
        ASSERT_EQ(text.value_or(QStringLiteral("<no answer>")).toStdString(), composition.toStdString());
        held << *text;
        s().pressChordAsUser({XK_Control_L}, XK_a);
        s().pressKeyAsUser(XK_BackSpace);
        ASSERT_TRUE(s().waitFor([&] {
            const auto& session = engine().controller().learningSession();
            return session && session->latestTextStorage.isEmpty();
        }, kWait)) << "the engine never saw the field emptied";
    }
    std::printf("[ measured ] %lld keys typed at %.1f characters a second beside %d busy loops\n", typedKeys,
                typingMs > 0 ? 1000.0 * double(typedKeys) / double(typingMs) : 0.0, kBusyLoops);

    const QStringList stored = storedCompositions();
    for (const QString& text : stored) {
        const bool inField = std::any_of(held.begin(), held.end(), [&](const QString& h) { return h.contains(text); });
        EXPECT_TRUE(inField) << "stored \"" << text.toStdString() << "\" is not text the field held";
    }
    if (!storedWhole) {
        EXPECT_GE(stored.size(), kCompositions.size()) << "not even half the compositions were stored";
        return;
    }
    EXPECT_EQ(stored.size(), 2 * kCompositions.size()) << "not every composition was stored with its typed text";
    for (const QString& composition : held)
        EXPECT_TRUE(stored.contains(composition)) << "\"" << composition.toStdString() << "\" was not stored whole";
}

// The project's Qt field application, which tells its field's text itself.
TEST_F(LearningDesktop, FastTypingOnABusyMachineIsStoredAsTyped)
{
    if (ranElsewhere)
        return;
    FieldsApp& app = s().qtApp();
    ASSERT_TRUE(app.setText(kField, QString()));
    ASSERT_NO_FATAL_FAILURE(compose({.learning = true, .offering = true}));
    ASSERT_TRUE(app.focus(kField));
    ASSERT_TRUE(s().waitFor([&] {
        auto* ax = engine().accessibilityService();
        return ax && ax->observedPid() == app.pid() && ax->hasCurrentTextField();
    }, kWait)) << "the engine never watched the field";
    typeAndSendEach([&] { return app.text(kField); }, true);
}

// Mousepad's document, read by a separate accessibility client. Mousepad renames its window as the
// document changes, which the engine takes for another field: a composition may then end at a
// word boundary before its last words, so only part of it is stored; what is stored must still be
// text the document held.
TEST_F(LearningDesktop, FastTypingInMousepadOnABusyMachineIsStoredAsTyped)
{
    if (ranElsewhere)
        return;
    const realapps::RealApp mousepad{"mousepad", "/usr/bin/mousepad", realapps::Target::document, 60};
    ASSERT_NO_FATAL_FAILURE(launch(mousepad));
    ASSERT_NO_FATAL_FAILURE(compose({.learning = true, .offering = true}));
    realapps::clickAt(realapps::windowOf(pid()).center());
    ASSERT_TRUE(s().waitFor([&] { return watchesFieldOfApp() && fieldText() && realapps::inputFocusIn(pid()); },
                            mousepad.startSeconds))
        << "the engine never watched the document";
    typeAndSendEach([&] { return witnessText(); }, false);
}

} // namespace
} // namespace qb::app
