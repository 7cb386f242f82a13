#pragma once
// A writing-configuration store on a temporary folder, virtual time and an in-memory defaults
// domain, with its log lines and change notifications recorded.
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include "Base/io/FileOps.h"
#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace qb::app::testing {

class WritingConfigStoreFixture : public ::testing::Test {
protected:
    WritingConfigStoreFixture()
        : notifications(loop),
          settings(defaults, loginItems, QString(), ModelCatalogFiles{}),
          folder(dir.filePath("QuillBolt/WritingStyles")),
          subscription(notifications.observe(WritingConfigStore::writingConfigDidChangeName,
                                             [this](const base::Notification&) { ++posts; }))
    {
    }

    WritingConfigStore& make()
    {
        store.reset();
        store = std::make_unique<WritingConfigStore>(
            folder, WritingConfigStore::Services{
                        loop, notifications, defaults, settings,
                        [](const QString& language) -> std::optional<QString> { return "Writer(" + language + ")"; },
                        [this](const QString& line) {
                            std::lock_guard lock(logMutex);
                            logLines.append(line);
                        }});
        return *store;
    }

    QString file() const { return folder + "/writing-config.json"; }
    bool fileExists() const { return QFile::exists(file()); }
    // The document on disk after every write handed over so far has finished.
    std::optional<core::WritingConfigFile> onDisk()
    {
        if (store)
            store->writeQueue().drain();
        auto bytes = base::io::readFile(file());
        if (!bytes)
            return std::nullopt;
        auto decoded = core::WritingConfigCodec::decode(*bytes);
        if (!decoded)
            return std::nullopt;
        return *decoded;
    }
    void writeDocument(const QByteArray& bytes)
    {
        ASSERT_TRUE(base::io::ensureDirectory(folder));
        ASSERT_TRUE(base::io::atomicWrite(file(), bytes));
    }
    void writeDocument(const core::WritingConfigFile& doc) { writeDocument(core::WritingConfigCodec::encode(doc)); }
    int deliveredPosts()
    {
        loop.runUntilIdle();
        return posts;
    }
    QStringList log()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    static core::WritingStyle style(const QUuid& id, const QString& name,
                                    core::StyleOrigin origin = core::StyleOrigin::local, bool isDefault = false)
    {
        return core::WritingStyle(id, name, "🙂", "sky", "prompt", {}, {}, {}, {}, {}, {}, isDefault, 1, origin, 1);
    }

    QTemporaryDir dir;
    base::ManualMainLoop loop;
    base::NotificationCenter notifications;
    base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings;
    QString folder;
    int posts = 0;
    base::Subscription subscription;
    std::mutex logMutex;
    QStringList logLines;
    std::unique_ptr<WritingConfigStore> store;
};

} // namespace qb::app::testing
