/*
 * Registers a factory that makes a new RequestViewController for the main storyboard's scene.
 */
#include "inspector/requests/RequestScenes.h"

#include "inspector/requests/RequestViewController.h"
#include "platform/ui/Storyboard.h"

namespace tarvex {

void registerRequestScenes()
{
    Storyboard::main().registerScene(QStringLiteral("RequestViewController"), [] { return new RequestViewController; });
}

} // namespace tarvex
