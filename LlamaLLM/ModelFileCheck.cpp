#include "LlamaLLM/ModelFileCheck.h"

#include "LlamaLLM/LlamaServiceLog.h"
#include "LlamaLLM/ModelFileHeader.h"

#include "Base/io/FileIntegrity.h"
#include "Base/io/FileOps.h"
#include "Base/io/Json.h"
#include "Base/io/Paths.h"
#include "Base/io/Resources.h"
#include "Base/runtime/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

namespace qb::llm {

namespace {

namespace json = base::json;

constexpr int kLevelsUp = 4;
// What the helper's time limit grows by with the file's size: it reads the whole file.
constexpr std::int64_t kBytesPerExtraSecond = std::int64_t(64) << 20;
constexpr qsizetype kReasonChars = 240;
// The most of llama.cpp's error lines a refusal's reason keeps (their end: the last say why).
constexpr qsizetype kRefusalChars = 1200;

void log(const QString& line)
{
    LlamaServiceLog::write(QStringLiteral("[LOAD] ") + line);
}

// A file as the memory knows it. The path is canonical, so a symbolic link that now points
// elsewhere is a different file.
struct FileStamp {
    QString path;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{canonical, std::int64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec)};
}

// The memory file: {"files": [{"path": …, "size": …, "modifiedNs": …}, …]}, newest last. A file
// that is missing, unreadable or larger than kMaxMemoryBytes is an empty memory; of a longer list
// only the newest kRememberedFiles entries count.
QList<FileStamp> readMemory(const QString& memoryPath)
{
    QList<FileStamp> out;
    if (memoryPath.isEmpty())
        return out;
    const auto bytes = base::io::readFile(memoryPath, ModelFileCheck::kMaxMemoryBytes);
    if (!bytes)
        return out;
    const auto doc = json::parse(*bytes);
    if (!doc)
        return out;
    const auto files = json::getArray(*doc, "files");
    if (!files)
        return out;
    const std::size_t skip = files->size() > std::size_t(ModelFileCheck::kRememberedFiles)
        ? files->size() - std::size_t(ModelFileCheck::kRememberedFiles)
        : 0;
    for (auto it = files->begin() + std::ptrdiff_t(skip); it != files->end(); ++it) {
        const auto path = json::getString(*it, "path");
        const auto size = json::getInt(*it, "size");
        const auto modified = json::getInt(*it, "modifiedNs");
        if (path && size && modified)
            out.append(FileStamp{*path, *size, *modified});
    }
    return out;
}

void writeMemory(const QString& memoryPath, const QList<FileStamp>& stamps)
{
    json::Json files = json::Json::array();
    for (const FileStamp& s : stamps)
        files.push_back({{"path", s.path.toStdString()}, {"size", s.size}, {"modifiedNs", s.modifiedNs}});
    const json::Json doc = {{"files", files}};
    const auto folder = base::io::ensureDirectory(QFileInfo(memoryPath).absolutePath());
    const auto written = folder ? base::io::atomicWrite(memoryPath, json::write(doc), 0600) : folder;
    if (!written)
        log(QStringLiteral("Could not remember the verified model file: %1").arg(written.error().message));
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The helper's last non-empty line of standard error (the assertion or the exception text).
QString lastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(it->trimmed());
        if (!line.isEmpty())
            return line.left(kReasonChars);
    }
    return {};
}

} // namespace

ModelFileCheck::ModelFileCheck(ModelFileCheckOptions options, bool flashAttention)
    : m_options(std::move(options)), m_flashAttention(flashAttention)
{
}

QString ModelFileCheck::standardMemoryPath() { return base::io::cacheRoot() + QStringLiteral("/verified-models.json"); }

QString ModelFileCheck::locateHelper(const QString& configured)
{
    if (!configured.isEmpty())
        return isExecutableFile(configured) ? configured : QString();
    QString dir = base::programDirectory();
    if (dir.isEmpty())
        return {};
    if (const QString beside = QDir(dir).filePath(kModelCheckHelperName); isExecutableFile(beside))
        return beside;
    for (int level = 0; level <= kLevelsUp; ++level) {
        const QString candidate = QDir(dir).filePath(QStringLiteral("libexec/quillbolt/") + kModelCheckHelperName);
        if (isExecutableFile(candidate))
            return candidate;
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return {};
}

bool ModelFileCheck::passesWithoutCheck(const QString& path) const
{
    if (!m_options.enabled)
        return true;
    const std::optional<FileStamp> stamp = stampOf(path);
    return stamp && readMemory(m_options.verifiedFilesPath).contains(*stamp);
}

base::Expected<void, LlamaError> ModelFileCheck::vet(const QString& path)
{
    auto checked = check(path);
    if (!checked)
        return base::unexpected(std::move(checked.error().error));
    return {};
}

base::Expected<void, ModelFileRefusal> ModelFileCheck::check(const QString& path, const ModelCheckProgress& progress)
{
    if (!m_options.enabled)
        return {};
    const auto step = [&progress](ModelCheckStep s, double fraction = -1) {
        if (progress)
            progress(s, fraction);
    };
    const auto refuse = [](LlamaError error, QString reason) {
        return base::unexpected(ModelFileRefusal{std::move(error), std::move(reason)});
    };

    // The type and the header first: what is not a GGUF file is refused before a byte of it is
    // hashed, and a named pipe or a device is never opened.
    step(ModelCheckStep::header);
    const ModelFileInspection header = inspectModelFile(path);
    if (header.isNotAFile() || header.shape == ModelFileShape::notGguf
        || header.shape == ModelFileShape::unsupportedVersion) {
        log(QStringLiteral("Model file refused by its type or header: %1").arg(header.reason()));
        return refuse(LlamaError::modelLoadFailed(path, header.reason()), header.reason());
    }
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp)
        return {}; // llama.cpp's own open reports a missing or unreadable file
    if (readMemory(m_options.verifiedFilesPath).contains(*stamp)) {
        log(QStringLiteral("Model file verified: loaded before (same path, size and modification time)"));
        return {};
    }

    QElapsedTimer timer;
    timer.start();
    step(ModelCheckStep::digest, 0);
    const double size = double(std::max<std::int64_t>(stamp->size, 1));
    const auto digest = base::FileIntegrity::sha256Hex(stamp->path, [&](qint64 read) {
        step(ModelCheckStep::digest, std::min(1.0, double(read) / size));
    });
    if (!digest)
        return {}; // unreadable: the load reports it
    if (m_options.knownGoodDigests.contains(*digest)) {
        log(QStringLiteral("Model file verified: known digest %1 (%2 ms)").arg(digest->left(12)).arg(timer.elapsed()));
        return {};
    }

    const QString helper = locateHelper(m_options.helperPath);
    if (helper.isEmpty()) {
        const QString why = m_options.helperPath.isEmpty()
            ? QStringLiteral("the helper %1 was not found beside the program").arg(kModelCheckHelperName)
            : QStringLiteral("the helper %1 is not an executable file").arg(m_options.helperPath);
        return refuse(LlamaError::modelCheckUnavailable(path, why), why);
    }
    step(ModelCheckStep::helper);
    log(QStringLiteral("Checking model file in a helper process (digest %1 not yet verified)").arg(digest->left(12)));
    timer.restart();
    QStringList arguments;
    if (m_flashAttention)
        arguments << QStringLiteral("--flash-attention");
    arguments << stamp->path;
    const std::int64_t timeLimitMs = std::int64_t(m_options.timeLimitMs) + stamp->size / kBytesPerExtraSecond * 1000;
    const base::ChildProcessResult run = base::runChildProcess(helper, arguments, std::chrono::milliseconds(timeLimitMs),
                                                               {QStringLiteral("GGML_NO_BACKTRACE=1")});
    using Outcome = base::ChildProcessResult::Outcome;
    if (run.outcome == Outcome::exited && run.exitCode == kModelCheckUsable) {
        log(QStringLiteral("Model file check passed in %1 ms").arg(timer.elapsed()));
        return {};
    }
    if (run.outcome == Outcome::failedToStart)
        return refuse(LlamaError::modelCheckUnavailable(path, run.describe()), run.describe());
    if (run.outcome == Outcome::exited && run.exitCode == kModelCheckNotOpened) {
        // llama.cpp refused the file cleanly, as it would have here: its reasons are logged as
        // its own error lines are, and the failure is the ordinary one of an unreadable file.
        log(QStringLiteral("Model file check: llama.cpp could not open the file"));
        QStringList reasons;
        for (const QByteArray& line : run.errorOutput.split('\n'))
            if (const QString text = QString::fromUtf8(line.trimmed()); !text.isEmpty()) {
                LlamaServiceLog::write(QStringLiteral("[llama] ") + text);
                reasons.append(text);
            }
        const QString reason = reasons.isEmpty() ? QStringLiteral("llama.cpp could not open the file")
                                                 : reasons.join(u'\n').right(kRefusalChars);
        return refuse(LlamaError::modelLoadFailed(path), reason);
    }
    QString why = run.outcome == Outcome::timedOut
        ? QStringLiteral("no answer within %1 ms").arg(timeLimitMs)
        : run.describe();
    if (const QString line = lastLine(run.errorOutput); !line.isEmpty())
        why += QStringLiteral(": ") + line;
    return refuse(LlamaError::modelFileRejected(path, why), why);
}

void ModelFileCheck::rememberLoaded(const QString& path)
{
    if (m_options.enabled)
        remember(m_options.verifiedFilesPath, path);
}

void ModelFileCheck::remember(const QString& memoryPath, const QString& path)
{
    if (memoryPath.isEmpty())
        return;
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp)
        return;
    const QList<FileStamp> before = readMemory(memoryPath);
    if (!before.isEmpty() && before.last() == *stamp)
        return;
    QList<FileStamp> stamps;
    for (const FileStamp& s : before)
        if (s.path != stamp->path && QFileInfo::exists(s.path))
            stamps.append(s);
    stamps.append(*stamp);
    while (stamps.size() > kRememberedFiles)
        stamps.removeFirst();
    writeMemory(memoryPath, stamps);
}

void ModelFileCheck::forget(const QString& memoryPath, const QString& path)
{
    if (memoryPath.isEmpty())
        return;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QList<FileStamp> stamps = readMemory(memoryPath);
    if (stamps.removeIf([&](const FileStamp& s) { return s.path == canonical || s.path == path; }) > 0)
        writeMemory(memoryPath, stamps);
}

} // namespace qb::llm
