// The user-defaults store loading any file: it never crashes, and what it keeps can be read
// through every typed read.
#include "Base/defaults/UserDefaults.h"
#include "Base/log/Logger.h"
#include "fuzz/FuzzInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using qb::base::UserDefaults;

namespace {

void discardLog(const QByteArray&) {}

// The file the store reads, in a folder removed when the fuzzer exits.
const QString& filePath()
{
    static QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/defaults.json");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qb::base::Logger::setSinkForTesting(&discardLog);
    const QString& path = filePath();
    QFile::remove(path + QStringLiteral(".bak"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qb::fuzz::broken("cannot write the fuzz file");
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    UserDefaults defaults(path);
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("")}) {
        (void)defaults.boolValue(key);
        (void)defaults.integerValue(key);
        (void)defaults.doubleValue(key);
        (void)defaults.stringValue(key);
        (void)defaults.stringListValue(key);
    }
    qb::fuzz::require(QFile::exists(path) != QFile::exists(path + QStringLiteral(".bak")),
                      "a file is either kept or set aside");
    return 0;
}
