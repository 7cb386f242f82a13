#include "QuillBolt/host/DesktopEngine.h"

#include "Base/log/Logger.h"

namespace qb::app {

EngineFactory desktopEngineFactory(base::MainLoop&, base::NotificationCenter&)
{
    return [](const EngineCreation&) -> std::shared_ptr<EngineHandle> {
        base::Logger::warn(QStringLiteral("[LIFECYCLE] No engine is bound into this build; running without one"));
        return nullptr;
    };
}

} // namespace qb::app
