/*
 * Lets the main storyboard create a fresh RequestViewController whenever that scene name is
 * requested.
 */
#include "inspector/RequestScenes.h"

#include "inspector/RequestViewController.h"
#include "platform/ui/Storyboard.h"

namespace tarvex {

void registerRequestScenes()
{
    Storyboard::main().registerScene(QStringLiteral("RequestViewController"), [] { return new RequestViewController; });
}

} // namespace tarvex
