#pragma once

#include "capture/Records.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"

class QSplitter;

namespace tarvex {

class DetailHeaderController;
class DetailViewController;

// The detail area: the header, the request pane and the response pane, stacked in a split view
// (autosave name "DetailSplitView"). Follows the request list's selection and adopts a response that
// arrives later for the request on show; pushes a record into its panes only when it differs from the
// one they hold. Its children are named: "detailHeaderController", "requestDetailController" and
// "responseDetailController".
class DetailSplitController : public ViewController
{
    Q_OBJECT

public:
    static const QString autosaveName;

    explicit DetailSplitController(QObject *parent = nullptr);
    ~DetailSplitController() override;

    DevicePtr device() const { return m_device; }
    void setDevice(const DevicePtr &device) { m_device = device; }
    RequestPtr request() const { return m_request; }
    void setRequest(const RequestPtr &request);
    ResponsePtr response() const { return m_response; }
    void setResponse(const ResponsePtr &response);

    // Null only when the storyboard lacks the pane's scene.
    DetailHeaderController *detailHeaderController() const { return m_detailHeaderController; }
    DetailViewController *requestDetailController() const { return m_requestDetailController; }
    DetailViewController *responseDetailController() const { return m_responseDetailController; }

    void handleRequestSelection(const Notification &notification);
    void handleNewResponse(const Notification &notification);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    QSplitter *splitView() const;

    DevicePtr m_device;
    RequestPtr m_request;
    ResponsePtr m_response;
    DetailHeaderController *m_detailHeaderController = nullptr;
    DetailViewController *m_requestDetailController = nullptr;
    DetailViewController *m_responseDetailController = nullptr;
    ObserverToken m_requestObserver;
    ObserverToken m_responseObserver;
};

} // namespace tarvex
