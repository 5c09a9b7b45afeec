#pragma once

namespace tarvex {

// Registers the request list's scene "RequestViewController" with the storyboard "Main".
void registerRequestScenes();

} // namespace tarvex
