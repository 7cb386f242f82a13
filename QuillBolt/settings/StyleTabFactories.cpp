#include "QuillBolt/settings/StyleTabFactories.h"

#include "Base/runtime/MainLoop.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/settings/OverlayAppearanceTab.h"
#include "QuillBolt/settings/WritingTab.h"

namespace qb::app {

void addStyleTabFactories(std::map<SettingsTab, SettingsTabFactory>& factories, StyleTabServices s)
{
    factories[SettingsTab::writing] = [s] {
        auto open = s.openSettingsTab;
        base::MainLoop* loop = &s.loop;
        AppState* state = &s.state;
        WritingTab::Services services{s.styles, s.loop,
                                      [loop, state, open](const QString& bundleID) {
                                          state->setPendingAppSelection(bundleID);
                                          loop->post([open] {
                                              if (open)
                                                  open(SettingsTab::apps);
                                          });
                                      },
                                      {}, {}};
        return new WritingTab(std::move(services));
    };
    factories[SettingsTab::display] = [s] { return new OverlayAppearanceTab(s.styles.settings); };
}

} // namespace qb::app
