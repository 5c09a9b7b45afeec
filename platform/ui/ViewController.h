#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;

namespace tarvex {

// A controller that owns one view, built on first use. viewDidLoad runs once the view exists;
// viewWillAppear / viewDidAppear / viewWillDisappear follow the view's show and hide events.
// The controller owns its view: destroying the controller destroys the view unless a parent widget
// destroyed it first. Give the controller a QObject parent (usually the controller that shows it).
class ViewController : public QObject
{
    Q_OBJECT

public:
    explicit ViewController(QObject *parent = nullptr);
    ~ViewController() override;

    QWidget *view();
    bool isViewLoaded() const;

    // The storyboard identifier this controller was made from (empty when made directly).
    QString identifier() const;
    void setIdentifier(const QString &identifier);

    ViewController *parentViewController() const;
    void addChildViewController(ViewController *child);

    // Shows the controller's view in a window-modal sheet over this controller's window (a dialog with
    // no frame of its own beyond the platform's). The sheet keeps the presented controller alive until
    // it is dismissed.
    void presentViewControllerAsSheet(ViewController *controller);
    void dismissViewController(ViewController *controller);
    ViewController *presentingViewController() const;
    // The dialog that holds this controller's view while it is presented as a sheet, else nullptr.
    QDialog *sheet() const;

protected:
    // Builds the view; the default is an empty QWidget. Subclasses usually set up a Designer form here.
    virtual QWidget *loadView();
    virtual void viewDidLoad() { }
    virtual void viewWillAppear() { }
    virtual void viewDidAppear() { }
    virtual void viewWillDisappear() { }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_view;
    QString m_identifier;
    QPointer<ViewController> m_presenting;
    QPointer<QDialog> m_sheet;
};

} // namespace tarvex
