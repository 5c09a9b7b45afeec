#pragma once

namespace tarvex {

// Registers "DetailSplitController", "DetailHeaderController" and "DetailViewController" with the
// storyboard "Main", and the detail area's images.
void registerDetailScenes();

} // namespace tarvex
