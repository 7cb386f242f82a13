// The Linux identifier tables are data: a broken file would silently empty a table.
#include "Base/io/Resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <nlohmann/json.hpp>

namespace {

TEST(LinuxAppIdentifiers, EveryTableIsAListOfDistinctIds)
{
    // The copy the program reads, among its resources.
    const auto path = qb::base::findResource(QStringLiteral("accessibility/LinuxAppIdentifiers.json"));
    ASSERT_TRUE(path) << "the identifiers file is not among the program's resources";
    QFile file(*path);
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
