#include "AutoCompleteCore/overlay/AppPaddingStore.h"

#include <gtest/gtest.h>

using qb::core::AppPaddingStore;

namespace {
const std::optional<QString> kApp = QStringLiteral("Notes");
}

TEST(AppPaddingStoreCapture, JumpsWaitForConfirmationTwoSecondsLater)
{
    struct Step {
        double measured;
        double now;
        double answer;
    };
    // Each row is one capture in sequence on the same key.
    const Step steps[] = {
        {-3, 0, -3},     // the first value is taken whatever it is
        {-2, 0.05, -2},  // exactly 1 pt away: followed at once
        {-0.99, 0.1, -2}, // 1.01 pt away: pending
        {5, 0.2, -2},    // a different jump restarts the wait from 0.2
        {5.5, 1.0, -2},  // confirmed within the wait: unchanged, first-seen time kept
        {4.1, 2.1, -2},  // 1.9 s after first seen: still waiting
        {4.5, 2.2, 4.5}, // 2.0 s: adopted
        {20, 3.0, 4.5},  // a new jump waits
        {30, 4.0, 4.5},  // a third value restarts the wait at 4.0
        {30, 5.9, 4.5},
        {30, 6.0, 30},
        {45, 7.0, 30},   // pending jump ...
        {30.5, 7.1, 30.5}, // ... discarded by a value within 1 pt of the cache
        {45, 8.0, 30.5}, // so this waits afresh
        {45, 9.9, 30.5},
    };
    AppPaddingStore store;
    for (const Step& s : steps) {
        EXPECT_DOUBLE_EQ(store.capture(kApp, std::nullopt, s.measured, s.now), s.answer) << s.measured << " at " << s.now;
        EXPECT_EQ(store.cachedPadding(kApp, std::nullopt), s.answer);
    }
}

TEST(AppPaddingStoreCapture, FirstCaptureStoresValuesOutsideTheRescaleRange)
{
    AppPaddingStore store;
    EXPECT_EQ(store.capture(kApp, std::nullopt, 75, 0), 75);
    EXPECT_EQ(store.cachedPadding(kApp, std::nullopt), 75.0);
}

TEST(AppPaddingStoreRescale, ScalesOneApplicationAndDropsOutOfRange)
{
    const auto fieldA = AppPaddingStore::fieldKey(true, QStringLiteral("AXTextArea"), std::nullopt, QRectF(412, 0, 600, 20));
    const auto fieldB = AppPaddingStore::fieldKey(true, QStringLiteral("AXTextField"), std::nullopt, QRectF(0, 0, 100, 20));
    const std::optional<QString> browser = QStringLiteral("Browser");
    const std::optional<QString> other = QStringLiteral("Mail");

    AppPaddingStore store;
    store.capture(browser, fieldA, 10, 0);
    store.capture(browser, fieldB, 40, 0);
    store.capture(other, std::nullopt, 40, 0);
    store.capture(browser, fieldA, 30, 1); // pending 30 -> 45 after the zoom

    store.rescale(browser, 0);
    store.rescale(browser, -2);
    EXPECT_EQ(store.cachedPadding(browser, fieldA), 10.0);

    // The zero-width space and byte-order mark do not make a different application.
    store.rescale(QStringLiteral("Brow\u200Bser\uFEFF"), 1.5);
    EXPECT_EQ(store.cachedPadding(browser, fieldA), 15.0);
    EXPECT_EQ(store.cachedPadding(browser, fieldB), std::nullopt); // 60 is outside [0, 50)
    EXPECT_EQ(store.cachedPadding(other, std::nullopt), 40.0);
    // The pending value was scaled with its first-seen time kept: 45 confirmed 2 s after 1.
    EXPECT_EQ(store.capture(browser, fieldA, 45, 2.9), 15);
    EXPECT_EQ(store.capture(browser, fieldA, 45, 3.0), 45);

    store.capture(other, std::nullopt, 60, 0); // pending 60 stays out of range under factor 1
    store.rescale(other, 1);
    EXPECT_EQ(store.capture(other, std::nullopt, 60, 5), 40); // pending was dropped: waits afresh

    store.removeApp(browser);
    EXPECT_EQ(store.cachedPadding(browser, fieldA), std::nullopt);
    EXPECT_EQ(store.cachedPadding(other, std::nullopt), 40.0);
}
