#pragma once
// The engine's platform as the demo scene composes it, over the scene's simulated desktop, for the
// tests that run the host's real engine handle.
#include "tools/demo/EngineDemoScene.h"

namespace qb::app {

inline core::Engine::Platform simulatedPlatform(demo::EngineDemoScene& scene)
{
    core::Engine::Platform p;
    p.loop = &scene.loop;
    p.accessibility = &scene.desk.accessibility();
    p.eventTaps = &scene.desk.eventTaps();
    p.keys = &scene.desk.keySynthesis();
    p.pasteboard = &scene.desk.pasteboard();
    p.workspace = &scene.desk.workspace();
    p.files = &scene.desk.fileProbe();
    p.fonts = &scene.fonts;
    p.measurer = &scene.measurer;
    p.windowing = &scene.windowing;
    p.pipelineServices.languageRecognizer = std::make_shared<platform::FakeLanguageRecognizer>();
    p.pipelineServices.localeServices = std::make_shared<platform::FakeLocaleServices>();
    p.pipelineServices.userAccount = std::make_shared<platform::FakeUserAccount>();
    auto hardware = std::make_shared<platform::FakeHardwareInfo>();
    hardware->physicalCores = 1;
    p.pipelineServices.hardwareInfo = hardware;
    p.pipelineServices.spellChecker = std::make_shared<platform::FakeSpellChecker>();
    return p;
}

} // namespace qb::app
