#pragma once
// The downloader's files in the models folder: the name a download is stored under, the staging
// file it is written to and verified in, and the two resume files.
//
// Resume data is this program's own record, written when a transfer stops early (cancel, a
// transport error, a failed write): the URL, the bytes kept in the staging file and the validator
// the server gave for them (a strong ETag, else Last-Modified). A later begin of the same URL asks
// for the rest with "Range" and "If-Range", so a file that changed on the server is sent whole.
// ".download-resume-data" holds the record as JSON, ".download-resume-url" the URL's text alone;
// reading consumes both, so a record is offered once.
#include "QuillBolt/download/DownloadFileOps.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace qb::app {

inline const QString kResumeDataFileName = QStringLiteral(".download-resume-data");
inline const QString kResumeURLFileName = QStringLiteral(".download-resume-url");
inline const QString kFallbackDownloadFileName = QStringLiteral("downloaded-model.gguf");
inline const QString kStagingSuffix = QStringLiteral(".part");
inline const QString kCheckSuffix = QStringLiteral(".check");

// The last path component of the URL, decoded, as a file name in the models folder; the fallback
// name when it could escape or clobber the folder's files: empty, starting with "." (".", "..",
// the resume files, hidden files), holding "/", NUL or another control character, or too long
// for a file name once the staging suffix is added.
QString downloadFileName(const QUrl& url);
// "<name>.part": never a ".gguf" name, so model discovery never picks up an unverified file.
QString stagingFileName(const QString& fileName);
// "<name>.check": a finished staging file is moved here to be verified, so a new transfer of the
// same name can fill "<name>.part" meanwhile.
QString checkFileName(const QString& fileName);

struct ResumeRecord {
    QUrl url;
    qint64 bytes = 0;       // bytes of the staging file the validator vouches for
    QString etag;           // strong ETag, quotes included; empty when the server gave none
    QString lastModified;   // Last-Modified text; used when there is no strong ETag

    // The If-Range value: the ETag when present, else Last-Modified; empty when neither.
    QString validator() const { return etag.isEmpty() ? lastModified : etag; }
    QByteArray encode() const;
    // None for anything this program did not write (not JSON, missing or mistyped members,
    // a negative byte count).
    static std::optional<ResumeRecord> decode(const QByteArray& data);
    bool operator==(const ResumeRecord&) const = default;
};

// The two resume files of one models folder. Every operation ignores file errors. Main thread.
class ResumeFiles {
public:
    ResumeFiles(QString modelsFolder, DownloadFileOps& files);

    // The record for `url`, consuming both files. A record whose URL file is missing, unreadable
    // or names another URL is discarded with an info line, together with its staging file.
    std::optional<ResumeRecord> take(const QUrl& url);
    void save(const ResumeRecord& record);
    void clear();

private:
    QString path(const QString& name) const;

    QString m_folder;
    DownloadFileOps& m_files;
};

} // namespace qb::app
