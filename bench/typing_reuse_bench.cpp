// What an appended word costs to encode, on the prompts the completion pipeline builds: the
// pipeline's prompt (PromptBuilder::build of a contract filled as the pipeline fills it: the
// writer line, the application and window, the 800-character text budget, the weak anchor) for a
// text typed word by word, each prompt encoded with prefix reuse after the one before it, against
// a full encode of the same prompt. Two texts: short (about 60 to 300 characters) and long (about
// 850 to 1,700 characters, across both cuts of the text several times). Every word of the range
// is one pair; the figure is the sum of the incremental encode times over the sum of the full
// encode times (so a cut that advances is counted where it falls), with the median and the worst
// pair beside it. Target: at most 0.10 for both texts.
//
//   typing_reuse_bench [MODEL] [THREADS] [WORDS]   MODEL: "bench" (default), "stories" or a path;
//                                                  WORDS: words typed per text (default 45 and 150)
//
// Pin it (taskset -c 0-3) on a shared machine; the full and the incremental encode of each pair
// run back to back, so a burst of other work touches both.
#include "BenchSupport.h"

#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/PromptBuilder.h"
#include "LlamaLLM/PromptLocalization.h"
#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/linux/LinuxLocaleServices.h"

#include <llama.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>

using namespace qb;
using Tokens = std::vector<llm::LlamaService::Token>;

namespace {

const QStringList kWords = QStringLiteral(
    "Thanks for sending the figures over so quickly. I went through the quarterly numbers with the team this "
    "morning and we agree that the growth in the northern region looks solid, although the margins are a little "
    "thinner than we hoped. Could you check whether the shipping costs were booked in the right month? If they "
    "were, I think we should talk about the pricing before the next review, because the same pattern showed up "
    "last year and nobody followed it through. I will put together a short summary for Friday and send it to "
    "everyone who was in the meeting, together with the open questions and a proposal for the budget.")
                                .split(QLatin1Char(' '));

QString typedText(int words)
{
    QString text;
    for (int i = 0; i < words; ++i)
        text += kWords[i % kWords.size()] + QLatin1Char(' ');
    return text; // ends with a space: the request after a finished word
}

llm::PromptContract contractFor(const QString& text, const llm::ResolvedLanguage& language)
{
    llm::PromptContract c;
    c.textBefore = text;
    c.appName = QStringLiteral("Mail");
    c.windowTitle = QStringLiteral("Re: Quarterly figures");
    c.typingContext = QStringLiteral("-");
    c.userPrompt = llm::PromptLocalization::strings(language.code).writingStyle(QStringLiteral("Alex Morgan"), language);
    c.language = language;
    c.endsAtWeakAnchor = true;
    c.maxPromptChars = 800;
    return c;
}

struct Figure {
    double ratio = 0;
    double medianRatio = 0;
    double worstRatio = 0;
    double fullMs = 0;
    double incrementalMs = 0;
    double promptTokens = 0;
    double newTokens = 0;
    int pairs = 0;
};

Figure measure(llm::LlamaService& service, int fromWords, int toWords, const llm::ResolvedLanguage& language)
{
    platform::FakeLanguageRecognizer recognizer;
    auto tokens = [&](int words) {
        const llm::BuiltPrompt built =
            llm::PromptBuilder::build(contractFor(typedText(words), language), llm::ModelFormat::chatml, recognizer);
        return service.inferenceQueue().syncResult([&] { return service.tokenizePrompt(built.text, built.markers); });
    };
    auto encode = [&](const Tokens& t, std::size_t reuse) {
        const double start = bench::nowMs();
        if (!service.inferenceQueue().syncResult([&] { return bool(service.encodePrompt(t, std::int64_t(reuse))); })) {
            std::fprintf(stderr, "typing_reuse_bench: encode failed\n");
            std::exit(2);
        }
        return bench::nowMs() - start;
    };
    Figure f;
    std::vector<double> ratios;
    double fullSum = 0, incrementalSum = 0;
    Tokens previous = tokens(fromWords);
    for (int words = fromWords + 1; words <= toWords; ++words) {
        const Tokens next = tokens(words);
        std::size_t common = 0;
        while (common < previous.size() && common < next.size() && previous[common] == next[common])
            ++common;
        const double full = encode(next, 0);
        encode(previous, 0);
        const double incremental = encode(next, common);
        fullSum += full;
        incrementalSum += incremental;
        ratios.push_back(incremental / full);
        f.promptTokens += double(next.size());
        f.newTokens += double(next.size() - common);
        ++f.pairs;
        previous = next;
    }
    f.ratio = incrementalSum / fullSum;
    f.medianRatio = bench::median(ratios);
    f.worstRatio = *std::max_element(ratios.begin(), ratios.end());
    f.fullMs = fullSum / f.pairs;
    f.incrementalMs = incrementalSum / f.pairs;
    f.promptTokens /= f.pairs;
    f.newTokens /= f.pairs;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString model = bench::resolveModel(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bench"));
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : std::min(4, bench::affinityCpuCount());
    const int words = argc > 3 ? std::max(2, std::atoi(argv[3])) : 0;
    if (model.isEmpty()) {
        std::fprintf(stderr, "typing_reuse_bench: no model\n");
        return 2;
    }
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llm::LlamaServiceLog::setHandler([](const QString&) {});

    llm::LlamaServiceConfig c;
    c.modelPath = model;
    c.nCtx = 4096;
    c.nBatch = 512;
    c.nUBatch = 512;
    c.nThreads = threads;
    c.flashAttention = false;
    c.temperature = 0;
    c.minP = 0.05f;
    c.maxTokens = 16;
    llm::LlamaService service(c);
    if (!service.inferenceQueue().syncResult([&] { return bool(service.load()); })) {
        std::fprintf(stderr, "typing_reuse_bench: model did not load: %s\n", qPrintable(model));
        return 2;
    }
    platform::LinuxLocaleServices locale;
    const llm::ResolvedLanguage english = llm::ResolvedLanguage::make(
        QStringLiteral("en"), QStringLiteral("US"), llm::ResolvedLanguage::Source::explicit_, locale);

    std::printf("model %s, %d threads, load %s\n", qPrintable(model), threads, qPrintable(bench::machineLoadText()));
    struct Range {
        const char* name;
        int from;
        int to;
    };
    int status = 0;
    for (Range r : {Range{"short", 10, 55}, Range{"long", 150, 300}}) {
        if (words > 0)
            r.to = r.from + words;
        const Figure f = measure(service, r.from, r.to, english);
        const bool met = f.ratio <= 0.10;
        std::printf("%-5s text %4d-%4d chars: appended word %.3f of a full encode (median %.3f, worst %.3f) "
                    "full %.1f ms, incremental %.1f ms, %.0f prompt tokens, %.1f new per word, %d words  %s\n",
                    r.name, int(typedText(r.from).size()), int(typedText(r.to).size()), f.ratio, f.medianRatio,
                    f.worstRatio, f.fullMs, f.incrementalMs, f.promptTokens, f.newTokens, f.pairs,
                    met ? "ok (<= 0.10)" : "OVER 0.10");
        status |= met ? 0 : 1;
    }
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));
    return status;
}
