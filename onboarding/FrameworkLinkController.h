#pragma once

#include "platform/ui/NavigationStack.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QString>

namespace tarvex {

// The base of every wizard page: cancel (closes the wizard for good), back, and next to the page named by
// nextControllerIdentifier in the storyboard "Main".
class FrameworkLinkController : public ViewController
{
    Q_OBJECT
    Q_PROPERTY(QString nextControllerIdentifier READ nextControllerIdentifier WRITE setNextControllerIdentifier)

public:
    static const QString frameworkOnboardingKey; // "frameworkOnboarding"

    explicit FrameworkLinkController(QObject *parent = nullptr);

    // The stack that shows this page; not owned, and empty once that stack is gone.
    NavigationStack *navigationController() const;
    void setNavigationController(NavigationStack *navigationController);

    QString nextControllerIdentifier() const;
    void setNextControllerIdentifier(const QString &identifier);

public slots:
    void cancelButtonClicked();
    void backButtonClicked();
    void nextButtonClicked();

protected:
    // Wires the children named "cancelButton", "backButton" and "nextButton" of a page's form to the
    // three actions.
    void connectStandardButtons(QWidget *form);

private:
    QPointer<NavigationStack> m_navigationController;
    QString m_nextControllerIdentifier;
};

} // namespace tarvex
