#pragma once

#include "platform/ui/ViewController.h"

class QSplitter;

namespace tarvex {

// The main window's content: the request list on the left, the detail area on the right, in a
// horizontal split view named "MainSplitView" (the autosave name of its divider positions).
class MainSplitViewController : public ViewController
{
    Q_OBJECT

public:
    explicit MainSplitViewController(QObject *parent = nullptr);

    QSplitter *splitView();

protected:
    QWidget *loadView() override;
};

} // namespace tarvex
