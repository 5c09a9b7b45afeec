#pragma once

namespace tarvex {

// Registers every scene that the storyboards make by name (the window's areas and the wizard's pages)
// and loads their images. Call once at start-up, before the main window is made.
void registerScenes();

} // namespace tarvex
