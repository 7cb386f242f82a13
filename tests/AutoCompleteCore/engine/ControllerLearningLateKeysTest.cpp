// What the engine controller learns when the key tap counts keys later than the field shows them,
// as on a busy machine: what the user typed is stored whole, exactly as the field holds it, and a
// paste among the typing is still left out.
#include "ControllerLearningFixture.h"
#include "LateKeyTaps.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

namespace key = qb::platform::keycode;
namespace mod = qb::platform::modifier;
using qb::platform::EventType;

// Keys reach the tap this long after the application has them: several words behind the field.
constexpr double kLag = 0.4;

const QString kMessage = QStringLiteral("The summer near the river was quiet and the forest was still. We walked home slowly.");

class LateKeysScenario : public LearningScenario {
protected:
    void SetUp() override
    {
        startLearning(&late);
        openStore();
    }
    void TearDown() override
    {
        // The tap goes before the taps it watches.
        tap->stop();
        tap.reset();
    }

    // A fast typist on a busy machine: a few words land at a time and the field is read once per
    // burst, while the tap has counted only the keys of the bursts before.
    void typeInBursts(const QString& text)
    {
        const QStringList words = text.split(QLatin1Char(' '));
        for (qsizetype i = 0; i < words.size(); i += 3) {
            QString burst = words.mid(i, 3).join(QLatin1Char(' '));
            if (i + 3 < words.size())
                burst += QLatin1Char(' ');
            desk.typeText(burst);
            loop.advance(0.1);
        }
    }

    // The user pauses: the tap has counted every key by the end of it.
    void pause() { loop.advance(2 * kLag); }

    // One column of every composition in the store's file, oldest first.
    QStringList stored(const char* column)
    {
        settleStore();
        SQLiteDatabase db(storeFolder.path(), true);
        return textColumn(db, QStringLiteral("SELECT %1 FROM compositions ORDER BY id").arg(QLatin1String(column)));
    }

    LateKeyTaps late{desk.eventTaps(), loop, kLag};
};

} // namespace

TEST_F(LateKeysScenario, TypedTextIsStoredWholeThoughItsKeysAreCountedLate)
{
    typeInBursts(kMessage);
    ASSERT_EQ(fieldText(), kMessage);
    ASSERT_LT(tapGate->read([](const TapGate::State& s) { return s.printableKeystrokeCount; }), std::uint64_t(kMessage.size()))
        << "the key count never ran behind the field";
    pause();
    loseFocus();

    // The store's file holds the message as the field does: nothing cut out of it.
    const QStringList texts = stored("text");
    const QStringList typed = stored("typed_text");
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0].toStdString(), kMessage.toStdString());
    ASSERT_EQ(typed.size(), 1);
    EXPECT_EQ(typed[0].toStdString(), kMessage.toStdString());
    EXPECT_FALSE(logs.contains(QStringLiteral("foreign span (")));
}

// However the paste comes (the paste chord, the middle button, or with no gesture at all, as
// when an application fills text in), it is left out, and the typing on both sides of it is
// stored whole, its keys as late as the paste's gesture.
TEST_F(LateKeysScenario, APasteAmongLateKeysIsStillLeftOut)
{
    const QString before = QStringLiteral("I will send the report tomorrow morning. ");
    const QString pasted = QStringLiteral("Quarterly revenue grew by four percent. Costs stayed flat across regions. ");
    const QString after = QStringLiteral("See you at the meeting on Friday afternoon.");
    struct Case {
        const char* name;
        std::function<void()> paste;
    };
    const Case cases[] = {
        {"Control+V",
         [&] {
             desk.copyToPasteboard(pasted);
             desk.pressKey(key::v, mod::control);
         }},
        {"the middle button",
         [&] {
             late.pressButton(EventType::otherMouseDown);
             desk.setText(*field, before + pasted, qb::platform::TextRange{(before + pasted).size(), 0});
         }},
        {"no gesture", [&] { desk.setText(*field, before + pasted, qb::platform::TextRange{(before + pasted).size(), 0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.compositions.clear();
        typeInBursts(before);
        c.paste();
        loop.advance(0.1);
        typeInBursts(after);
        ASSERT_EQ(fieldText(), before + pasted + after);
        pause();
        loseFocus();

        ASSERT_EQ(provider.compositions.size(), 1u);
        for (const QString& learned : {provider.compositions[0].text, provider.compositions[0].typedText.value_or(QString())}) {
            EXPECT_TRUE(learned.contains(before.trimmed())) << learned.toStdString();
            EXPECT_TRUE(learned.contains(after)) << learned.toStdString();
            EXPECT_FALSE(learned.contains(QStringLiteral("revenue"))) << learned.toStdString();
            EXPECT_FALSE(learned.contains(QStringLiteral("Costs"))) << learned.toStdString();
        }
        // An empty field again for the next way of pasting.
        desk.setText(*field, QString());
        desk.focus(*field);
        loop.advance(3);
    }
}
