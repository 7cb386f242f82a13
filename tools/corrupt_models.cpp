// qb_corrupt_models: loads seeded corruptions of a model file through the programs' real load
// paths and counts how each ended.
//
//   qb_corrupt_models [--count N] [--seed S] [--jobs J] [--time-limit SECONDS] [--model PATH]
//                     [--keep DIR] [--no-check]
//
// Writes N corrupted copies of the model (default: the bundled stories model): truncations, and
// single-byte changes in the GGUF header, in the metadata and tensor descriptions, and in the
// token texts; then one copy for each damaged hyper-parameter: every scalar of the architecture
// ("llama.block_count", "llama.attention.layer_norm_rms_epsilon" …) set to 0, to its type's
// maximum, to a negative value where the type is signed, and to NaN where it is a float. Each
// copy is run by worker processes (this program with --load-one), the helper check included:
// once through the command-line tool (quillbolt-complete's command: load, then one completion)
// and once through the desktop program's load path (the completion pipeline's load with its
// warm-up, with a memory of verified files as the desktop program keeps one). Outcomes: clear
// failure (a typed error or a refusal with a message), working model, abort, hang (no answer
// within the time limit) or crash (any other signal or an unexpected exit). Prints one line per
// run that did not end cleanly and a summary; exits 0 only when every run ended in a clear
// failure or a working model. --no-check loads each copy once through the model service without
// the helper check instead, to show what the check prevents.
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "LlamaLLM/LlamaService.h"
#include "LlamaLLM/LlamaServiceLog.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/IcuSentenceTokenizer.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxLocaleServices.h"
#include "Platform/linux/LinuxUserAccount.h"
#include "tools/completion/CompletionCommand.h"

#include "Base/io/Resources.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ChildProcess.h"
#include "Base/runtime/QtMainLoop.h"

#include <llama.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using qb::llm::LlamaError;

// Worker exit statuses.
constexpr int kWorking = 0;
constexpr int kLoadFailedBase = 10;   // + LlamaError::Kind
constexpr int kGenerationFailed = 40; // loaded, then a typed error from encode or generate
constexpr int kProgramRefused = 41;   // the command-line tool or the desktop load path refused the model
constexpr int kUsage = 64;

// How a worker loads its copy.
enum class Path { commandLine, desktop, serviceWithoutCheck };
const char* pathArgument(Path path)
{
    switch (path) {
    case Path::commandLine: return "cli";
    case Path::desktop: return "desktop";
    case Path::serviceWithoutCheck: return "no-check";
    }
    return "";
}

// Where the parts of a GGUF file lie: the fixed header, the key-value metadata (with the token
// texts inside it) and the tensor descriptions. Offsets into the file.
struct GgufLayout {
    qint64 headerEnd = 0;
    qint64 metadataEnd = 0;    // end of the key-value pairs
    qint64 tensorInfoEnd = 0;  // end of the tensor descriptions
    qint64 tokensBegin = -1;   // the tokenizer.ggml.tokens array's elements
    qint64 tokensEnd = -1;
    std::vector<std::pair<qint64, qint64>> tokenTexts; // [begin, end) of each token's bytes
    // The architecture's scalar values ("<architecture>.<name>"): key, GGUF type, value offset.
    struct Scalar {
        QByteArray key;
        std::uint32_t type;
        qint64 offset;
    };
    std::vector<Scalar> hyperParameters;
};

class Reader {
public:
    explicit Reader(const QByteArray& b) : m_b(b) {}
    qint64 pos = 0;
    bool ok = true;
    template <class T>
    T read()
    {
        T v{};
        if (pos + qint64(sizeof(T)) > m_b.size()) {
            ok = false;
            return v;
        }
        std::memcpy(&v, m_b.constData() + pos, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    std::pair<qint64, qint64> string()
    {
        const auto n = read<std::uint64_t>();
        const qint64 begin = pos;
        if (!ok || n > std::uint64_t(m_b.size() - pos)) {
            ok = false;
            return {begin, begin};
        }
        pos += qint64(n);
        return {begin, pos};
    }
    QByteArray text(std::pair<qint64, qint64> r) const { return m_b.mid(r.first, r.second - r.first); }
    // Skips one value of GGUF type `type`; the elements of an array of strings are reported.
    void skipValue(std::uint32_t type, std::vector<std::pair<qint64, qint64>>* strings = nullptr)
    {
        static constexpr int kSizes[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8}; // by gguf_type
        if (type == 8) {
            const auto r = string();
            if (strings)
                strings->push_back(r);
        } else if (type == 9) {
            const auto elementType = read<std::uint32_t>();
            const auto n = read<std::uint64_t>();
            for (std::uint64_t i = 0; ok && i < n; ++i)
                skipValue(elementType, strings);
        } else if (type < std::size(kSizes) && kSizes[type] > 0) {
            pos += kSizes[type];
            ok = ok && pos <= m_b.size();
        } else {
            ok = false;
        }
    }

private:
    const QByteArray& m_b;
};

std::optional<GgufLayout> layoutOf(const QByteArray& bytes)
{
    Reader r(bytes);
    if (r.read<std::uint32_t>() != 0x46554747) // "GGUF"
        return std::nullopt;
    r.read<std::uint32_t>();
    const auto nTensors = r.read<std::uint64_t>();
    const auto nKv = r.read<std::uint64_t>();
    GgufLayout l;
    l.headerEnd = r.pos;
    QByteArray architecture;
    std::vector<GgufLayout::Scalar> scalars;
    for (std::uint64_t i = 0; r.ok && i < nKv; ++i) {
        const QByteArray key = r.text(r.string());
        const auto type = r.read<std::uint32_t>();
        if (key == "tokenizer.ggml.tokens") {
            l.tokensBegin = r.pos;
            r.skipValue(type, &l.tokenTexts);
            l.tokensEnd = r.pos;
        } else if (key == "general.architecture" && type == 8) {
            architecture = r.text(r.string());
        } else {
            if (type != 8 && type != 9)
                scalars.push_back({key, type, r.pos});
            r.skipValue(type);
        }
    }
    for (const auto& scalar : scalars)
        if (!architecture.isEmpty() && scalar.key.startsWith(architecture + '.'))
            l.hyperParameters.push_back(scalar);
    l.metadataEnd = r.pos;
    for (std::uint64_t i = 0; r.ok && i < nTensors; ++i) {
        r.string();
        const auto nDims = r.read<std::uint32_t>();
        r.pos += qint64(nDims) * 8 + 4 + 8;
    }
    l.tensorInfoEnd = r.pos;
    if (!r.ok || l.tokenTexts.empty() || l.tensorInfoEnd > bytes.size())
        return std::nullopt;
    return l;
}

struct Corruption {
    QString kind;
    QString description;
    QByteArray bytes;
};

// The i-th corruption of the series: a fixed mix of kinds, every position and value drawn from
// the seeded generator.
Corruption corrupt(const QByteArray& original, const GgufLayout& l, int i, std::mt19937_64& rng)
{
    auto uniform = [&rng](qint64 lo, qint64 hiExclusive) {
        return std::uniform_int_distribution<qint64>(lo, hiExclusive - 1)(rng);
    };
    // A changed byte: any other value, or for `letters` another lower-case letter half of the
    // time (token texts then often collide with a token that exists).
    auto flip = [&](const QString& kind, qint64 at, bool letters = false) {
        Corruption c{kind, {}, original};
        const auto before = std::uint8_t(original[at]);
        std::uint8_t after;
        if (letters && uniform(0, 2) == 0) {
            do
                after = std::uint8_t('a' + uniform(0, 26));
            while (after == before);
        } else {
            after = std::uint8_t(uniform(0, 255));
            if (after >= before)
                ++after; // any value but the original
        }
        c.bytes[at] = char(after);
        c.description = QStringLiteral("offset %1: 0x%2 -> 0x%3")
                            .arg(at)
                            .arg(before, 2, 16, QLatin1Char('0'))
                            .arg(after, 2, 16, QLatin1Char('0'));
        return c;
    };
    switch (i % 8) {
    case 0:
    case 4: { // truncation: half anywhere, half inside the metadata and tensor descriptions
        const qint64 length = i % 8 == 0 ? uniform(0, original.size()) : uniform(0, l.tensorInfoEnd);
        return {QStringLiteral("truncation"), QStringLiteral("first %1 bytes").arg(length), original.left(length)};
    }
    case 1:
        return flip(QStringLiteral("header"), uniform(0, l.headerEnd));
    case 2: { // metadata outside the token texts, or the tensor descriptions
        qint64 at = uniform(l.headerEnd, l.tensorInfoEnd - (l.tokensEnd - l.tokensBegin));
        if (at >= l.tokensBegin)
            at += l.tokensEnd - l.tokensBegin;
        return flip(QStringLiteral("metadata"), at);
    }
    case 6: // the token array itself: lengths and texts
        return flip(QStringLiteral("metadata"), uniform(l.tokensBegin, l.tokensEnd));
    default: { // a token's text
        const auto& [begin, end] = l.tokenTexts[std::size_t(uniform(0, qint64(l.tokenTexts.size())))];
        if (begin == end)
            return flip(QStringLiteral("token text"), begin - 1);
        return flip(QStringLiteral("token text"), uniform(begin, end), true);
    }
    }
}

// Every damaged value of every hyper-parameter: 0, the type's maximum, a negative value where the
// type is signed, NaN where it is a float (a Boolean is flipped).
std::vector<Corruption> hyperParameterDamage(const QByteArray& original, const GgufLayout& l)
{
    std::vector<Corruption> out;
    for (const auto& hp : l.hyperParameters) {
        auto variant = [&](const QString& what, const auto value) {
            Corruption c{QStringLiteral("hyper-parameter"), QStringLiteral("%1 = %2").arg(QString::fromUtf8(hp.key), what),
                         original};
            std::memcpy(c.bytes.data() + hp.offset, &value, sizeof value);
            out.push_back(std::move(c));
        };
        auto integers = [&](auto zero) {
            using T = decltype(zero);
            variant(QStringLiteral("0"), T(0));
            variant(QStringLiteral("max"), std::numeric_limits<T>::max());
            if constexpr (std::is_signed_v<T>)
                variant(QStringLiteral("-1"), T(-1));
        };
        auto floats = [&](auto zero) {
            using T = decltype(zero);
            T current;
            std::memcpy(&current, original.constData() + hp.offset, sizeof current);
            variant(QStringLiteral("0"), T(0));
            variant(QStringLiteral("max"), std::numeric_limits<T>::max());
            variant(QStringLiteral("negative"), current > 0 ? -current : T(-1));
            variant(QStringLiteral("NaN"), std::numeric_limits<T>::quiet_NaN());
        };
        switch (hp.type) {
        case 0: integers(std::uint8_t()); break;
        case 1: integers(std::int8_t()); break;
        case 2: integers(std::uint16_t()); break;
        case 3: integers(std::int16_t()); break;
        case 4: integers(std::uint32_t()); break;
        case 5: integers(std::int32_t()); break;
        case 6: floats(float()); break;
        case 7: variant(QStringLiteral("flipped"), std::uint8_t(original[hp.offset] == 0 ? 1 : 0)); break;
        case 10: integers(std::uint64_t()); break;
        case 11: integers(std::int64_t()); break;
        case 12: floats(double()); break;
        default: break;
        }
    }
    return out;
}

// --- worker -------------------------------------------------------------------------------------

// The command-line tool's command, in this process: load, then one completion.
int runCommandLine(const QString& path, const QString& memory)
{
    std::ostringstream out, err;
    const int rc = qb::tools::runCompletionCommand({"--model", path.toStdString(), "Once upon a time, there was a"}, out,
                                                   err, path.toStdString(), memory.toStdString());
    if (rc == qb::tools::kExitOk || rc == qb::tools::kExitAbstained)
        return kWorking;
    std::fprintf(stderr, "%s", err.str().c_str());
    return kProgramRefused;
}

// The desktop program's load path: the completion pipeline its engine makes, with the desktop's
// services and a memory of verified files, loading and warming up the model.
int loadLikeTheDesktop(const QString& path, const QString& memory)
{
    qb::core::CompletionPipeline::Options options;
    options.modelPath = path;
    options.format = qb::llm::ModelFormat::chatml;
    options.modelCheck.verifiedFilesPath = memory;
    qb::base::QtMainLoop mainLoop;
    qb::core::CompletionPipeline::Services services;
    services.mainLoop = &mainLoop;
    services.languageRecognizer = std::make_shared<qb::platform::Cld2LanguageRecognizer>();
    services.localeServices = std::make_shared<qb::platform::LinuxLocaleServices>();
    services.userAccount = std::make_shared<qb::platform::LinuxUserAccount>();
    services.hardwareInfo = std::make_shared<qb::platform::LinuxHardwareInfo>();
    services.sentenceTokenizer = std::make_shared<qb::platform::IcuSentenceTokenizer>();
    services.spellChecker = std::make_shared<qb::platform::HunspellSpellChecker>();
    auto pipeline = qb::core::CompletionPipeline::create(options, std::move(services));
    std::optional<bool> loaded;
    QEventLoop wait;
    pipeline->loadAsync([&](bool ok) {
        loaded = ok;
        wait.quit();
    });
    if (!loaded)
        wait.exec();
    pipeline->inferenceQueue().drain();
    QCoreApplication::sendPostedEvents();
    const auto reason = pipeline->loadFailureReason();
    pipeline.reset();
    QCoreApplication::sendPostedEvents();
    if (loaded == true)
        return kWorking;
    std::fprintf(stderr, "%s\n", reason.value_or(QStringLiteral("the load failed")).toUtf8().constData());
    return kProgramRefused;
}

int loadOne(const QString& path, Path how)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    qb::llm::LlamaServiceLog::setHandler([](const QString&) {});
    qb::base::Logger::setSinkForTesting([](const QByteArray&) {});
    const QString memory = path + QStringLiteral(".verified.json");
    if (how == Path::commandLine)
        return runCommandLine(path, memory);
    if (how == Path::desktop)
        return loadLikeTheDesktop(path, memory);

    qb::llm::LlamaServiceConfig c;
    c.modelPath = path;
    c.nCtx = 512;
    c.nBatch = 512;
    c.nUBatch = 256;
    c.nThreads = 1;
    c.minP = 0.05f;
    c.maxTokens = 8;
    c.maxWords = 8;
    c.maxWordsAfterComma = 8;
    c.modelCheck.enabled = false;
    qb::llm::LlamaService service(c);
    return service.inferenceQueue().syncResult([&] {
        if (const auto loaded = service.load(); !loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().description().toUtf8().constData());
            return kLoadFailedBase + int(loaded.error().kind);
        }
        const auto tokens = service.tokenize(QStringLiteral("Once upon a time, there was a"), true);
        if (const auto encoded = service.encodePrompt(tokens, 0); !encoded) {
            std::fprintf(stderr, "%s\n", encoded.error().description().toUtf8().constData());
            return kGenerationFailed;
        }
        qb::llm::GenerationRequest request;
        request.promptTokenCount = std::int64_t(tokens.size());
        if (const auto generated = service.generate(request); !generated) {
            std::fprintf(stderr, "%s\n", generated.error().description().toUtf8().constData());
            return kGenerationFailed;
        }
        return kWorking;
    });
}

// --- driver -------------------------------------------------------------------------------------

QString kindName(LlamaError::Kind kind)
{
    switch (kind) {
    case LlamaError::Kind::modelLoadFailed: return QStringLiteral("modelLoadFailed");
    case LlamaError::Kind::contextCreationFailed: return QStringLiteral("contextCreationFailed");
    case LlamaError::Kind::modelFileRejected: return QStringLiteral("modelFileRejected");
    case LlamaError::Kind::modelCheckUnavailable: return QStringLiteral("modelCheckUnavailable");
    case LlamaError::Kind::libraryFailure: return QStringLiteral("libraryFailure");
    default: return QStringLiteral("error %1").arg(int(kind));
    }
}

struct Options {
    int count = 200;
    std::uint64_t seed = 1;
    int jobs = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    int timeLimitSeconds = 60;
    QString model = qb::base::findResource(qb::base::kBundledModelResource).value_or(QString());
    QString keep;
    bool check = true;
};

template <class T>
bool parseNumber(const char* text, T& value, T minimum)
{
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value >= minimum;
}

int usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "qb_corrupt_models: %s\n", problem);
    std::fputs("usage: qb_corrupt_models [--count N] [--seed S] [--jobs J] [--time-limit SECONDS]\n"
               "                         [--model PATH] [--keep DIR] [--no-check]\n"
               "Loads N seeded corruptions of the model (default 200 of the bundled model) and one copy per\n"
               "damaged hyper-parameter through the command-line tool and the desktop program's load path\n"
               "and counts the outcomes; exit 0 when none aborted, hung or crashed.\n"
               "--no-check loads through the model service without the helper check, to show what it prevents.\n",
               problem ? stderr : stdout);
    return problem ? kUsage : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--load-one") == 0) {
        for (const Path how : {Path::commandLine, Path::desktop, Path::serviceWithoutCheck})
            if (std::strcmp(argv[3], pathArgument(how)) == 0)
                return loadOne(QString::fromLocal8Bit(argv[2]), how);
        return kUsage;
    }

    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help")
            return usage(nullptr);
        if (arg == "--no-check") {
            o.check = false;
            continue;
        }
        if (i + 1 >= argc)
            return usage((arg + " needs a value").c_str());
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--count")
            ok = parseNumber(value, o.count, 1);
        else if (arg == "--seed")
            ok = parseNumber<std::uint64_t>(value, o.seed, 0);
        else if (arg == "--jobs")
            ok = parseNumber(value, o.jobs, 1);
        else if (arg == "--time-limit")
            ok = parseNumber(value, o.timeLimitSeconds, 1);
        else if (arg == "--model")
            o.model = QString::fromLocal8Bit(value);
        else if (arg == "--keep")
            o.keep = QString::fromLocal8Bit(value);
        else
            return usage(("unknown option " + arg).c_str());
        if (!ok)
            return usage((arg + " needs a whole number").c_str());
    }

    QFile in(o.model);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qb_corrupt_models: cannot read %s\n", qPrintable(o.model));
        return 2;
    }
    const QByteArray original = in.readAll();
    const auto layout = layoutOf(original);
    if (!layout) {
        std::fprintf(stderr, "qb_corrupt_models: %s is not a GGUF file with a token list\n", qPrintable(o.model));
        return 2;
    }
    QTemporaryDir temporary;
    const QDir dir(o.keep.isEmpty() ? temporary.path() : o.keep);
    if (!o.keep.isEmpty())
        QDir().mkpath(o.keep);

    std::mt19937_64 rng(o.seed);
    std::vector<Corruption> copies;
    for (int i = 0; i < o.count; ++i)
        copies.push_back(corrupt(original, *layout, i, rng));
    for (Corruption& c : hyperParameterDamage(original, *layout))
        copies.push_back(std::move(c));
    const int nCopies = int(copies.size());
    std::vector<QString> paths;
    for (int i = 0; i < nCopies; ++i) {
        paths.push_back(dir.filePath(QStringLiteral("corrupt-%1.gguf").arg(i, 3, 10, QLatin1Char('0'))));
        QFile out(paths.back());
        if (!out.open(QIODevice::WriteOnly) || out.write(copies[std::size_t(i)].bytes) != copies[std::size_t(i)].bytes.size()) {
            std::fprintf(stderr, "qb_corrupt_models: cannot write %s\n", qPrintable(paths.back()));
            return 2;
        }
        copies[std::size_t(i)].bytes.clear();
    }

    const QString self = QCoreApplication::applicationFilePath();
    const std::vector<Path> ways = o.check ? std::vector<Path>{Path::commandLine, Path::desktop}
                                           : std::vector<Path>{Path::serviceWithoutCheck};
    const int runs = nCopies * int(ways.size());
    std::vector<qb::base::ChildProcessResult> results(std::size_t(runs), qb::base::ChildProcessResult{});
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < o.jobs; ++j)
        workers.emplace_back([&] {
            for (int run; (run = next.fetch_add(1)) < runs;) {
                const QStringList arguments{QStringLiteral("--load-one"), paths[std::size_t(run) / ways.size()],
                                            QString::fromLatin1(pathArgument(ways[std::size_t(run) % ways.size()]))};
                results[std::size_t(run)] = qb::base::runChildProcess(
                    self, arguments, std::chrono::seconds(o.timeLimitSeconds), {QStringLiteral("GGML_NO_BACKTRACE=1")});
            }
        });
    for (auto& w : workers)
        w.join();

    int working = 0, failures = 0, aborts = 0, hangs = 0, crashes = 0;
    std::map<QString, int> failureKinds;
    std::map<QString, std::pair<int, int>> byCorruption; // kind: (clear load failures, working models)
    for (int run = 0; run < runs; ++run) {
        using Outcome = qb::base::ChildProcessResult::Outcome;
        const auto& r = results[std::size_t(run)];
        const int i = run / int(ways.size());
        const QString way = QString::fromLatin1(pathArgument(ways[std::size_t(run) % ways.size()]));
        const Corruption& c = copies[std::size_t(i)];
        QString bad;
        if (r.outcome == Outcome::exited && r.exitCode == kWorking) {
            ++working;
            ++byCorruption[c.kind].second;
        } else if (r.outcome == Outcome::exited && r.exitCode >= kLoadFailedBase && r.exitCode < kGenerationFailed) {
            ++failures;
            ++failureKinds[kindName(LlamaError::Kind(r.exitCode - kLoadFailedBase))];
            ++byCorruption[c.kind].first;
        } else if (r.outcome == Outcome::exited && r.exitCode == kGenerationFailed) {
            ++failures;
            ++failureKinds[QStringLiteral("loaded, then a typed encode/generate error")];
            ++byCorruption[c.kind].first;
        } else if (r.outcome == Outcome::exited && r.exitCode == kProgramRefused) {
            ++failures;
            ++failureKinds[way + QStringLiteral(": refused with a message")];
            ++byCorruption[c.kind].first;
        } else if (r.outcome == Outcome::signalled && r.signal == SIGABRT) {
            ++aborts;
            bad = QStringLiteral("abort");
        } else if (r.outcome == Outcome::timedOut) {
            ++hangs;
            bad = QStringLiteral("hang");
        } else {
            ++crashes;
            bad = QStringLiteral("crash (%1)").arg(r.describe());
        }
        if (!bad.isEmpty()) {
            const QByteArray tail = r.errorOutput.trimmed();
            std::printf("%s (%s): %s, %s %s: %s\n", qPrintable(QFileInfo(paths[std::size_t(i)]).fileName()),
                        qPrintable(way), qPrintable(bad),
                        qPrintable(c.kind), qPrintable(c.description),
                        tail.mid(tail.lastIndexOf('\n') + 1).constData());
        }
    }
    std::printf("%d corrupted copies of %s (seed %llu; %d random, %d hyper-parameter), %d runs (%s): %d clear "
                "failure, %d working model, %d abort, %d hang, %d crash\n",
                nCopies, qPrintable(QFileInfo(o.model).fileName()), static_cast<unsigned long long>(o.seed), o.count,
                nCopies - o.count, runs, o.check ? "command-line tool and desktop load path" : "service without the check",
                failures, working, aborts, hangs, crashes);
    for (const auto& [kind, n] : failureKinds)
        std::printf("  clear load failure: %s %d\n", qPrintable(kind), n);
    for (const auto& [kind, counts] : byCorruption)
        std::printf("  %s: %d clear load failure, %d working model\n", qPrintable(kind), counts.first, counts.second);
    return aborts + hangs + crashes == 0 ? 0 : 1;
}
