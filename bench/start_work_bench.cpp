// The work of a start, piece by piece, in CPU time of the thread that does it (CLOCK_THREAD_CPUTIME_ID;
// wall time is reported beside it, but on a busy machine only the CPU time compares):
//  - model file:     llama_model_load_from_file (weights mapped, vocabulary read);
//  - vocabulary data: a vocabulary-only load of the same file (llama.cpp's token table, which
//                    every load of the model builds: the model file's figure includes it);
//  - token caches:   VocabularyCaches::build, the per-token facts of the vocabulary; the process's
//                    first build is shown apart (it also pays for first use of the Unicode tables);
//  - token caches (read back): the same caches read back from their copy in a cache folder, the
//                    vocabulary's digest (their key) included: what a start pays once they are kept.
//                    Each read back is measured in a process of its own (this program run again
//                    with --read-back), as a start meets it: a read repeated in one process reuses
//                    memory an earlier one already faulted in, and missed most of the cost;
//  - word list:      the spell checker's first word completion (the word list read and sorted);
//  - word list (read back): the same with the sorted list read back from its copy in a cache folder
//                    (in a process of its own, as above);
//  - whole command:  quillbolt-complete on one text, spawn to exit (user + system CPU of the child).
// Medians (and the CPU time's minimum, the least disturbed run) over the rounds; the machine's load
// is printed before and after. Pin it to one CPU nothing else uses:
//
//   taskset -c 7 start_work_bench [--model bench|stories|PATH] [--rounds 5] [--text TEXT] [--command PATH]
//
// --command: another build's quillbolt-complete (default: this build's).
#include "BenchSupport.h"

#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/VocabularyCacheFile.h"
#include "LlamaLLM/VocabularyCaches.h"
#include "Platform/linux/HunspellSpellChecker.h"

#include "Base/io/Resources.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <llama-cpp.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <tuple>
#include <sys/resource.h>

namespace {

using namespace qb;

struct Cost {
    double cpuMs = 0;
    double wallMs = 0;
};

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

Cost measure(const std::function<void()>& work)
{
    const double cpu = threadCpuMs();
    const double wall = bench::nowMs();
    work();
    return {threadCpuMs() - cpu, bench::nowMs() - wall};
}

double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void quietLog(ggml_log_level, const char*, void*) {}

// In a process of its own (--read-back words|tokens|words-built|tokens-built CACHE MODEL): the
// spell checker's word list or the token caches read back from the kept copy in CACHE, or built
// without one, once; the cost printed as "cpu wall" in milliseconds.
int readBackOnce(const char* what, const QString& cache, const QByteArray& modelPath)
{
    const bool built = std::strstr(what, "-built") != nullptr;
    Cost c;
    if (std::strncmp(what, "words", 5) == 0) {
        c = measure([&] {
            const auto checker = platform::HunspellSpellChecker::ofSystem(built ? QString() : cache);
            (void)checker->completions(QStringLiteral("hello"), std::nullopt);
        });
    } else {
        llama_model_params params = llama_model_default_params();
        params.vocab_only = true;
        llama_model_ptr vocabOnly(llama_model_load_from_file(modelPath.constData(), params));
        if (!vocabOnly)
            return 2;
        const llama_vocab* vocab = llama_model_get_vocab(vocabOnly.get());
        llm::VocabularyCachesSource source = llm::VocabularyCachesSource::built;
        c = measure([&] {
            if (built)
                (void)llm::VocabularyCaches::build(vocab);
            else
                (void)llm::loadVocabularyCaches(cache, llm::vocabularyDigest(vocab),
                                                [vocab] { return llm::VocabularyCaches::build(vocab); }, &source);
        });
        if (!built && source != llm::VocabularyCachesSource::readBack)
            return 2;
    }
    std::printf("%.3f %.3f\n", c.cpuMs, c.wallMs);
    return 0;
}

// Runs readBackOnce in a fresh process; none when it failed.
std::optional<Cost> readBackInFreshProcess(const char* what, const QString& cache, const QByteArray& modelPath)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--read-back"), QString::fromLatin1(what), cache, QString::fromUtf8(modelPath)});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    bool cpuOk = false, wallOk = false;
    const Cost c{parts.value(0).toDouble(&cpuOk), parts.value(1).toDouble(&wallOk)};
    if (parts.size() != 2 || !cpuOk || !wallOk)
        return std::nullopt;
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--read-back") == 0) {
        llama_log_set(quietLog, nullptr);
        llm::LlamaServiceLog::setHandler([](const QString&) {});
        llama_backend_init();
        return readBackOnce(argv[2], QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]));
    }
    QString modelName = QStringLiteral("bench");
    QString text = QStringLiteral("The weather today is quite");
    int rounds = 5;
    std::string command = (base::programDirectory() + QStringLiteral("/../tools/quillbolt-complete")).toStdString();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--model") == 0)
            modelName = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--text") == 0)
            text = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--command") == 0)
            command = argv[i + 1];
    }
    const QString model = bench::resolveModel(modelName);
    if (model.isEmpty()) {
        std::fprintf(stderr, "start_work_bench: no model %s\n", qPrintable(modelName));
        return 1;
    }
    llama_log_set(quietLog, nullptr);
    llm::LlamaServiceLog::setHandler([](const QString&) {});
    llama_backend_init();
    const QByteArray path = model.toUtf8();

    std::vector<double> modelCpu, modelWall, vocabCpu, vocabWall, buildCpu, buildWall, wordsCpu, wordsWall,
        commandCpu, commandWall, firstBuildCpu, firstBuildWall, readBackCpu, readBackWall, keptWordsCpu, keptWordsWall,
        freshBuildCpu, freshBuildWall, freshWordsCpu, freshWordsWall;
    QTemporaryDir kept;
    std::printf("model %s, %d rounds, CPUs in the affinity mask %d\nload before: %s\n", qPrintable(model), rounds,
                bench::affinityCpuCount(), qPrintable(bench::machineLoadText()));
    for (int round = 0; round < rounds; ++round) {
        llama_model_ptr loaded;
        Cost c = measure([&] {
            loaded.reset(llama_model_load_from_file(path.constData(), llama_model_default_params()));
        });
        modelCpu.push_back(c.cpuMs);
        modelWall.push_back(c.wallMs);
        const llama_vocab* vocab = llama_model_get_vocab(loaded.get());

        c = measure([&] {
            llama_model_params params = llama_model_default_params();
            params.vocab_only = true;
            llama_model_ptr vocabOnly(llama_model_load_from_file(path.constData(), params));
        });
        vocabCpu.push_back(c.cpuMs);
        vocabWall.push_back(c.wallMs);

        // A build is short: it is measured several times a round. The first build of the process
        // (its first lower-casing and Unicode look-ups) is reported apart: it is the one a start pays.
        for (int repeat = 0; repeat < 5; ++repeat) {
            c = measure([&] { (void)llm::VocabularyCaches::build(vocab); });
            (round == 0 && repeat == 0 ? firstBuildCpu : buildCpu).push_back(c.cpuMs);
            (round == 0 && repeat == 0 ? firstBuildWall : buildWall).push_back(c.wallMs);
        }

        // The kept copy is written by the first read (a build), then read back.
        (void)llm::loadVocabularyCaches(kept.path(), llm::vocabularyDigest(vocab), [vocab] { return llm::VocabularyCaches::build(vocab); });
        (void)platform::HunspellSpellChecker::ofSystem(kept.path())->completions(QStringLiteral("hello"), std::nullopt);
        for (const auto& [what, cpu, wall] : {std::tuple("tokens", &readBackCpu, &readBackWall),
                                              std::tuple("words", &keptWordsCpu, &keptWordsWall),
                                              std::tuple("tokens-built", &freshBuildCpu, &freshBuildWall),
                                              std::tuple("words-built", &freshWordsCpu, &freshWordsWall)}) {
            const std::optional<Cost> read = readBackInFreshProcess(what, kept.path(), path);
            if (!read) {
                std::fprintf(stderr, "start_work_bench: the %s read back in a process of its own failed\n", what);
                return 1;
            }
            cpu->push_back(read->cpuMs);
            wall->push_back(read->wallMs);
        }

        for (int repeat = 0; repeat < 7; ++repeat) {
            c = measure([&] {
                const platform::HunspellSpellChecker checker;
                (void)checker.completions(QStringLiteral("hello"), std::nullopt);
            });
            wordsCpu.push_back(c.cpuMs);
            wordsWall.push_back(c.wallMs);
        }
        loaded.reset();

        const double before = childrenCpuMs();
        const double wall = bench::nowMs();
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl(command.c_str(), command.c_str(), "--model", path.constData(), "--format", "chatml", "--",
                  text.toUtf8().constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        commandWall.push_back(bench::nowMs() - wall);
        commandCpu.push_back(childrenCpuMs() - before);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
            std::fprintf(stderr, "quillbolt-complete ended with status %d\n", status);
    }
    const auto row = [](const char* name, const std::vector<double>& cpu, const std::vector<double>& wall) {
        std::printf("  %-22s cpu %8.1f ms (min %8.1f)   wall %8.1f ms\n", name, bench::median(cpu),
                    *std::min_element(cpu.begin(), cpu.end()), bench::median(wall));
    };
    std::printf("medians:\n");
    row("model file", modelCpu, modelWall);
    row("vocabulary data", vocabCpu, vocabWall);
    row("token caches (built)", buildCpu, buildWall);
    row("token caches (1st)", firstBuildCpu, firstBuildWall);
    row("token caches (fresh)", freshBuildCpu, freshBuildWall);
    row("token caches (read)", readBackCpu, readBackWall);
    row("word list", wordsCpu, wordsWall);
    row("word list (fresh)", freshWordsCpu, freshWordsWall);
    row("word list (read back)", keptWordsCpu, keptWordsWall);
    row("quillbolt-complete", commandCpu, commandWall);
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));
    llama_backend_free();
    return 0;
}
