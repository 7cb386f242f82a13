#include "QuillBolt/download/DownloadFiles.h"

#include "Base/io/Json.h"
#include "Base/log/Logger.h"

#include <QDir>

namespace qb::app {

namespace json = base::json;

namespace {

constexpr qsizetype kMaxNameBytes = 255; // NAME_MAX of the common Linux file systems

bool usableName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'.'))
        return false;
    for (const QChar c : name)
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return (name + kStagingSuffix + QStringLiteral("99")).toUtf8().size() <= kMaxNameBytes;
}

} // namespace

QString downloadFileName(const QUrl& url)
{
    // Split before decoding: an encoded "/" belongs to the component (and disqualifies it).
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(u'/') + 1).toLatin1());
    return usableName(name) ? name : kFallbackDownloadFileName;
}

QString stagingFileName(const QString& fileName) { return fileName + kStagingSuffix; }
QString checkFileName(const QString& fileName) { return fileName + kCheckSuffix; }

QByteArray ResumeRecord::encode() const
{
    json::Json object = json::Json::object();
    object["url"] = json::toJson(url.toString(QUrl::FullyEncoded));
    object["bytes"] = bytes;
    object["etag"] = json::toJson(etag);
    object["lastModified"] = json::toJson(lastModified);
    return json::write(object, {.pretty = false});
}

std::optional<ResumeRecord> ResumeRecord::decode(const QByteArray& data)
{
    const auto parsed = json::parse(data);
    if (!parsed)
        return std::nullopt;
    const auto url = json::getString(*parsed, "url");
    const auto bytes = json::getInt(*parsed, "bytes");
    const auto etag = json::getString(*parsed, "etag");
    const auto lastModified = json::getString(*parsed, "lastModified");
    if (!url || !bytes || !etag || !lastModified || *bytes < 0)
        return std::nullopt;
    const QUrl parsedURL(*url, QUrl::StrictMode);
    if (!parsedURL.isValid())
        return std::nullopt;
    return ResumeRecord{parsedURL, *bytes, *etag, *lastModified};
}

ResumeFiles::ResumeFiles(QString modelsFolder, DownloadFileOps& files)
    : m_folder(std::move(modelsFolder)), m_files(files)
{
}

QString ResumeFiles::path(const QString& name) const { return QDir(m_folder).filePath(name); }

std::optional<ResumeRecord> ResumeFiles::take(const QUrl& url)
{
    if (!m_files.exists(path(kResumeDataFileName)))
        return std::nullopt;
    const auto data = m_files.readFile(path(kResumeDataFileName));
    const auto record = data ? ResumeRecord::decode(*data) : std::nullopt;
    const auto urlText = m_files.readFile(path(kResumeURLFileName));
    const QString wanted = url.toString(QUrl::FullyEncoded);
    clear();
    if (!urlText || QString::fromUtf8(*urlText) != wanted || !record || record->url != url) {
        base::Logger::info(QStringLiteral("[DOWNLOAD] Resume data has no matching URL — discarding"));
        // The bytes the record vouched for are of no use without it.
        if (record)
            m_files.remove(path(stagingFileName(downloadFileName(record->url))));
        return std::nullopt;
    }
    return record;
}

void ResumeFiles::save(const ResumeRecord& record)
{
    if (!m_files.ensureDirectory(m_folder))
        return;
    (void)m_files.writeFile(path(kResumeDataFileName), record.encode());
    (void)m_files.writeFile(path(kResumeURLFileName), record.url.toString(QUrl::FullyEncoded).toUtf8());
}

void ResumeFiles::clear()
{
    m_files.remove(path(kResumeDataFileName));
    m_files.remove(path(kResumeURLFileName));
}

} // namespace qb::app
