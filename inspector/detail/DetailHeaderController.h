#pragma once

#include "capture/Records.h"
#include "platform/ui/ViewController.h"

#include <memory>

namespace Ui {
class DetailHeaderController;
}

namespace tarvex {

// The bar above the detail panes: the selected request's method and full URL, or the two texts of a
// received push notification.
class DetailHeaderController : public ViewController
{
    Q_OBJECT

public:
    explicit DetailHeaderController(QObject *parent = nullptr);
    ~DetailHeaderController() override;

    void setRequest(const RequestPtr &request);

    void updateHeader();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPalette();

    std::unique_ptr<Ui::DetailHeaderController> m_ui;
    RequestPtr m_request;
};

} // namespace tarvex
