// A writer typing, as the pipeline sees it: a request mid-word before every space and one after
// it, on the tiny real model. What the model service re-encodes per request is read from the
// service (tokens decoded for the prompt against the prompt's length); token counts do not depend
// on timing or on the processor.
#include "PipelineTestSupport.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace qb::core::test {
namespace {

const QStringList kWords = QStringLiteral(
    "Thanks for sending the figures over so quickly and for the notes on the northern region where the "
    "margins look thinner than we hoped because the shipping costs went up again this spring")
                               .split(QLatin1Char(' '));

TEST(CompletionPipelineTypingReuse, MidWordAndAfterSpaceRequestsReencodeOnlyTheirTail)
{
    ASSERT_TRUE(std::filesystem::exists(kStoriesModel.toStdString()));
    PipelineHarness h;
    auto pipeline = h.make(kStoriesModel);
    ASSERT_TRUE(pipeline);
    ASSERT_TRUE(h.load(*pipeline));
    const llm::LlamaService& service = pipeline->llamaService();

    struct Reading {
        std::int64_t completed = 0, decoded = 0, promptTokens = 0;
    };
    auto read = [&] {
        Reading r;
        pipeline->inferenceQueue().sync([&] {
            r.completed = service.encodeStats().encodesCompleted;
            r.decoded = service.encodeStats().tokensDecoded;
            r.promptTokens = std::int64_t(service.lastEncodedPromptTokens().size());
        });
        return r;
    };
    std::int64_t decoded = 0, promptTokens = 0, encoded = 0;
    auto request = [&](const QString& text, bool counted) {
        const Reading before = read();
        bool done = false;
        auto context = contextFor(text, QStringLiteral("Re: Figures"));
        context.windowContext = QStringLiteral("From: Jordan\nThe figures for the third quarter are attached.");
        context.clipboardContext = QStringLiteral("Q3 shipping costs: 48,200");
        pipeline->requestCompletion(context, {}, [&](auto, auto) { done = true; });
        ASSERT_TRUE(h.runUntil([&] { return done; }));
        h.settle(*pipeline);
        const Reading after = read();
        if (!counted || after.completed == before.completed)
            return; // a gate answered without model work
        ASSERT_EQ(after.completed, before.completed + 1) << text.toStdString();
        ++encoded;
        decoded += after.decoded - before.decoded;
        promptTokens += after.promptTokens;
    };

    QString text = kWords.mid(0, 6).join(QLatin1Char(' ')) + QLatin1Char(' ');
    request(text, false);
    for (qsizetype i = 6; i < kWords.size(); ++i) {
        text += kWords[i];
        request(text, true);
        text += QLatin1Char(' ');
        request(text, true);
    }
    h.release(pipeline);

    // Nearly every request reached the model, and together they re-encoded at most a tenth of
    // their prompts: the rest was kept in the cache from the requests before.
    EXPECT_GE(encoded, 2 * (kWords.size() - 6) - 4);
    EXPECT_LE(decoded * 10, promptTokens) << decoded << " of " << promptTokens << " prompt tokens over " << encoded
                                          << " requests";
}

} // namespace
} // namespace qb::core::test
