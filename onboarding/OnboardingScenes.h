#pragma once

#include "capture/Device.h"

namespace tarvex {

class NavigationStack;
class ViewController;

// Registers the wizard's pages in the storyboard "Main": "FrameworkSelectController",
// "FrameworkDragController" and "FrameworkPodsController".
void registerOnboardingScenes();

// The add-framework wizard: its first page, handed the device, in a 450 by 300 navigation stack
// presented as a sheet from the given controller. Answers the stack, or nullptr when nothing was shown
// (no controller to present from, or the pages are not registered).
NavigationStack *presentFrameworkWizard(ViewController *from, const DevicePtr &device);

} // namespace tarvex
