/*
 * Registers a factory for each detail scene with the main storyboard, each returning a new
 * controller per instantiation. Before that it loads the detail resource bundle that holds the
 * area's images.
 */
#include "inspector/detail/DetailScenes.h"

#include "inspector/detail/DetailHeaderController.h"
#include "inspector/detail/DetailSplitController.h"
#include "inspector/detail/DetailViewController.h"
#include "platform/ui/Storyboard.h"

// Q_INIT_RESOURCE has to be used outside any namespace, hence this global helper.
static void initDetailResources()
{
    Q_INIT_RESOURCE(detail);
}

namespace tarvex {

void registerDetailScenes()
{
    initDetailResources();
    Storyboard &storyboard = Storyboard::main();
    storyboard.registerScene(QStringLiteral("DetailHeaderController"), [] { return new DetailHeaderController; });
    storyboard.registerScene(QStringLiteral("DetailViewController"), [] { return new DetailViewController; });
    storyboard.registerScene(QStringLiteral("DetailSplitController"), [] { return new DetailSplitController; });
}

} // namespace tarvex
