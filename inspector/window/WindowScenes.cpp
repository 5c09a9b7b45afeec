/*
 * Registers, under its identifier in the main storyboard, the scene that builds a
 * DeviceViewController.
 */
#include "inspector/window/WindowScenes.h"

#include "inspector/devices/DeviceViewController.h"
#include "platform/ui/Storyboard.h"

namespace tarvex {

void registerWindowScenes()
{
    Storyboard::main().registerScene(QStringLiteral("DeviceViewController"), [] { return new DeviceViewController; });
}

} // namespace tarvex
