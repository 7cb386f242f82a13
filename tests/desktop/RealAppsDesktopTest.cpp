// The engine as the program composes it (engineFactoryOver the Linux desktop the program's factory
// chooses, the bundled model, the program's learning service) on the private desktop, in a case the
// real-applications table (RealAppsTableTest.cpp) does not reach: a field that had the focus before
// the engine started.
#include "EngineOnDesktop.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using test::kWait;

// The program's composition, model and learning service; the model answers every request.
class EngineOnDesktop : public test::EngineOnDesktop {
protected:
    EngineOnDesktop() { ownProcessSeconds = test::kModelWait * 3; }
    void compose() { test::EngineOnDesktop::compose({.learning = true, .offering = false}); }
};

// GTK 4 reports no "showing" state below its windows. A field focused before the engine started
// (no focus event to go by) is found by searching the application's tree all the same.
TEST_F(EngineOnDesktop, AGtk4FieldFocusedBeforeTheEngineStartsIsWatched)
{
    if (ranElsewhere)
        return;
    test::FieldsApp& gtk4 = s().gtk4App();
    ASSERT_TRUE(gtk4.setText(QStringLiteral("single"), QStringLiteral("Once upon a time")));
    ASSERT_TRUE(gtk4.focus(QStringLiteral("single")));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_TRUE(s().waitFor([&] {
        auto* service = engine().accessibilityService();
        return service && service->observedPid() == gtk4.pid() && service->hasCurrentTextField();
    }, kWait)) << "the engine never found the focused GTK 4 field";
    // A read may fail while the application is busy (one that ran out holds the application back
    // for a moment): wait for one that answers.
    std::optional<core::TextFieldInfo> info;
    ASSERT_TRUE(s().waitFor([&] {
        info = ax().currentTextFieldInfo();
        return info && info->textContent;
    }, kWait)) << "the watched field was never read";
    EXPECT_EQ(*info->textContent, QStringLiteral("Once upon a time"));
}

} // namespace
} // namespace qb::app
