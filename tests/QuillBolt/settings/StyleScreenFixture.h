#pragma once
// The writing screens' world: a writing-configuration store on a temporary folder, the settings
// store over an in-memory defaults domain, virtual time, a language resolver over fake locale
// services (system language en-GB) and an account whose full name tests set; the store holds only
// the built-in style. Counts the change notifications delivered.
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/fakes/FakeLanguageRecognizer.h"
#include "Platform/fakes/FakeLocaleServices.h"
#include "Platform/fakes/FakeUserAccount.h"
#include "QuillBolt/settings/StyleEditorModel.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace qb::app::testing {

class StyleScreenFixture : public ::testing::Test {
protected:
    StyleScreenFixture()
        : notifications(loop), settings(defaults, loginItems, QString(), ModelCatalogFiles{}),
          resolver(recognizer, locale),
          subscription(notifications.observe(WritingConfigStore::writingConfigDidChangeName,
                                             [this](const base::Notification&) { ++posts; }))
    {
        locale.preferred = {QStringLiteral("en-GB")};
        account.fullName = QStringLiteral("Ana Lima");
        store = std::make_unique<WritingConfigStore>(
            dir.filePath(QStringLiteral("WritingStyles")),
            WritingConfigStore::Services{loop, notifications, defaults, settings,
                                         [](const QString&) -> std::optional<QString> { return std::nullopt; },
                                         [](const QString&) {}});
        // A first configuration brings example styles; the tests start from the built-in one alone.
        for (const auto& style : QList<core::WritingStyle>(store->styles()))
            if (!style.isDefault)
                store->deleteStyle(style.id());
    }

    StyleScreenServices services() { return {*store, settings, notifications, resolver, account}; }

    // Notifications delivered so far (runs the posted deliveries first).
    int delivered()
    {
        loop.runUntilIdle();
        return posts;
    }

    // A local style with `prompt`, saved into the store.
    core::WritingStyle addStyle(const QString& name, std::int64_t sortIndex, const QString& colorID = QStringLiteral("sky"),
                                core::StyleOrigin origin = core::StyleOrigin::local, const QString& prompt = QString())
    {
        core::WritingStyle style(QUuid::createUuid(), name, QStringLiteral("🙂"), colorID, prompt, {}, {}, {}, {}, {},
                                 {}, false, sortIndex, origin, 1);
        store->saveStyle(style);
        return style;
    }

    core::WritingStyle builtIn() const
    {
        for (const auto& s : store->styles())
            if (s.id() == core::WritingStyle::defaultStyleID())
                return s;
        ADD_FAILURE() << "the store has no built-in style";
        return core::WritingStyle::makeDefault(QString(), {});
    }

    std::optional<core::WritingStyle> stored(const QUuid& id) const
    {
        for (const auto& s : store->styles())
            if (s.id() == id)
                return s;
        return std::nullopt;
    }

    QTemporaryDir dir;
    base::ManualMainLoop loop;
    base::NotificationCenter notifications;
    base::UserDefaults defaults;
    FakeLoginItemService loginItems;
    SettingsManager settings;
    platform::FakeLanguageRecognizer recognizer;
    platform::FakeLocaleServices locale;
    llm::LanguageResolver resolver;
    platform::FakeUserAccount account;
    int posts = 0;
    base::Subscription subscription;
    std::unique_ptr<WritingConfigStore> store;
};

} // namespace qb::app::testing
