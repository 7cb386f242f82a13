#include "Platform/linux/QtOverlaySystemEvents.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <memory>

namespace qb::platform {

base::Subscription QtOverlaySystemEvents::observeScreenConfigurationChange(std::function<void()> handler)
{
    if (!qGuiApp)
        return {};
    // One context object carries every connection; deleting it disconnects them all.
    auto* context = new QObject;
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto watch = [context, shared](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, context, [shared] { (*shared)(); });
    };
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context, [shared, watch](QScreen* s) {
        watch(s);
        (*shared)();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context, [shared] { (*shared)(); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context, [shared] { (*shared)(); });
    return base::Subscription([context] { delete context; });
}

} // namespace qb::platform
