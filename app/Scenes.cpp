/*
 * Calls the scene registration of each area in turn: window, onboarding, requests, then detail.
 */
#include "app/Scenes.h"

#include "inspector/detail/DetailScenes.h"
#include "inspector/requests/RequestScenes.h"
#include "inspector/window/WindowScenes.h"
#include "onboarding/OnboardingScenes.h"

namespace tarvex {

void registerScenes()
{
    registerWindowScenes();
    registerOnboardingScenes();
    registerRequestScenes();
    registerDetailScenes();
}

} // namespace tarvex
