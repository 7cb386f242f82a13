// The program's own windows take the focus from the user's field: the engine composed as the
// program composes it (only the completion source answering with the test's text), a suggestion
// on screen over mousepad's document, then the program's settings window opened and given the
// focus. What was drawn over the document goes, as the X server shows it, and the document's
// field is no longer watched.
#include "EngineOnDesktop.h"
#include "AutoCompleteCore/overlay/BubbleOverlayWindow.h"
#include "AutoCompleteCore/overlay/OverlayWindow.h"
#include "QuillBolt/settings/SettingsWindow.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qb::app {
namespace {

using test::kWait;
using test::realapps::RealApp;
using test::realapps::Target;
namespace realapps = test::realapps;

class OwnWindowFocusDesktop : public test::EngineOnDesktop {
protected:
    OwnWindowFocusDesktop() { offer->offered = QStringLiteral(" brown fox"); }

    // Whether the ghost's or the bubble's window is viewable on the X server.
    bool overlayOnScreen() const
    {
        const auto viewable = [](const QWidget* w) { return w && !realapps::mappedFrame(w->winId()).isEmpty(); };
        const core::OverlayWindow* ghost = engine().inlineOverlay().overlayWindow();
        const auto* bubble = engine().bubbleOverlay().window();
        return (ghost && ghost->isPanelVisible() && viewable(ghost)) || (bubble && bubble->isPanelVisible() && viewable(bubble));
    }
};

TEST_F(OwnWindowFocusDesktop, TheSuggestionGoesWhenTheProgramsSettingsWindowTakesTheFocus)
{
    if (ranElsewhere)
        return;
    const RealApp mousepad{"mousepad", "/usr/bin/mousepad", Target::document, 60};
    ASSERT_NO_FATAL_FAILURE(launch(mousepad));
    ASSERT_NO_FATAL_FAILURE(compose());
    ASSERT_NO_FATAL_FAILURE(typeUntilShown(mousepad, QStringLiteral("Hello there")));
    ASSERT_TRUE(s().waitFor([&] { return overlayOnScreen(); }, kWait)) << "the suggestion is not on screen";

    SettingsWindow settings;
    settings.show();
    settings.raise();
    settings.activateWindow();
    ASSERT_TRUE(s().waitFor([&] { return realapps::inputFocusIn(int(::getpid())); }, kWait))
        << "the settings window never had the keyboard";
    EXPECT_TRUE(s().waitFor([&] { return !overlayOnScreen(); }, kWait))
        << "the suggestion stays over mousepad's document while the settings window has the focus";
    // And the document's field is let go: a field still watched (its toolkit goes on calling it
    // focused inside a window that is not active) brings a suggestion back over it.
    EXPECT_TRUE(s().waitFor([&] { return !ax().hasCurrentTextField(); }, kWait))
        << "mousepad's document is still watched while the settings window has the focus";
    EXPECT_FALSE(overlayOnScreen()) << "a suggestion is drawn over mousepad's document while the settings window has the focus";
}

} // namespace
} // namespace qb::app
