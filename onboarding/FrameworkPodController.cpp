/*
 * Builds the Podfile page from its generated UI and shows podfileLine in a monospaced plain-text
 * label once the view has loaded. The copy button puts that line on the clipboard and confirms
 * with a blocking message box. Cancel and back come from the base class wiring, and the label is
 * held through a QPointer and checked before use.
 */
#include "onboarding/FrameworkPodController.h"

#include "ui_FrameworkPodController.h"

#include "appearance/Fonts.h"
#include "capture/Constants.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tarvex {

FrameworkPodController::FrameworkPodController(QObject *parent)
    : FrameworkLinkController(parent)
{ }

FrameworkPodController::~FrameworkPodController() = default;

QWidget *FrameworkPodController::loadView()
{
    auto *form = new QWidget;
    m_ui = std::make_unique<Ui::FrameworkPodController>();
    m_ui->setupUi(form);
    m_cocoapodsLabel = m_ui->cocoapodsLabel;
    m_ui->titleLabel->setFont(Fonts::tarvex_mediumFontOfSize(17.0));
    m_ui->explanationLabel->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    m_ui->cocoapodsLabel->setFont(Fonts::monospacedFontOfSize(10.5));
    // Plain text, so the line shows literally even if it holds characters that a rich-text label
    // would read as markup.
    m_ui->cocoapodsLabel->setTextFormat(Qt::PlainText);
    for (QPushButton *button : {m_ui->copyButton, m_ui->backButton, m_ui->cancelButton})
        button->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    connectStandardButtons(form);
    connect(m_ui->copyButton, &QPushButton::clicked, this, &FrameworkPodController::copyButtonClicked);
    return form;
}

void FrameworkPodController::viewDidLoad()
{
    FrameworkLinkController::viewDidLoad();
    if (m_cocoapodsLabel)
        m_cocoapodsLabel->setText(podfileLine);
}

void FrameworkPodController::copyButtonClicked()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(podfileLine);

    QMessageBox alert;
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setIcon(QMessageBox::Information);
    alert.setText(QStringLiteral("Install with Cocoapods"));
    alert.setInformativeText(QStringLiteral("Copied. You should paste into your project's Podfile."));
    alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // exec blocks until OK is pressed, and ApplicationModal keeps every window of the application
    // from taking input meanwhile.
    alert.exec();
}

} // namespace tarvex
