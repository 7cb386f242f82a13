#include "Base/io/Uuid.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace qb::base::io;

TEST(Uuid, TextIsUpperCaseHyphenatedAndRoundTrips)
{
    const QString text = newUuidText();
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(uuidText(parseUuid(text)), text);
    EXPECT_EQ(parseUuid(text.toLower()), parseUuid(text));
    EXPECT_NE(newUuidText(), text);
}

TEST(Uuid, ParseRejectsOtherForms)
{
    const char* bad[] = {
        "",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
        "E621E1F8xC36C-495A-93FC-0C247A3E6E5F",
    };
    for (const char* text : bad)
        EXPECT_TRUE(parseUuid(QString::fromLatin1(text)).isNull()) << text;
    EXPECT_EQ(uuidText(parseUuid(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"))),
              QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}
