#pragma once

namespace tarvex {

// Registers the window's scenes ("DeviceViewController") with the storyboard "Main" and loads the
// window's image assets. Call once at start-up, before the main window is made.
void registerWindowScenes();

} // namespace tarvex
