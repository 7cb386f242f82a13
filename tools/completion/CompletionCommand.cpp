#include "tools/completion/CompletionCommand.h"

#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/ModelFileHeader.h"
#include "LlamaLLM/ModelFormat.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/IcuSentenceTokenizer.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"

#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "Base/runtime/QtMainLoop.h"
#include "Base/text/Graphemes.h"

#include <llama.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <charconv>
#include <optional>

namespace qb::tools {

namespace {

constexpr int kOutcomeTimeoutMs = 300000;

struct Arguments {
    std::string modelPath;
    std::string format;
    int words = kDefaultWordBudget;
    bool verbose = false;
    bool showPromptTokens = false;
    bool help = false;
    std::string text;
};

void printUsage(std::ostream& to, const std::string& defaultModelPath)
{
    to << "usage: quillbolt-complete [--model PATH] [--format NAME] [--words N] [--verbose] [--show-prompt-tokens]\n"
          "                          [--] TEXT...\n"
          "Asks the completion pipeline for a suggestion that continues TEXT and prints it, or\n"
          "prints \"abstained: \" and the reason when the pipeline does not suggest anything.\n"
          "  --model PATH   GGUF model file (default " << defaultModelPath << ")\n"
          "  --format NAME  chat template: gemmaInstruct, gemma4Turn or chatml (default: from the\n"
          "                 file name, chatml when the name does not tell)\n"
          "  --words N      word budget of the suggestion, 1 or more (default " << kDefaultWordBudget << ")\n"
          "  --verbose      debug lines and llama.cpp's own log on standard error\n"
          "  --show-prompt-tokens\n"
          "                 with --verbose: the prompt's tokens as encoded (\"[ENCODE] Prompt tokens:\")\n"
          "  --help         show this text\n"
          "Exit status: 0 suggestion, 1 abstained, 2 model missing or unloadable, 64 bad usage.\n";
}

bool parseCount(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 1;
}

std::optional<llm::ModelFormat> formatNamed(const std::string& name)
{
    for (const auto format : {llm::ModelFormat::gemmaInstruct, llm::ModelFormat::gemma4Turn, llm::ModelFormat::chatml})
        if (llm::modelFormatName(format).toStdString() == name)
            return format;
    return std::nullopt;
}

// Returns an empty string when parsed, otherwise the problem.
std::string parse(const std::vector<std::string>& args, Arguments& a)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.rfind("--", 0) != 0 || arg == "-") {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            a.help = true;
        } else if (arg == "--verbose") {
            a.verbose = true;
        } else if (arg == "--show-prompt-tokens") {
            a.showPromptTokens = true;
        } else if (arg == "--model" || arg == "--words" || arg == "--format") {
            if (i + 1 >= args.size())
                return arg + " needs a value";
            const std::string& value = args[++i];
            if (arg == "--model")
                a.modelPath = value;
            else if (arg == "--format" && !formatNamed(value))
                return "--format needs gemmaInstruct, gemma4Turn or chatml, not '" + value + "'";
            else if (arg == "--format")
                a.format = value;
            else if (!parseCount(value, a.words))
                return "--words needs a whole number of 1 or more, not '" + value + "'";
        } else {
            return "unknown option " + arg;
        }
    }
    for (size_t i = 0; i < words.size(); ++i)
        a.text += (i ? " " : "") + words[i];
    if (!a.help && words.empty())
        return "no TEXT given";
    return {};
}

void quietLog(ggml_log_level, const char*, void*) {}

core::AutoCompleteContext contextFor(const QString& text)
{
    core::TextFieldInfo field;
    field.applicationName = QStringLiteral("quillbolt");
    field.role = QStringLiteral("AXTextArea");
    field.textContent = text;
    field.cursorPosition = base::text::graphemeCount(text);
    field.isMultiline = true;
    return *core::AutoCompleteContext::make(field, 10);
}

} // namespace

int runCompletionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& defaultModelPath)
{
    const QString memory = base::io::cacheRoot() + QStringLiteral("/verified-models.json");
    return runCompletionCommand(args, out, err, defaultModelPath, memory.toStdString());
}

int runCompletionCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& defaultModelPath, const std::string& verifiedModelsFile)
{
    Arguments a;
    a.modelPath = defaultModelPath;
    if (const std::string problem = parse(args, a); !problem.empty()) {
        err << "quillbolt-complete: " << problem << "\n";
        printUsage(err, defaultModelPath);
        return kExitUsage;
    }
    if (a.help) {
        printUsage(out, defaultModelPath);
        return kExitOk;
    }
    if (!a.verbose) {
        llama_log_set(quietLog, nullptr);
        llm::LlamaServiceLog::setHandler([](const QString&) {});
    }
    base::Logger::debugEnabled = a.verbose;
    llm::LlamaServiceLog::setPromptTokensLoggingEnabled(a.showPromptTokens);

    const QString modelPath = QString::fromStdString(a.modelPath);
    // A folder, a named pipe or a device is told apart from a missing file at once (a named pipe
    // is never opened: reading it would wait for a writer).
    if (const llm::ModelFileInspection found = llm::inspectModelFile(modelPath);
        found.shape == llm::ModelFileShape::missing) {
        err << "quillbolt-complete: model file not found: " << a.modelPath << "\n";
        return kExitModelUnavailable;
    } else if (found.isNotAFile()) {
        err << "quillbolt-complete: not a model file: " << a.modelPath << ": " << found.reason().toStdString() << "\n";
        return kExitModelUnavailable;
    }
    core::CompletionPipeline::Options options;
    options.modelPath = modelPath;
    options.wordBudget = a.words;
    options.format = a.format.empty() ? llm::detectModelFormat(QFileInfo(modelPath).fileName()) : formatNamed(a.format);
    if (!options.format)
        options.format = llm::ModelFormat::chatml;
    options.modelCheck.verifiedFilesPath = QString::fromStdString(verifiedModelsFile);
    // What is kept built (the sorted word list, the model's vocabulary caches) lives beside the
    // memory of verified files: the program's cache folder.
    const QString cacheFolder = QFileInfo(options.modelCheck.verifiedFilesPath).absolutePath();
    options.cacheFolder = cacheFolder;
    // One request and done: a warm-up encode would only make it wait.
    options.warmUp = false;

    base::QtMainLoop mainLoop;
    core::CompletionPipeline::Services services;
    services.mainLoop = &mainLoop;
    services.languageRecognizer = std::make_shared<platform::Cld2LanguageRecognizer>();
    services.localeServices = std::make_shared<platform::LinuxLocaleServices>();
    services.userAccount = std::make_shared<platform::LinuxUserAccount>();
    services.hardwareInfo = std::make_shared<platform::LinuxHardwareInfo>();
    services.sentenceTokenizer = std::make_shared<platform::IcuSentenceTokenizer>();
    services.spellChecker = platform::HunspellSpellChecker::ofSystem(cacheFolder);
    // The request's first token reads the word list of the spell checker (word validation), which
    // the pipeline loads only once the model has loaded: beside the prompt's encode, where its
    // tens of milliseconds of reading and sorting take a CPU from the encode's threads, and every
    // thread of the encode waits for the slowest. Started here it overlaps the model load, whose
    // CPUs are mostly idle (one thread clears the key-value memory); the pipeline's own later
    // load finds it ready.
    base::Logger::info(QStringLiteral("[LOAD] Word list loading beside the model"));
    QThreadPool::globalInstance()->start(
        [checker = services.spellChecker] { (void)checker->completions(QStringLiteral("hello"), std::nullopt); });
    auto pipeline = core::CompletionPipeline::create(options, std::move(services));
    // The main loop must outlive every job: let the queue finish, run what the jobs posted (the
    // references they hand back included), and only then let the pipeline and the loop go.
    struct Teardown {
        std::shared_ptr<core::CompletionPipeline>& pipeline;
        ~Teardown()
        {
            pipeline->inferenceQueue().drain();
            QCoreApplication::sendPostedEvents();
            pipeline.reset();
            QCoreApplication::sendPostedEvents();
        }
    } teardown{pipeline};

    // Each outcome arrives on this thread's Qt loop; a wait ends with it or after the time limit.
    QEventLoop wait;
    auto waitUntil = [&wait](const bool& done) {
        if (done)
            return;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &wait, [&wait] { wait.exit(1); });
        limit.start(kOutcomeTimeoutMs);
        wait.exec();
    };
    std::optional<bool> loaded;
    bool loadAnswered = false;
    pipeline->loadAsync([&](bool ok) {
        loaded = ok;
        loadAnswered = true;
        wait.exit(0);
    });
    waitUntil(loadAnswered);
    if (!loaded || !*loaded) {
        const QString reason = pipeline->loadFailureReason().value_or(QStringLiteral("the model did not load in time"));
        err << "quillbolt-complete: " << reason.toStdString() << " (" << a.modelPath << ")\n";
        return kExitModelUnavailable;
    }

    bool answered = false;
    std::optional<QString> suggestion, reason;
    pipeline->requestCompletion(contextFor(QString::fromStdString(a.text)), {},
                                [&](std::optional<QString> text, std::optional<QString> why) {
                                    answered = true;
                                    suggestion = std::move(text);
                                    reason = std::move(why);
                                    wait.exit(0);
                                });
    waitUntil(answered);

    // Frees the model on the inference queue before the pipeline goes away on this thread.
    bool shutDown = false;
    pipeline->shutdown([&] {
        shutDown = true;
        wait.exit(0);
    });
    waitUntil(shutDown);

    if (!answered) {
        err << "quillbolt-complete: no answer from the pipeline in time\n";
        return kExitAbstained;
    }
    if (suggestion) {
        out << suggestion->toStdString() << "\n";
        out.flush();
        return kExitOk;
    }
    out << "abstained: " << reason.value_or(QStringLiteral("no reason")).toStdString() << "\n";
    out.flush();
    return kExitAbstained;
}

} // namespace qb::tools
