// What the program learns from fast typing on a busy machine. The engine is composed as the program
// composes it, with the program's learning service and its store in the test's home; keys are
// typed through XTest at more than 25 characters a second into a field while four processes keep
// processors busy, so the key tap's count runs behind the field's text. Each composition ends as a
// chat message does, the user emptying the field with Control+A and BackSpace. Every composition
// the store's file then holds is text the field held: nothing cut out of what was typed.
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
        return ax && ax->observedPid() == app.pid() && ax->hasCurrentTextField() && engine().controller().learningSession();
    }, kWait)) << "the engine never watched the field";

    const auto busy = startBusyLoops(kBusyLoops);
    ASSERT_EQ(int(busy.size()), kBusyLoops) << "the busy loops did not start";

    QStringList held; // what the field held at the end of each composition, as the application tells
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
        ASSERT_TRUE(s().waitFor([&] { return app.text(kField) == composition; }, kWait))
            << "the field has " << app.text(kField).value_or(QStringLiteral("<no answer>")).toStdString();
        held << *app.text(kField);
        // The user sends the message once the tap has seen all their keys and the engine the text.
        ASSERT_TRUE(s().waitFor([&] {
            const auto& session = engine().controller().learningSession();
            return printableCounted() >= countedBefore + std::uint64_t(composition.size()) && session
                && session->latestTextStorage == composition;
        }, kWait)) << "the engine never saw the whole text";
        s().pressChordAsUser({XK_Control_L}, XK_a);
        s().pressKeyAsUser(XK_BackSpace);
        ASSERT_TRUE(s().waitFor([&] { return app.text(kField) == QString(); }, kWait)) << "the field was not emptied";
        ASSERT_TRUE(s().waitFor([&] {
            const auto& session = engine().controller().learningSession();
            return session && session->latestTextStorage.isEmpty();
        }, kWait)) << "the engine never saw the field emptied";
    }
    std::printf("[ measured ] %lld keys typed at %.1f characters a second beside %d busy loops\n", typedKeys,
                typingMs > 0 ? 1000.0 * double(typedKeys) / double(typingMs) : 0.0, kBusyLoops);

    const QStringList stored = storedCompositions();
    EXPECT_EQ(stored.size(), 2 * kCompositions.size()) << "not every composition was stored with its typed text";
    for (const QString& text : stored) {
        const bool inField = std::any_of(held.begin(), held.end(), [&](const QString& h) { return h.contains(text); });
        EXPECT_TRUE(inField) << "stored \"" << text.toStdString() << "\" is not text the field held";
    }
    for (const QString& composition : held)
        EXPECT_TRUE(stored.contains(composition)) << "\"" << composition.toStdString() << "\" was not stored whole";
}

} // namespace
} // namespace qb::app
