#include "platform/ui/ViewController.h"

#include <QDialog>
#include <QEvent>
#include <QVBoxLayout>

#include <functional>

namespace tarvex {

namespace {

// Closing the window under a sheet destroys the sheet, and with it the presented controller: the
// controller must forget the sheet first, or its own destructor deletes the sheet a second time.
class SheetDialog : public QDialog
{
public:
    using QDialog::QDialog;
    ~SheetDialog() override
    {
        if (beforeDestruction)
            beforeDestruction();
    }
    std::function<void()> beforeDestruction;
};

} // namespace

ViewController::ViewController(QObject *parent)
    : QObject(parent)
{ }

ViewController::~ViewController()
{
    if (m_sheet)
        delete m_sheet.data();
    if (m_view)
        delete m_view.data();
}

QWidget *ViewController::view()
{
    if (!m_view) {
        m_view = loadView();
        Q_ASSERT(m_view);
        m_view->installEventFilter(this);
        viewDidLoad();
    }
    return m_view;
}

bool ViewController::isViewLoaded() const
{
    return !m_view.isNull();
}

QString ViewController::identifier() const
{
    return m_identifier;
}

void ViewController::setIdentifier(const QString &identifier)
{
    m_identifier = identifier;
}

ViewController *ViewController::parentViewController() const
{
    return qobject_cast<ViewController *>(parent());
}

void ViewController::addChildViewController(ViewController *child)
{
    child->setParent(this);
}

QWidget *ViewController::loadView()
{
    return new QWidget;
}

void ViewController::presentViewControllerAsSheet(ViewController *controller)
{
    if (!controller || controller->m_sheet)
        return;
    auto *dialog = new SheetDialog(view()->window());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    controller->setParent(dialog); // the sheet keeps its controller alive
    controller->m_presenting = this;
    controller->m_sheet = dialog;
    // Closing the sheet by the window manager or Escape counts as a dismissal.
    QPointer<ViewController> presented(controller);
    dialog->beforeDestruction = [presented] {
        if (presented)
            presented->m_sheet = nullptr;
    };
    connect(dialog, &QDialog::finished, this, [this, presented] {
        if (presented)
            dismissViewController(presented);
    });
    dialog->open();
}

void ViewController::dismissViewController(ViewController *controller)
{
    if (!controller || !controller->m_sheet || controller->m_presenting != this)
        return;
    QDialog *dialog = controller->m_sheet;
    controller->m_sheet = nullptr;
    controller->m_presenting = nullptr;
    dialog->hide();
    dialog->deleteLater(); // takes the presented controller and its view with it
}

ViewController *ViewController::presentingViewController() const
{
    return m_presenting;
}

QDialog *ViewController::sheet() const
{
    return m_sheet;
}

bool ViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Show:
            viewWillAppear();
            viewDidAppear();
            break;
        case QEvent::Hide:
            viewWillDisappear();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarvex
