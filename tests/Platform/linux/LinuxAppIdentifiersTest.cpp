// The Linux identifier tables are data: a broken file would silently empty a table.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

namespace {

TEST(LinuxAppIdentifiers, EveryTableIsAListOfDistinctIds)
{
    QFile file(QStringLiteral(QB_SOURCE_DIR "/AutoCompleteCore/accessibility/LinuxAppIdentifiers.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(json.is_object());
    int tables = 0;
    for (const auto& [name, ids] : json.items()) {
        if (name == "about")
            continue;
        ++tables;
        ASSERT_TRUE(ids.is_array()) << name;
        QSet<QString> seen;
        for (const auto& id : ids) {
            ASSERT_TRUE(id.is_string()) << name;
            const QString s = QString::fromStdString(id.get<std::string>());
            EXPECT_FALSE(s.trimmed().isEmpty()) << name;
            EXPECT_FALSE(seen.contains(s)) << name << " repeats " << s.toStdString();
            seen.insert(s);
        }
        EXPECT_FALSE(seen.isEmpty()) << name;
    }
    EXPECT_GE(tables, 8);
}

} // namespace
