#include "Platform/linux/AtspiFontContext.h"

#include "Platform/linux/AtspiCore.h"
#include "Platform/linux/DisplayResolution.h"

namespace qb::platform::atspi {

FontSizeContext fontSizeContextOf(AtspiAccessible* obj)
{
    FontSizeContext context;
    if (AtspiAccessible* app = atspi_accessible_get_application(obj, nullptr)) {
        context.toolkitName = utf8(atspi_accessible_get_toolkit_name(app, nullptr));
        context.toolkitVersion = utf8(atspi_accessible_get_toolkit_version(app, nullptr));
        g_object_unref(app);
    }
    const DisplayResolution resolution = DisplayResolution::ofDefaultDisplay();
    context.forcedDpi = resolution.xftDpi;
    context.screenDpi = resolution.physicalDpi;
    context.toolkitDefault = toolkitDefaultFont(context.toolkitName);
    return context;
}

} // namespace qb::platform::atspi
