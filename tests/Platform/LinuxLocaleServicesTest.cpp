#include "Platform/linux/LinuxLocaleServices.h"

#include <gtest/gtest.h>

#include <QHash>

using qb::platform::LinuxLocaleServices;

namespace {

LinuxLocaleServices withEnvironment(QHash<QString, QString> env)
{
    return LinuxLocaleServices([env](const char* name) -> std::optional<QString> {
        const auto it = env.constFind(QString::fromLatin1(name));
        return it == env.constEnd() ? std::nullopt : std::optional<QString>(*it);
    });
}

TEST(LinuxLocaleServices, PreferredLanguagesAndRegionalSetting)
{
    const struct {
        const char* name;
        QHash<QString, QString> env;
        QStringList preferred;
        std::optional<QString> regional;
    } cases[] = {
        {"LANG only", {{"LANG", "en_GB.UTF-8"}}, {"en-GB"}, QStringLiteral("en_GB")},
        {"LANGUAGE list first, then the messages locale",
         {{"LANGUAGE", "de_AT:de::en"}, {"LANG", "en_US.UTF-8"}}, {"de-AT", "de", "en", "en-US"}, QStringLiteral("en_US")},
        {"LC_ALL overrides the rest",
         {{"LC_ALL", "fr_FR.UTF-8@euro"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, {"fr-FR"}, QStringLiteral("fr_FR")},
        {"LC_MESSAGES before LANG; LC_TIME for formats",
         {{"LC_MESSAGES", "pt_BR.utf8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LANG", "pt_BR.UTF-8"}}, {"pt-BR"},
         QStringLiteral("en_GB")},
        {"C and POSIX are no language", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "POSIX"}}, {}, std::nullopt},
        {"empty variables count as unset", {{"LC_ALL", ""}, {"LANG", "sv_SE.UTF-8"}}, {"sv-SE"}, QStringLiteral("sv_SE")},
        {"nothing set", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const LinuxLocaleServices services = withEnvironment(c.env);
        EXPECT_EQ(services.preferredLanguages(), c.preferred) << c.name;
        EXPECT_EQ(services.regionalLocale(), c.regional) << c.name;
    }
}

TEST(LinuxLocaleServices, EnglishNamesFromIcu)
{
    const LinuxLocaleServices services = withEnvironment({});
    EXPECT_EQ(services.englishLanguageName(QStringLiteral("de")), QStringLiteral("German"));
    EXPECT_EQ(services.englishLanguageName(QStringLiteral("pt")), QStringLiteral("Portuguese"));
    EXPECT_EQ(services.englishLanguageName(QStringLiteral("zh-Hant")), QStringLiteral("Chinese"));
    // Unknown codes have no name (never a made-up "Xx").
    EXPECT_EQ(services.englishLanguageName(QStringLiteral("xx")), std::nullopt);
    EXPECT_EQ(services.englishLanguageName(QStringLiteral("qq")), std::nullopt);
    EXPECT_EQ(services.englishLanguageName(QString()), std::nullopt);
    EXPECT_FALSE(services.currentLocaleIdentifier().isEmpty());
}

} // namespace
