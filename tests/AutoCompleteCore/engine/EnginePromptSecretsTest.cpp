// What the composed engine puts into the model's prompt from outside the field's own words: the
// application's name, the window's title and document, the copied text and the text before the
// cursor. Whatever looks like a secret stays out; the rest goes in. The prompt is read back from
// the prompt dump the pipeline writes right before it encodes.
#include "PipelineTestSupport.h"

#include "Base/log/Logger.h"
#include "tools/demo/EngineDemoScene.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace qb::core {
namespace {

using demo::EngineDemoScene;

class EnginePromptSecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(EngineDemoScene::modelPath()).isFile()) << "the bundled model is missing from the build tree";
        base::Logger::promptDumpEnabled = true;
        scene.compose();
        ASSERT_TRUE(scene.launch());
    }
    void TearDown() override { base::Logger::promptDumpEnabled = false; }

    // A new application with one window and a field, in front and focused.
    void openWindow(const QString& appName, const QString& title, const QString& documentURL = QString())
    {
        platform::sim::SimApplication& app =
            scene.desk.addApplication(QStringLiteral("com.example.app%1").arg(++m_apps), appName);
        platform::sim::SimWindow& window = scene.desk.addWindow(app, title, QRectF(100, 100, 640, 400));
        window.documentURL = documentURL;
        platform::sim::SimElement& field = scene.desk.addTextField(window, {});
        scene.desk.activate(app);
        scene.desk.focus(field);
        scene.field = &field;
        scene.loop.runUntilIdle();
        scene.loop.advance(0.3);
    }

    // Types `text` and waits for the request's outcome; returns the prompts dumped meanwhile.
    QString promptsFor(const QString& text)
    {
        const int before = int(log.lines().size());
        scene.type(text);
        scene.waitForSuggestion();
        QString prompts;
        const QStringList lines = log.lines();
        for (int i = before; i < lines.size(); ++i)
            if (lines[i].contains(QStringLiteral("Text before cursor:")))
                prompts += lines[i];
        return prompts;
    }

    test::LogCapture log;
    EngineDemoScene scene;
    int m_apps = 0;
};

TEST_F(EnginePromptSecretsTest, ApplicationWindowAndDocumentNamesThatLookLikeSecretsAreLeftOut)
{
    struct Case {
        QString appName;
        QString title;
        QString documentURL;
        QString expected; // a line the prompt holds
        QString secret;   // what it must not hold
    };
    const Case cases[] = {
        {QStringLiteral("Mail"), QStringLiteral("my password is tulip7 - Inbox - Mail"), {}, QStringLiteral("App: Mail"),
         QStringLiteral("tulip7")},
        {QStringLiteral("Firefox"), QStringLiteral("token ghp_abcdefghijklmnop1234 - GitHub - Firefox"), {},
         QStringLiteral("App: Firefox"), QStringLiteral("ghp_")},
        {QStringLiteral("Mail"), QStringLiteral("Re: Budget for the spring fair - Inbox - Mail"), {},
         QStringLiteral("Window: Re: Budget for the spring fair - Inbox - Mail"), {}},
        {QStringLiteral("Writer"), QStringLiteral("Quarterly report.odt - LibreOffice Writer"),
         QStringLiteral("file:///home/ana/Quarterly%20report.odt"),
         QStringLiteral("Typing context: file:///home/ana/Quarterly%20report.odt"), {}},
        {QStringLiteral("Writer"), QStringLiteral("Letter to the bank - Writer"),
         QStringLiteral("https://example.com/share?api_key=sk0a9b8c7d6e5f4a3b2c1d"),
         QStringLiteral("Window: Letter to the bank - Writer"), QStringLiteral("api_key")},
        {QStringLiteral("password=hunter2"), QStringLiteral("Shopping list"), {}, QStringLiteral("Window: Shopping list"),
         QStringLiteral("hunter2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        openWindow(c.appName, c.title, c.documentURL);
        const QString prompts = promptsFor(QStringLiteral("Once upon a time there was a little dog"));
        ASSERT_TRUE(prompts.contains(QStringLiteral("Once upon a time"))) << "no prompt was dumped";
        EXPECT_TRUE(prompts.contains(c.expected)) << prompts.toStdString();
        if (!c.secret.isEmpty()) {
            EXPECT_FALSE(prompts.contains(c.secret)) << prompts.toStdString();
        }
    }
}

TEST_F(EnginePromptSecretsTest, SecretLinesBeforeTheCursorStayOutAndASecretCaretLineAsksNothing)
{
    openWindow(QStringLiteral("Notes"), QStringLiteral("Notes"));
    // An earlier line with a secret: the line goes, the rest of the text is continued.
    scene.desk.setText(*scene.field, QStringLiteral("The door code is 482913\nOnce upon a time there was a little"),
                       platform::TextRange{59, 0});
    scene.loop.runUntilIdle();
    const QString prompts = promptsFor(QStringLiteral(" dog"));
    EXPECT_TRUE(prompts.contains(QStringLiteral("Once upon a time there was a little"))) << prompts.toStdString();
    EXPECT_FALSE(prompts.contains(QStringLiteral("482913"))) << prompts.toStdString();

    // The caret's own line tells a password: no prompt is built at all.
    openWindow(QStringLiteral("Notes"), QStringLiteral("Notes"));
    const int before = int(log.lines().size());
    scene.type(QStringLiteral("My new password is tulip7 and the"));
    scene.loop.advance(scene.engine->controller().effectiveDebounceDelayDefault + 0.01);
    EXPECT_TRUE(scene.loop.runUntil(
        [&] { return log.contains(QStringLiteral("[LLM] Skip: the line before the cursor looks like a secret")); },
        EngineDemoScene::kModelWaitSeconds));
    const QStringList lines = log.lines();
    for (int i = before; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("Text before cursor:"))) {
            EXPECT_FALSE(lines[i].contains(QStringLiteral("tulip7"))) << lines[i].toStdString();
        }
    }
}

TEST_F(EnginePromptSecretsTest, CopiedTextWithASecretAcrossTheCutIsLeftOut)
{
    // Ordinary prose up to just before the 400-character cut, then a token that straddles it.
    QString prose;
    while (prose.size() < 396)
        prose += QStringLiteral("We met at the market and talked about the harvest. ");
    prose.truncate(396);
    const struct {
        const char* name;
        QString copied;
        bool kept;
    } cases[] = {
        {"prose", prose, true},
        {"token across the cut", prose + QStringLiteral("ghp_abcdefghijklmnopqrstuvwxyz0123456789"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.desk.copyToPasteboard(c.copied);
        openWindow(QStringLiteral("Notes"), QStringLiteral("Notes"));
        const QString prompts = promptsFor(QStringLiteral("Once upon a time there was a little cat"));
        ASSERT_TRUE(prompts.contains(QStringLiteral("Once upon a time"))) << "no prompt was dumped";
        EXPECT_EQ(prompts.contains(QStringLiteral("Recently copied (reference only):")), c.kept) << prompts.toStdString();
    }
}

} // namespace
} // namespace qb::core
