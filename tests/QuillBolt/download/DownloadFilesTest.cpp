#include "QuillBolt/download/DownloadFiles.h"

#include "DownloadTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qb::app;

namespace {

TEST(DownloadFileNameTest, OnlyAPlainLastComponentReachesTheFileSystem)
{
    const QString fallback = kFallbackDownloadFileName;
    const std::pair<const char*, QString> cases[] = {
        {"https://hub.example/o/r/resolve/abc/Qwen3-1.7B-Q8_0.gguf", "Qwen3-1.7B-Q8_0.gguf"},
        {"https://hub.example/o/r/model%20v2.gguf?download=true", "model v2.gguf"},
        {"https://hub.example/o/r/", fallback},
        {"https://hub.example", fallback},
        {"https://hub.example/o/.", fallback},
        {"https://hub.example/o/..", fallback},
        {"https://hub.example/o/%2E%2E", fallback},
        {"https://hub.example/o/..%2F..%2Fetc%2Fpasswd", fallback},
        {"https://hub.example/o/a%2Fb.gguf", fallback},
        {"https://hub.example/o/nul%00.gguf", fallback},
        {"https://hub.example/o/line%0Abreak.gguf", fallback},
        {"https://hub.example/o/.download-resume-data", fallback},
        {"https://hub.example/o/.hidden.gguf", fallback},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(downloadFileName(QUrl(QString::fromLatin1(url))), expected) << url;
    EXPECT_EQ(downloadFileName(QUrl("https://hub.example/" + QString(250, u'm'))), fallback);
    EXPECT_EQ(downloadFileName(QUrl("https://hub.example/" + QString(200, u'm'))), QString(200, u'm'));
}

TEST(ResumeRecordTest, ReadsBackWhatItWroteAndNothingElse)
{
    const ResumeRecord record{QUrl("https://hub.example/a/b.gguf"), 123456789012, "\"etag\"", "Tue, 01 Jul 2025 10:00:00 GMT"};
    EXPECT_EQ(ResumeRecord::decode(record.encode()), record);
    EXPECT_EQ(record.validator(), "\"etag\"");
    EXPECT_EQ((ResumeRecord{{}, 0, {}, "date"}.validator()), "date");
    for (const char* bad : {"", "opaque platform bytes", "{}", R"({"url":"https://h/x","bytes":-1,"etag":"","lastModified":""})",
                            R"({"url":"https://h/x","bytes":"5","etag":"","lastModified":""})",
                            R"({"url":"https://h/x","bytes":5,"etag":1,"lastModified":""})"})
        EXPECT_EQ(ResumeRecord::decode(bad), std::nullopt) << bad;
}

// Reading consumes both files; a record without its matching URL file is discarded.
TEST(ResumeFilesTest, ARecordIsOfferedOnceAndOnlyForItsURL)
{
    QTemporaryDir dir;
    PosixDownloadFileOps ops;
    ResumeFiles files(dir.path(), ops);
    const QUrl url("https://hub.example/a/model.gguf");
    const ResumeRecord record{url, 42, "\"v\"", {}};
    qb::test::CapturedLog log;

    files.save(record);
    EXPECT_EQ(files.take(url), record);
    EXPECT_EQ(files.take(url), std::nullopt);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(log.contains("no matching URL"));

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"another URL asked for", [] {}},
        {"URL file missing", [&] { QFile::remove(dir.filePath(kResumeURLFileName)); }},
        {"URL file names another URL", [&] {
             QFile f(dir.filePath(kResumeURLFileName));
             f.open(QIODevice::WriteOnly);
             f.write("https://hub.example/other.gguf");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.save(record);
        QFile part(dir.filePath("model.gguf.part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.close();
        c.damage();
        const QUrl asked = QString(c.name).startsWith("another") ? QUrl("https://hub.example/b.gguf") : url;
        EXPECT_EQ(files.take(asked), std::nullopt);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()); // staging bytes too
    }
    EXPECT_TRUE(log.contains("[DOWNLOAD] Resume data has no matching URL — discarding"));
}

} // namespace
