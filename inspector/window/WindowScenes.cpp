#include "inspector/window/WindowScenes.h"

#include "inspector/devices/DeviceViewController.h"
#include "platform/ui/Storyboard.h"

#include <QtGlobal>

static void initWindowImages()
{
    Q_INIT_RESOURCE(window);
}

namespace tarvex {

void registerWindowScenes()
{
    initWindowImages();
    Storyboard::main().registerScene(QStringLiteral("DeviceViewController"), [] { return new DeviceViewController; });
}

} // namespace tarvex
