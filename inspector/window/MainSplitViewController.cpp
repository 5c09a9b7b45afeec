/*
 * Builds the main window's horizontal split view from two storyboard scenes, the request list and
 * the detail area, each added as a child view controller whose view becomes one pane. A scene the
 * storyboard cannot give is logged and replaced by an empty widget, so the splitter still gets two
 * panes in the same order. The splitter is sized and given an autosave name here; WindowController
 * restores the saved divider positions after the view is loaded.
 */
#include "inspector/window/MainSplitViewController.h"

#include "platform/Log.h"
#include "platform/ui/SplitViewAutosave.h"
#include "platform/ui/Storyboard.h"

#include <QLabel>
#include <QSplitter>

namespace tarvex {

MainSplitViewController::MainSplitViewController(QObject *parent)
    : ViewController(parent)
{ }

QSplitter *MainSplitViewController::splitView()
{
    // Null when the loaded view is not a QSplitter.
    return qobject_cast<QSplitter *>(view());
}

QWidget *MainSplitViewController::loadView()
{
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("MainSplitView"));
    // Together with each pane's minimum width, dragging the divider can shrink a pane only down to
    // that width, never to nothing.
    splitter->setChildrenCollapsible(false);

    auto addPane = [this, splitter](const QString &identifier, int minimumWidth) {
        QWidget *pane = nullptr;
        if (ViewController *controller = Storyboard::main().instantiate<ViewController>(identifier)) {
            addChildViewController(controller);
            pane = controller->view();
        } else {
            // A build without the scene is broken, but not beyond use: the pane stays empty, the rest
            // of the window works, and the log says why.
            Log::system(QStringLiteral("The storyboard \"Main\" gives no view controller for the scene \"%1\": its "
                                       "pane stays empty")
                            .arg(identifier));
            pane = new QWidget;
        }
        // The fallback widget gets the scene's name too, so either pane can be found by the same
        // object name.
        pane->setObjectName(identifier);
        pane->setMinimumWidth(minimumWidth);
        splitter->addWidget(pane);
    };
    addPane(QStringLiteral("RequestViewController"), 280);
    addPane(QStringLiteral("DetailSplitController"), 320);
    // Extra width from resizing the window goes to the detail pane; the list keeps its size.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // 420 + 680 = 1100, the window's default width; autosaved positions restored later replace
    // these.
    splitter->setSizes({420, 680});
    SplitViewAutosave::setAutosaveName(splitter, splitter->objectName());
    return splitter;
}

} // namespace tarvex
