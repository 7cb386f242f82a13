#include "Base/io/Paths.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace qb::base::io;

TEST(Paths, XdgVariablesOnlyWhenAbsolute)
{
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");

    qputenv("XDG_DATA_HOME", "/srv/data/");
    qputenv("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(dataRoot(), QStringLiteral("/srv/data/QuillBolt"));
    EXPECT_EQ(configRoot(), QStringLiteral("/srv/config/QuillBolt"));

    qputenv("XDG_DATA_HOME", "relative/data");
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(dataRoot(), QDir::homePath() + QStringLiteral("/.local/share/QuillBolt"));
    EXPECT_EQ(configRoot(), QDir::homePath() + QStringLiteral("/.config/QuillBolt"));

    hadData ? qputenv("XDG_DATA_HOME", savedData) : qunsetenv("XDG_DATA_HOME");
    hadConfig ? qputenv("XDG_CONFIG_HOME", savedConfig) : qunsetenv("XDG_CONFIG_HOME");
}
