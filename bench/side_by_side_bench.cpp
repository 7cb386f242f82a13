// The program side by side with llama.cpp's own tools, whole processes timed from their spawn, on the
// CPUs this benchmark is given (the children inherit its affinity), each round alternating which
// side runs first, medians over the rounds and their ratios (ours / theirs):
//
// Each round prints both sides' times, the load average before and after it and the CPU time other
// work took on these CPUs meanwhile (flagged NOISY above kNoisyCpus of a CPU); each part prints the
// median and the minimum of each side and the ratios of like with like over the quiet rounds: not
// flagged, and each side's run within kRunSpread (10 %) of its median over the rounds (a noisy
// round is shown, never counted in a figure or a ratio). A part with no quiet round fails, as
// does a run of the same work on another thread count than its counterpart (the program's log
// and llama.cpp's system line are both checked, the prompt's count and the generated tokens'),
// and a start whose warm-up the engine stopped (no start is repeated until one suits).
//
// Each round runs the program twice: (a) as the same work as llama.cpp's side (no huge-page advice
// for its key-value memory, QB_KV_HUGE_PAGES=0; a fixed thread count, QB_LOAD_AWARE_THREADS=0;
// the completion tool with -fit off), compared with llama.cpp's; and (b) with its own choices,
// compared with (a): what those choices add or save, reported apart.
//
//  - complete: quillbolt-complete on one text against llama.cpp's completion tool on a prompt of
//    the same token count generating as many tokens as quillbolt-complete does (its sampler seeded
//    by QB_SAMPLER_SEED, so that every run of the same work generates the same tokens; the count is
//    the median of five runs all the same, and each mode prints the median and range it generated;
//    left to a fresh seed each run, quillbolt-complete generated from 4 to 10 tokens where the tool
//    was given 3), with the same context size,
//    batches, attention and key-value cache type, spawn to exit, with the model's file in the page
//    cache (warm) and evicted from it before each run (cold);
//  - start: the desktop program (`quillbolt`, a verified model chosen, on a private X desktop) from
//    its spawn to the end of its warm-up encode, against bare_model_start (the same load, context
//    and warm-up encode in plain llama.cpp), with the desktop's steps from its log (each at the time
//    the program wrote it), the steps of both side by side (model load, context, warm-up encode)
//    and the desktop's resident memory once warm.
//
//   side_by_side_bench --llama-completion PATH [--cpus 0-3] [--rounds 5] [--parts complete,start]
//                      [--model bench|stories|PATH]
//
// scripts/bench-side-by-side builds what it needs and runs it at 2 and 4 threads.
#include "BenchSupport.h"

#include "Base/defaults/UserDefaults.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <llama.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qb::bench::median;
using qb::bench::nowMs;

// One child process with its standard output and error on one pipe, timed from its spawn.
class Child {
public:
    struct Line {
        double ms; // since the spawn
        std::string text;
    };

    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (!overrides.count(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        for (const auto& [name, value] : overrides)
            env.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_start = nowMs();
        m_startWallMs = double(QDateTime::currentMSecsSinceEpoch());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~Child()
    {
        stop();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool started() const { return m_pid > 0; }
    // A field of the child's /proc status in MiB ("VmRSS", "RssAnon"); none once it is gone.
    std::optional<double> statusMiB(const char* field) const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (m_pid <= 0 || !f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray name = QByteArray(field) + ':';
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(name.size()).simplified().split(' ').value(0).toDouble() / 1024.0;
        return std::nullopt;
    }

    // Reads until a line containing `marker` arrives (its time since the spawn) or the output ends
    // or `timeoutMs` passes (none).
    std::optional<double> waitForLine(const std::string& marker, double timeoutMs)
    {
        for (std::size_t i = m_scanned; i < m_lines.size(); ++i)
            if (m_lines[i].text.find(marker) != std::string::npos) {
                m_scanned = i + 1;
                return m_lines[i].ms;
            }
        m_scanned = m_lines.size();
        const double deadline = nowMs() + timeoutMs;
        while (m_fd >= 0 && nowMs() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max(1.0, deadline - nowMs()))) <= 0)
                continue;
            char buffer[8192];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(m_fd);
                m_fd = -1;
                break;
            }
            const double at = nowMs() - m_start;
            m_partial.append(buffer, std::size_t(n));
            std::size_t end;
            while ((end = m_partial.find('\n')) != std::string::npos) {
                m_lines.push_back({at, m_partial.substr(0, end)});
                m_partial.erase(0, end + 1);
            }
            for (std::size_t i = m_scanned; i < m_lines.size(); ++i)
                if (m_lines[i].text.find(marker) != std::string::npos) {
                    m_scanned = i + 1;
                    return m_lines[i].ms;
                }
            m_scanned = m_lines.size();
        }
        return std::nullopt;
    }
    // Reads to the end of the output and reaps the child: its exit time since the spawn, none
    // when it failed (a signal, or an exit status above `lastSuccessStatus`) or took longer than
    // `timeoutMs`.
    std::optional<double> waitForExit(double timeoutMs, int lastSuccessStatus = 0)
    {
        waitForLine(std::string(1, '\0'), timeoutMs);
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return std::nullopt;
        const double at = nowMs() - m_start;
        m_pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) > lastSuccessStatus)
            return std::nullopt;
        return at;
    }
    // Ends the child's process group (SIGTERM, then SIGKILL after five seconds) and reaps it.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        const double deadline = nowMs() + 5000;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (nowMs() > deadline) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            if (m_fd >= 0)
                waitForLine(std::string(1, '\0'), 20);
            else
                ::usleep(5000);
        }
        m_pid = -1;
    }
    const std::vector<Line>& lines() const { return m_lines; }
    // When the program wrote a line of its log, by the time stamp it carries ("[INFO 2026-…Z]"),
    // in ms since the spawn: its log reaches the pipe from a thread of its own, a little after.
    // The time the line arrived when it carries none.
    double writtenMs(const Line& line) const
    {
        static const QRegularExpression stamp(QStringLiteral("^\\[[A-Z]+ (\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z)\\]"));
        const auto match = stamp.match(QString::fromStdString(line.text));
        if (!match.hasMatch())
            return line.ms;
        const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        return at.isValid() ? double(at.toMSecsSinceEpoch()) - m_startWallMs : line.ms;
    }
    std::string output() const
    {
        std::string all;
        for (const auto& l : m_lines)
            all += l.text + "\n";
        return all + m_partial;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    double m_start = 0;
    double m_startWallMs = 0;
    std::string m_partial;
    std::vector<Line> m_lines;
    std::size_t m_scanned = 0;
};

// Drops the file's pages from the page cache (none of it is mapped by then).
void evict(const QString& path)
{
    const int fd = ::open(QFileInfo(path).canonicalFilePath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads the whole file so that its pages are in the page cache.
void cacheFile(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        while (!f.read(1 << 20).isEmpty()) {
        }
}

QString loadText()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

std::string ratio(double ours, double theirs)
{
    if (theirs <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    return text;
}

double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Set when a part had no quiet round for a figure: the benchmark then fails, as a figure that
// could not be measured is no result.
bool g_noFigure = false;

// How far a run may lie from its side's median over the rounds before its round counts as noisy:
// the same work run again takes the same time within this share on quiet CPUs (other work that
// slipped past the CPU-time meter, such as memory bandwidth or a cache taken by a neighbour,
// shows here: it doubled whole runs while the meter read under a sixth of a CPU).
constexpr double kRunSpread = 0.10;

// "median A ms (min B)" of both sides and the ratios of like with like: median to median, minimum
// to minimum (the minimum is the run least disturbed by other work), over the quiet rounds: not
// flagged by the meter (noisy[i] for round i), and each side's run within kRunSpread of that
// side's median. A noisy round's times say more about the other work than about either side:
// they stay in the round lines, marked, and count in no figure here. With no quiet round there is
// no figure, and the benchmark fails.
std::string sides(const char* ours, const std::vector<double>& a, const char* theirs, const std::vector<double>& b,
                  const std::vector<bool>& noisy)
{
    const double medianA = median(a), medianB = median(b);
    const auto spread = [](double value, double middle) { return middle > 0 && std::abs(value / middle - 1.0) > kRunSpread; };
    std::vector<double> quietA, quietB;
    int spreadOut = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i < noisy.size() && noisy[i])
            continue;
        if (spread(a[i], medianA) || spread(b[i], medianB)) {
            ++spreadOut;
            continue;
        }
        quietA.push_back(a[i]);
        quietB.push_back(b[i]);
    }
    if (quietA.empty()) {
        g_noFigure = true;
        return "FAILED: no quiet round, no figure (every round NOISY or beyond the spread bound)";
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s %.0f ms (min %.0f), %s %.0f ms (min %.0f), ratio %s (min %s), %zu quiet rounds"
                  " (%d beyond %.0f %% of a side's median)",
                  ours, median(quietA), minimum(quietA), theirs, median(quietB), minimum(quietB),
                  ratio(median(quietA), median(quietB)).c_str(), ratio(minimum(quietA), minimum(quietB)).c_str(),
                  quietA.size(), spreadOut, kRunSpread * 100);
    return text;
}

// CPU time of the given CPUs (all of it but idle and iowait), in seconds.
double busySecondsOf(const std::vector<int>& cpus)
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double busy = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (std::find(cpus.begin(), cpus.end(), fields[0].mid(3).toInt()) == cpus.end())
            continue;
        for (int i : {1, 2, 3, 6, 7, 8})
            busy += fields.value(i).toDouble() / tick;
    }
    return busy;
}

// CPU time of this process's reaped children, in seconds.
double childrenSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One round's disturbance: the load average before and after, and the CPU time that other work
// took on the benchmark's CPUs while the round ran (their busy time less what the round's own
// processes used, per second of the round). A round where other work held more than
// kNoisyCpus of a CPU is flagged: its times say more about that work than about either side.
class RoundMeter {
public:
    static constexpr double kNoisyCpus = 0.15;
    explicit RoundMeter(const std::vector<int>& cpus)
        : m_cpus(cpus), m_load(loadText()), m_busy(busySecondsOf(cpus)), m_children(childrenSeconds()), m_start(nowMs())
    {
    }
    // Prints the round's line; true when it was noisy.
    bool report(int round, const std::string& times) const
    {
        const double seconds = std::max(1e-3, (nowMs() - m_start) / 1000.0);
        const double others =
            std::max(0.0, (busySecondsOf(m_cpus) - m_busy) - (childrenSeconds() - m_children)) / seconds;
        const bool noisy = others > kNoisyCpus;
        std::printf("    round %d: %s; load %s -> %s, other work on these CPUs %.2f CPUs%s\n", round + 1, times.c_str(),
                    qPrintable(m_load), qPrintable(loadText()), others, noisy ? "  NOISY" : "");
        return noisy;
    }

private:
    std::vector<int> m_cpus;
    QString m_load;
    double m_busy, m_children, m_start;
};

struct Options {
    QString cpus = QStringLiteral("0-3");
    std::vector<int> cpuList; // cpus, parsed
    int rounds = 5;
    QStringList parts{QStringLiteral("complete"), QStringLiteral("start")};
    QString model = QStringLiteral("bench");
    QString llamaCompletion;
    QString text = QStringLiteral("The meeting this afternoon will cover the budget for next year and");
};

// "0-3,6" → the CPUs; empty on a malformed list.
std::vector<int> parseCpus(const QString& list)
{
    std::vector<int> cpus;
    for (const QString& part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const int first = ends[0].toInt(&ok1);
        const int last = ends.size() > 1 ? ends[1].toInt(&ok2) : first;
        if (!ok1 || !ok2 || ends.size() > 2 || last < first)
            return {};
        for (int c = first; c <= last; ++c)
            cpus.push_back(c);
    }
    return cpus;
}

QString buildDir() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")); }

// A text of exactly `count` tokens of the model's vocabulary (with the BOS the model asks for),
// made from the words of `seed` repeated: llama.cpp's completion tool reads it as its prompt.
std::optional<std::string> promptOfTokens(const QString& model, const QString& seed, int count)
{
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model* m = llama_model_load_from_file(model.toUtf8().constData(), params);
    if (!m)
        return std::nullopt;
    const llama_vocab* vocab = llama_model_get_vocab(m);
    const auto tokenize = [vocab](const std::string& text) {
        std::vector<llama_token> tokens(text.size() + 8);
        const int n = llama_tokenize(vocab, text.data(), int(text.size()), tokens.data(), int(tokens.size()), true, false);
        tokens.resize(std::size_t(std::max(n, 0)));
        return tokens;
    };
    std::string text;
    const std::string words = seed.toStdString() + " ";
    while (int(tokenize(text).size()) < count)
        text += words;
    // Shorten word by word, then character by character, to the count.
    while (int(tokenize(text).size()) > count && !text.empty())
        text.pop_back();
    llama_model_free(m);
    return text;
}

// --- complete ------------------------------------------------------------------------------------

// Whether the program's log shows the load-aware count taking fewer threads for a request.
bool fewerThreadsIn(const std::string& log)
{
    static const QRegularExpression changed(QStringLiteral("\\[THREADS\\] \\d+ → \\d+ threads"));
    return changed.match(QString::fromStdString(log)).hasMatch();
}

// The thread counts a run of the program used, from its log: the context's ("[LOAD] … threads=N")
// and the generation's ("… → generation on N", where the load measured one token's thread
// counts); none for a count the log does not tell.
struct RunThreads {
    std::optional<int> prompt, generation;
};
RunThreads oursThreads(const std::string& log)
{
    static const QRegularExpression context(QStringLiteral("\\[LOAD\\] flashAttn=\\S+ kvCache=\\S+ gpuLayers=\\d+ threads=(\\d+)"));
    static const QRegularExpression generation(QStringLiteral("→ generation on (\\d+)"));
    const QString text = QString::fromStdString(log);
    RunThreads t;
    if (const auto m = context.match(text); m.hasMatch())
        t.prompt = m.captured(1).toInt();
    t.generation = t.prompt;
    if (const auto m = generation.match(text); m.hasMatch())
        t.generation = m.captured(1).toInt();
    return t;
}

// llama.cpp's tools print "n_threads = N (n_threads_batch = M)" in their system line.
std::optional<int> theirThreads(const std::string& log)
{
    static const QRegularExpression line(QStringLiteral("n_threads = (\\d+) \\(n_threads_batch = (\\d+)\\)"));
    const auto m = line.match(QString::fromStdString(log));
    if (!m.hasMatch() || m.captured(1) != m.captured(2))
        return std::nullopt;
    return m.captured(1).toInt();
}

// The program run as the same work as llama.cpp's tools: no huge-page advice for its key-value
// memory and a fixed thread count (the tools advise nothing and run the -t they are given).
std::map<std::string, std::string> sameWork(std::map<std::string, std::string> env)
{
    env["QB_KV_HUGE_PAGES"] = "0";
    env["QB_LOAD_AWARE_THREADS"] = "0";
    return env;
}

// Which of the three runs of round `round` goes `slot`-th: each round starts one further on, so
// every run goes first, second and third as often.
int runAt(int round, int slot) { return (round + slot) % 3; }


bool runComplete(const Options& o, const QString& model, int threads)
{
    const QString ours = buildDir() + QStringLiteral("/tools/quillbolt-complete");
    QTemporaryDir cache;
    // One seed for every run: the same work generates the same tokens each time.
    const std::map<std::string, std::string> env{{"XDG_CACHE_HOME", cache.path().toStdString()},
                                                 {"QB_SAMPLER_SEED", "1"}};
    const std::map<std::string, std::string> sameEnv = sameWork(env);
    const std::vector<std::string> ourArgs{ours.toStdString(), "--verbose", "--model", model.toStdString(),
                                           o.text.toStdString()};
    // A run that abstains (exit status 1) did the same work as one that suggests.
    constexpr int kOursDone = 1;
    // A first run verifies the model file (remembered in the cache) and tells the work to match,
    // as the same work (a) does it.
    Child first(ourArgs, sameEnv);
    if (!first.waitForExit(600000, kOursDone)) {
        std::fprintf(stderr, "quillbolt-complete failed:\n%s\n", first.output().c_str());
        return false;
    }
    const QString log = QString::fromStdString(first.output());
    const auto promptMatch = QRegularExpression(QStringLiteral("Full encode: (\\d+) tokens")).match(log);
    const QRegularExpression generatedPattern(QStringLiteral("\\[GEN\\] Done: (\\d+) tokens"));
    const auto doneMatch = generatedPattern.match(log);
    if (!promptMatch.hasMatch() || !doneMatch.hasMatch()) {
        std::fprintf(stderr, "no encode or generation in quillbolt-complete's log:\n%s\n", first.output().c_str());
        return false;
    }
    const int promptTokens = promptMatch.captured(1).toInt();
    // With its seed fixed each run generates the same count; the median of a few guards against
    // one that differs (another thread count rounds the logits otherwise).
    std::vector<double> counts{doneMatch.captured(1).toDouble()};
    for (int i = 0; i < 4; ++i) {
        Child probe(ourArgs, sameEnv);
        if (probe.waitForExit(600000, kOursDone))
            if (const auto done = generatedPattern.match(QString::fromStdString(probe.output())); done.hasMatch())
                counts.push_back(done.captured(1).toDouble());
    }
    const int generated = int(median(counts));
    // The same attention and key-value cache as quillbolt-complete's context: left to itself the
    // completion tool turns flash attention on where quillbolt-complete runs without it, a
    // different computation of the prompt.
    const bool flash = log.contains(QStringLiteral("flashAttn=on"));
    const auto prompt = promptOfTokens(model, o.text, promptTokens);
    if (!prompt)
        return false;
    QTemporaryDir promptDir;
    const QString promptFile = promptDir.filePath(QStringLiteral("prompt.txt"));
    {
        QFile f(promptFile);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QByteArray::fromStdString(*prompt));
    }
    // --verbose: its log tells when the load-aware thread count took fewer threads.
    const std::vector<std::string> ourRun = ourArgs;
    // -fit off: left to itself the tool first fits its settings to the device's memory, work the
    // program does not do.
    const std::vector<std::string> theirRun{o.llamaCompletion.toStdString(),
                                            "-m", model.toStdString(),
                                            "-f", promptFile.toStdString(),
                                            "-n", std::to_string(generated),
                                            "-t", std::to_string(threads),
                                            "-c", "4096", "-b", "512", "-ub", "256",
                                            "-fa", flash ? "on" : "off",
                                            "-ctk", flash ? "q8_0" : "f16", "-ctv", flash ? "q8_0" : "f16",
                                            "-fit", "off",
                                            "--temp", "0", "--ignore-eos", "-no-cnv", "--no-warmup",
                                            "--simple-io", "--no-display-prompt"};
    std::printf("complete: %d prompt tokens, %d generated, %d threads, flash attention %s on both sides\n",
                promptTokens, generated, threads, flash ? "on" : "off");
    // Three runs a round: the program as the same work (a), the program with its own choices (b),
    // and the completion tool.
    enum { kSame, kOwn, kTheirs };
    const char* const names[] = {"quillbolt-complete (same work)", "quillbolt-complete (own choices)", "llama-completion"};
    for (const bool cold : {false, true}) {
        std::vector<double> ms[3], oursGenerated;
        int fewerThreads = 0, noisy = 0;
        std::vector<bool> noisyRounds;
        for (int round = 0; round < o.rounds; ++round) {
            const RoundMeter meter(o.cpuList);
            for (int slot = 0; slot < 3; ++slot) {
                const int which = runAt(round, slot);
                if (cold)
                    evict(model);
                else
                    cacheFile(model);
                Child run(which == kTheirs ? theirRun : ourRun, which == kSame ? sameEnv : env);
                const auto took = run.waitForExit(600000, which == kTheirs ? 0 : kOursDone);
                if (!took) {
                    std::fprintf(stderr, "%s failed:\n%s\n", names[which], run.output().c_str());
                    return false;
                }
                ms[which].push_back(*took);
                // The same work runs the same thread count on both sides, for the prompt and for
                // every generated token; a run that did not is no measurement of it.
                if (which != kOwn) {
                    std::optional<int> prompt, generation;
                    if (which == kTheirs) {
                        prompt = generation = theirThreads(run.output());
                    } else {
                        const RunThreads t = oursThreads(run.output());
                        prompt = t.prompt;
                        generation = t.generation;
                    }
                    if (prompt != threads || generation != threads) {
                        std::fprintf(stderr, "%s did not run on %d threads (prompt %d, generation %d):\n%s\n",
                                     names[which], threads, prompt.value_or(-1), generation.value_or(-1),
                                     run.output().c_str());
                        return false;
                    }
                }
                if (which == kOwn && fewerThreadsIn(run.output()))
                    ++fewerThreads;
                // The same work generates the count the completion tool is given; with its own
                // choices (another thread count) it may differ.
                if (which != kTheirs)
                    if (const auto done = generatedPattern.match(QString::fromStdString(run.output())); done.hasMatch())
                        oursGenerated.push_back(done.captured(1).toDouble());
            }
            char times[200];
            std::snprintf(times, sizeof times, "%s first; same work %.0f ms, own choices %.0f ms, llama-completion %.0f ms",
                          names[runAt(round, 0)], ms[kSame].back(), ms[kOwn].back(), ms[kTheirs].back());
            noisyRounds.push_back(meter.report(round, times));
            noisy += noisyRounds.back() ? 1 : 0;
        }
        std::printf("  %s  (load %s%s)\n", cold ? "cold" : "warm", qPrintable(loadText()),
                    noisy ? qPrintable(QStringLiteral("; %1 of %2 rounds noisy").arg(noisy).arg(o.rounds)) : "");
        std::printf("    (a) the same work on both sides: %s\n",
                    sides("quillbolt-complete", ms[kSame], "llama-completion", ms[kTheirs], noisyRounds).c_str());
        std::printf("    (b) the program's own choices (huge pages for its key-value memory, fewer threads under "
                    "load) against the same work: %s\n",
                    sides("own choices", ms[kOwn], "same work", ms[kSame], noisyRounds).c_str());
        if (!oursGenerated.empty())
            std::printf("    quillbolt-complete generated %.0f tokens (median; %.0f to %.0f), llama-completion %d\n",
                        median(oursGenerated), *std::min_element(oursGenerated.begin(), oursGenerated.end()),
                        *std::max_element(oursGenerated.begin(), oursGenerated.end()), generated);
        if (fewerThreads)
            std::printf("    with its own choices quillbolt-complete ran on fewer than %d threads (other work on these "
                        "CPUs) in %d of %d runs\n",
                        threads, fewerThreads, o.rounds);
        std::fflush(stdout);
    }
    return !g_noFigure;
}

// --- start ---------------------------------------------------------------------------------------

// Points of the desktop's start, by the log line that marks each; they overlap: the model loads
// early, on a thread of its own, while the rest of the program is composed.
struct Mark {
    const char* name;
    const char* line;
};
const Mark kMarks[] = {
    {"early model load begun", "[LOAD] Early load begun"},
    {"composed up to the engine", "Starting core:"},
    {"early model load done", "[LOAD] Early load of the model"},
    {"model service ready", "[LLM] Model loaded successfully"},
    {"warm", "[LLM] Warmup encode done"},
};
const char* const kWarm = "[LLM] Warmup encode done";
// The line of a warm-up that ended, done or stopped ("[LLM] Warmup encode superseded ...").
const char* const kWarmUpEnded = "[LLM] Warmup encode ";

bool runStart(const Options& o, const QString& model, int threads)
{
    qb::test::DesktopSession::leaveAccessibilityToCodeUnderTest();
    qb::test::DesktopSession& desktop = qb::test::DesktopSession::shared();
    if (!desktop.ok()) {
        std::fprintf(stderr, "no private desktop: %s\n", qPrintable(desktop.error()));
        return false;
    }
    QTemporaryDir home;
    std::map<std::string, std::string> env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QLatin1String(name));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env[name] = dir.toStdString();
    }
    // The program takes a model by its instruction-tuned name.
    const QString chosen = home.filePath(QStringLiteral("bench-instruct.gguf"));
    QFile::link(QFileInfo(model).canonicalFilePath(), chosen);
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(env["XDG_CONFIG_HOME"]));
        qb::base::UserDefaults defaults(qb::base::UserDefaults::standardFilePath());
        defaults.setString(QStringLiteral("quillbolt.modelPath"), chosen);
        defaults.setBool(QStringLiteral("quillbolt.hasCompletedOnboarding"), true);
        defaults.setBool(QStringLiteral("quillbolt.learning.introShown"), true);
    }
    const std::vector<std::string> ourRun{(buildDir() + QStringLiteral("/QuillBolt/quillbolt")).toStdString()};
    // A first start verifies the model file and tells the context's settings.
    bool flash = false;
    {
        Child first(ourRun, env);
        if (!first.waitForLine(kWarmUpEnded, 600000)) {
            std::fprintf(stderr, "the desktop program did not warm its model:\n%s\n", first.output().c_str());
            return false;
        }
        flash = first.output().find("flashAttn=on") != std::string::npos;
    }
    const std::vector<std::string> bareRun{(buildDir() + QStringLiteral("/bench/bare_model_start")).toStdString(),
                                           model.toStdString(), std::to_string(threads), flash ? "1" : "0"};
    cacheFile(model);
    enum { kSame, kOwn, kBare };
    const char* const names[] = {"desktop (same work)", "desktop (own choices)", "bare llama.cpp"};
    const std::map<std::string, std::string> sameEnv = sameWork(env);
    std::vector<double> ms[3], bareLoaded, bareContext;
    // The early load's own durations of its steps, from its log line.
    const QRegularExpression earlySteps(QStringLiteral("\\(model (\\d+) ms, context (\\d+) ms\\)"));
    // The steps are those of the same work, like with like with the bare start's.
    std::vector<double> earlyModel, earlyContext, oursWarmSteps, warmLag;
    // The desktop's resident memory once warm (the model file's mapped pages and the anonymous rest).
    std::vector<double> oursResident, oursAnonymous;
    std::vector<std::vector<double>> marks(std::size(kMarks));
    int fewerThreads = 0, noisy = 0;
    std::vector<bool> noisyRounds;
    for (int round = 0; round < o.rounds; ++round) {
        const RoundMeter meter(o.cpuList);
        for (int slot = 0; slot < 3; ++slot) {
            const int which = runAt(round, slot);
            if (which != kBare) {
                // A start whose warm-up the engine stopped (it met a focused field first) did not
                // do the work measured here: the part fails, it is not started again, so that the
                // figure is never the luckiest of several starts.
                Child run(ourRun, which == kSame ? sameEnv : env);
                const auto warm = run.waitForLine(kWarmUpEnded, 600000);
                if (!warm || run.output().find(kWarm) == std::string::npos) {
                    std::fprintf(stderr, "the desktop program (%s) %s:\n%s\n", names[which],
                                 warm ? "stopped its warm-up" : "did not warm its model", run.output().c_str());
                    return false;
                }
                ms[which].push_back(*warm);
                // QB_BENCH_SHOW_LOG=1: the desktop's log of each start, each line with the time it arrived and the time it was written.
                if (qEnvironmentVariableIsSet("QB_BENCH_SHOW_LOG"))
                    for (const auto& line : run.lines())
                        std::printf("%8.1f %8.1f  %s\n", line.ms, run.writtenMs(line), line.text.c_str());
                if (which == kOwn) {
                    // The load-aware thread count took fewer threads for the warm-up (other work on these CPUs).
                    if (fewerThreadsIn(run.output()))
                        ++fewerThreads;
                    continue;
                }
                if (const auto rss = run.statusMiB("VmRSS"))
                    oursResident.push_back(*rss);
                if (const auto anon = run.statusMiB("RssAnon"))
                    oursAnonymous.push_back(*anon);
                std::optional<double> serviceReady, warmWritten;
                for (const auto& line : run.lines()) {
                    if (!serviceReady && line.text.find("[LLM] Model loaded successfully") != std::string::npos)
                        serviceReady = run.writtenMs(line);
                    if (!warmWritten && line.text.find(kWarm) != std::string::npos)
                        warmWritten = run.writtenMs(line);
                }
                if (serviceReady && warmWritten) {
                    oursWarmSteps.push_back(*warmWritten - *serviceReady);
                    warmLag.push_back(*warm - *warmWritten);
                }
                if (const auto steps = earlySteps.match(QString::fromStdString(run.output())); steps.hasMatch()) {
                    earlyModel.push_back(steps.captured(1).toDouble());
                    earlyContext.push_back(steps.captured(2).toDouble());
                }
                for (std::size_t i = 0; i < std::size(kMarks); ++i)
                    for (const auto& line : run.lines())
                        if (line.text.find(kMarks[i].line) != std::string::npos) {
                            marks[i].push_back(run.writtenMs(line));
                            break;
                        }
            } else {
                Child run(bareRun, {});
                const auto loaded = run.waitForLine("loaded", 600000);
                const auto context = run.waitForLine("context", 600000);
                const auto warm = run.waitForLine("warm", 600000);
                if (!warm) {
                    std::fprintf(stderr, "bare_model_start failed:\n%s\n", run.output().c_str());
                    return false;
                }
                ms[kBare].push_back(*warm);
                bareLoaded.push_back(loaded.value_or(0));
                bareContext.push_back(context.value_or(0));
            }
        }
        char times[200];
        std::snprintf(times, sizeof times, "%s first; same work %.0f ms, own choices %.0f ms, bare llama.cpp %.0f ms",
                      names[runAt(round, 0)], ms[kSame].back(), ms[kOwn].back(), ms[kBare].back());
        noisyRounds.push_back(meter.report(round, times));
        noisy += noisyRounds.back() ? 1 : 0;
    }
    const double b = median(ms[kBare]);
    std::printf("start to warm  (load %s%s)\n", qPrintable(loadText()),
                noisy ? qPrintable(QStringLiteral("; %1 of %2 rounds noisy").arg(noisy).arg(o.rounds)) : "");
    std::printf("  (a) the same work on both sides: %s\n",
                sides("desktop", ms[kSame], "bare llama.cpp", ms[kBare], noisyRounds).c_str());
    std::printf("  (b) the program's own choices (huge pages for its key-value memory, fewer threads under load) "
                "against the same work: %s\n",
                sides("own choices", ms[kOwn], "same work", ms[kSame], noisyRounds).c_str());
    std::printf("  desktop (same work), ms from the spawn (medians):");
    for (std::size_t i = 0; i < std::size(kMarks); ++i)
        if (!marks[i].empty())
            std::printf("%s %s %.0f", i ? "," : "", kMarks[i].name, median(marks[i]));
    std::printf("\n");
    std::printf("  bare, ms from the spawn (medians): model loaded %.0f, context %.0f, warm %.0f\n", median(bareLoaded),
                median(bareContext), b);
    // Like with like: the context's creation on its own in both, and the warm-up encode after it.
    std::vector<double> bareContextSteps, bareWarmSteps;
    for (std::size_t i = 0; i < ms[kBare].size(); ++i) {
        bareContextSteps.push_back(bareContext[i] - bareLoaded[i]);
        bareWarmSteps.push_back(ms[kBare][i] - bareContext[i]);
    }
    if (!earlyContext.empty())
        std::printf("  steps (medians): model load: desktop %.0f ms (early load), bare %.0f ms from the spawn; context: "
                    "desktop %.0f ms, bare %.0f ms; warm-up encode: desktop %.0f ms after the service took the model, bare "
                    "%.0f ms\n",
                    median(earlyModel), median(bareLoaded), median(earlyContext), median(bareContextSteps),
                    median(oursWarmSteps), median(bareWarmSteps));
    if (!oursResident.empty() && !oursAnonymous.empty())
        std::printf("  the desktop once warm (medians): resident %.0f MiB, of it anonymous %.0f MiB\n", median(oursResident),
                    median(oursAnonymous));
    if (!warmLag.empty())
        std::printf("  the desktop's log line of the warm model arrived %.0f ms (median) after the program wrote it\n",
                    median(warmLag));
    if (fewerThreads)
        std::printf("  with its own choices the desktop's warm-up ran on fewer than %d threads (other work on these "
                    "CPUs) in %d of %d starts\n",
                    threads, fewerThreads, o.rounds);
    std::fflush(stdout);
    return !g_noFigure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--cpus"))
            o.cpus = value, ++i;
        else if (a == QLatin1String("--rounds"))
            o.rounds = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--parts"))
            o.parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts), ++i;
        else if (a == QLatin1String("--model"))
            o.model = value, ++i;
        else if (a == QLatin1String("--llama-completion"))
            o.llamaCompletion = value, ++i;
        else if (a == QLatin1String("--text"))
            o.text = value, ++i;
        else {
            std::fprintf(stderr, "side_by_side_bench: unknown argument %s\n", qPrintable(a));
            return 64;
        }
    }
    const std::vector<int> cpus = parseCpus(o.cpus);
    o.cpuList = cpus;
    if (cpus.empty()) {
        std::fprintf(stderr, "side_by_side_bench: --cpus needs a list such as 0-3\n");
        return 64;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "side_by_side_bench: cannot pin to CPUs %s\n", qPrintable(o.cpus));
        return 1;
    }
    const QString model = qb::bench::resolveModel(o.model);
    if (model.isEmpty() || !QFileInfo::exists(model)) {
        std::fprintf(stderr, "side_by_side_bench: no model %s\n", qPrintable(o.model));
        return 1;
    }
    const int threads = int(cpus.size());
    std::printf("=== side by side on CPUs %s (%d threads), %d rounds alternating, model %s (%.0f MB); load %s\n",
                qPrintable(o.cpus), threads, o.rounds, qPrintable(QFileInfo(model).fileName()),
                double(QFileInfo(model).size()) / 1e6, qPrintable(loadText()));
    std::fflush(stdout);
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    bool ok = true;
    if (o.parts.contains(QStringLiteral("complete"))) {
        if (o.llamaCompletion.isEmpty()) {
            std::fprintf(stderr, "side_by_side_bench: --llama-completion PATH is needed for the complete part\n");
            return 64;
        }
        ok = runComplete(o, model, threads) && ok;
    }
    if (o.parts.contains(QStringLiteral("start")))
        ok = runStart(o, model, threads) && ok;
    qb::test::DesktopSession::stopShared();
    return ok ? 0 : 1;
}
