/*
 * Builds the detail area from three child controllers taken from the main storyboard. The
 * constructor creates the children, loadView stacks their views in a vertical splitter, and
 * viewDidLoad restores the saved divider positions and subscribes to selection and new-response
 * notifications. Those handlers funnel into setRequest and setResponse, which are where records
 * get pushed down to the header and the two panes.
 */
#include "inspector/detail/DetailSplitController.h"

#include "inspector/requests/RequestViewController.h"

#include "capture/Constants.h"
#include "capture/Data.h"
#include "inspector/detail/DetailHeaderController.h"
#include "inspector/detail/DetailViewController.h"
#include "platform/Log.h"
#include "platform/ui/SplitViewAutosave.h"
#include "platform/ui/Storyboard.h"

#include <QFile>
#include <QIcon>
#include <QSplitter>

namespace tarvex {

namespace {

// An image asset as a scalable image; none when the asset is missing.
QIcon imageAsset(const QString &name)
{
    // Checking the file first gives an empty icon for a missing asset.
    const QString path = QStringLiteral(":/images/") + name;
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

// A build without one of the panes' scenes is broken, but not beyond use: that pane stays empty,
// the rest of the window works, and the log says why.
template <typename T> T *instantiateChild(const QString &identifier, const QString &name, QObject *parent)
{
    T *controller = Storyboard::main().instantiate<T>(identifier);
    if (!controller) {
        Log::system(QStringLiteral("The storyboard \"Main\" gives no %1 for the scene \"%2\": its pane stays empty")
                        .arg(QString::fromLatin1(T::staticMetaObject.className()), identifier));
        return nullptr;
    }
    // Parenting the child to the split controller lets Qt delete it with its parent; the object
    // name lets it be found by name.
    controller->setParent(parent);
    controller->setObjectName(name);
    return controller;
}

} // namespace

const QString DetailSplitController::autosaveName = QStringLiteral("DetailSplitView");

DetailSplitController::DetailSplitController(QObject *parent)
    : ViewController(parent)
{
    m_detailHeaderController = instantiateChild<DetailHeaderController>(
        QStringLiteral("DetailHeaderController"), QStringLiteral("detailHeaderController"), this);
    // Both panes come from the same scene and differ only in object name, placeholder image and
    // message.
    m_requestDetailController = instantiateChild<DetailViewController>(
        QStringLiteral("DetailViewController"), QStringLiteral("requestDetailController"), this);
    if (m_requestDetailController) {
        m_requestDetailController->setPlaceholderImage(imageAsset(QStringLiteral("cloud_upload")));
        m_requestDetailController->setPlaceholderMessage(QStringLiteral("No request parameters"));
    }
    m_responseDetailController = instantiateChild<DetailViewController>(
        QStringLiteral("DetailViewController"), QStringLiteral("responseDetailController"), this);
    if (m_responseDetailController) {
        m_responseDetailController->setPlaceholderImage(imageAsset(QStringLiteral("cloud_download")));
        m_responseDetailController->setPlaceholderMessage(QStringLiteral("No response parameters"));
    }
}

DetailSplitController::~DetailSplitController()
{
    // The observer blocks capture this, so they are removed before the controller goes away.
    m_requestObserver.remove();
    m_responseObserver.remove();
}

QSplitter *DetailSplitController::splitView() const
{
    // view() is not const, hence the cast; before the view is loaded there is no splitter and the
    // result is null.
    return isViewLoaded() ? qobject_cast<QSplitter *>(const_cast<DetailSplitController *>(this)->view()) : nullptr;
}

QWidget *DetailSplitController::loadView()
{
    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("detailSplitView"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    for (ViewController *child : {static_cast<ViewController *>(m_detailHeaderController),
             static_cast<ViewController *>(m_requestDetailController),
             static_cast<ViewController *>(m_responseDetailController)}) {
        if (child) {
            addChildViewController(child);
            splitter->addWidget(child->view());
        } else {
            // A missing child's slot gets an empty widget, so the header stays at index 0 and the
            // panes at 1 and 2, which the stretch factors below rely on.
            splitter->addWidget(new QWidget);
        }
    }
    // The header keeps its height when the splitter grows, while the two panes share the extra
    // height equally.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 1);
    // The name is set here and the positions are restored in viewDidLoad, once the splitter is the
    // loaded view.
    SplitViewAutosave::setAutosaveName(splitter, autosaveName);
    return splitter;
}

void DetailSplitController::viewDidLoad()
{
    SplitViewAutosave::restoreAutosavedPositions(splitView());
    NotificationCenter &center = NotificationCenter::defaultCenter();
    m_requestObserver = center.addObserverForName(
        RequestViewControllerDidSelectRequest, nullptr, [this](const Notification &n) { handleRequestSelection(n); });
    m_responseObserver = center.addObserverForName(
        DataDidReceiveNewResponseNotification, nullptr, [this](const Notification &n) { handleNewResponse(n); });
}

void DetailSplitController::handleRequestSelection(const Notification &notification)
{
    // A selection that carries no device keeps the device from an earlier one.
    if (const DevicePtr device = notification.userInfo.value(DataUserInfoDeviceKey).value<DevicePtr>())
        setDevice(device);
    if (const RequestPtr request = notification.userInfo.value(DataUserInfoRequestKey).value<RequestPtr>()) {
        setRequest(request);
        // The response is looked up for the request on the current device; with no device known,
        // the response pane is cleared.
        setResponse(m_device ? Data::sharedInstance().responseForRequest(request, m_device) : nullptr);
        return;
    }
    // A notification without a request empties the header and both panes.
    setRequest(nullptr);
    setResponse(nullptr);
}

void DetailSplitController::handleNewResponse(const Notification &notification)
{
    const ResponsePtr response = notification.userInfo.value(DataUserInfoResponseKey).value<ResponsePtr>();
    // Only a response whose non-null UUID equals the shown request's UUID is adopted, so two null
    // UUIDs never count as a match.
    if (!response || !m_request || response->uuid().isNull() || m_request->uuid().isNull()
        || response->uuid() != m_request->uuid())
        return;
    setResponse(response);
}

void DetailSplitController::setRequest(const RequestPtr &request)
{
    // The new record is always stored, but the children are told only when it changed. Both null,
    // or equal by isEqual, means nothing is pushed, so selecting the same request again does not
    // reload its pane.
    const RequestPtr previous = std::exchange(m_request, request);
    if ((!previous && !request) || (previous && request && previous->isEqual(*request)))
        return;
    if (m_detailHeaderController)
        m_detailHeaderController->setRequest(request);
    if (m_requestDetailController)
        m_requestDetailController->setContent(request);
}

void DetailSplitController::setResponse(const ResponsePtr &response)
{
    const ResponsePtr previous = std::exchange(m_response, response);
    if ((!previous && !response) || (previous && response && previous->isEqual(*response)))
        return;
    if (m_responseDetailController)
        m_responseDetailController->setContent(response);
}

} // namespace tarvex
