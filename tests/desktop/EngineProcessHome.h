#pragma once
// What the desktop tests that compose the engine share: the engine's backend holds the process's
// one AT-SPI2 connection, and the engine's settings and stores live in a home of the test's own.
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace qb::test {

// Where this process's desktop already holds the AT-SPI2 connection (other desktop tests ran
// first), runs the current test in a process of its own, as ctest runs each test anyway, and
// reports its outcome here. True when it did: the caller has nothing more to do.
inline bool ranInOwnProcess(double timeoutSeconds)
{
    if (DesktopSession::leaveAccessibilityToCodeUnderTest())
        return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + name});
    EXPECT_TRUE(child.waitForFinished(int(timeoutSeconds * 1000))) << "the test's own process did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << name.toStdString() << " failed in its own process";
    return true;
}

// Points the given environment variables (the XDG folders, HOME) at folders of their own in a
// temporary folder while it lives, so nothing of the user's is read or written; puts them back
// when it goes.
class TemporaryHome {
public:
    explicit TemporaryHome(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            m_saved.emplace_back(name, qgetenv(name));
            const QString dir = m_dir.filePath(QLatin1String(name));
            QDir().mkpath(dir);
            qputenv(name, dir.toLocal8Bit());
        }
    }
    ~TemporaryHome()
    {
        for (const auto& [name, value] : m_saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace qb::test
