/*
 * First wizard page: each time it is about to appear, it rebuilds its message from the device it
 * was handed and the latest framework version. It chooses the add or the update text and
 * emphasises its verb. The cocoapods and framework buttons each set the next page's identifier and
 * then go next, so the route depends on which one was pressed.
 */
#include "onboarding/FrameworkSelectController.h"

#include "ui_FrameworkSelectController.h"

#include "appearance/Fonts.h"
#include "capture/Constants.h"
#include "platform/SemanticVersion.h"

#include <QLabel>

namespace tarvex {

FrameworkSelectController::FrameworkSelectController(QObject *parent)
    : FrameworkLinkController(parent)
{ }

FrameworkSelectController::~FrameworkSelectController() = default;

DevicePtr FrameworkSelectController::device() const
{
    return m_device;
}

void FrameworkSelectController::setDevice(const DevicePtr &device)
{
    m_device = device;
}

FrameworkSelectController::Message FrameworkSelectController::buildMessage(
    const DevicePtr &device, const QString &latestVersion)
{
    // A null device, or one whose installed version isOlderVersion does not rank below
    // latestVersion, gets the add text.
    const bool update = device && isOlderVersion(device->frameworkVersion(), latestVersion);
    Message message {update ? frameworkUpdateMessage : frameworkAddMessage, -1, 0, update};
    // The first word found wins, so "add" is preferred when both occur; e.g. in "You should add
    // it", "add" gives start 11 and length 3.
    for (const QString &word : {QStringLiteral("add"), QStringLiteral("update")}) {
        const qsizetype at = message.text.indexOf(word, 0, Qt::CaseSensitive);
        if (at >= 0 && message.emphasisStart < 0) {
            message.emphasisStart = at;
            message.emphasisLength = word.size();
        }
    }
    // Appended after the emphasis is fixed, so the versions never fall inside it; e.g. the text
    // gains " (Installed: 1.2.0, Current: 1.3.0)".
    if (update) {
        message.text += QStringLiteral(" (Installed: ") + device->frameworkVersion() + QStringLiteral(", Current: ")
            + latestVersion + QStringLiteral(")");
    }
    return message;
}

QString FrameworkSelectController::messageHtml(const Message &message)
{
    // When no verb was found, the whole text is shown escaped in the label's standard font.
    if (message.emphasisStart < 0)
        return message.text.toHtmlEscaped();
    const QFont medium = Fonts::tarvex_mediumFontOfSize(13.0);
    const QString style = QStringLiteral("font-family:'%1'; font-weight:%2; font-size:%3pt")
                              .arg(medium.family())
                              .arg(int(medium.weight()))
                              .arg(medium.pointSizeF());
    // Splits the text in three around the verb and escapes each part; with start 11 and length 3,
    // the parts are left(11), mid(11, 3) and mid(14).
    return message.text.left(message.emphasisStart).toHtmlEscaped() + QStringLiteral("<span style=\"") + style
        + QStringLiteral("\">") + message.text.mid(message.emphasisStart, message.emphasisLength).toHtmlEscaped()
        + QStringLiteral("</span>") + message.text.mid(message.emphasisStart + message.emphasisLength).toHtmlEscaped();
}

void FrameworkSelectController::cocoapodsButtonClicked()
{
    setNextControllerIdentifier(QStringLiteral("FrameworkPodsController"));
    nextButtonClicked();
}

void FrameworkSelectController::frameworkButtonClicked()
{
    setNextControllerIdentifier(QStringLiteral("FrameworkDragController"));
    nextButtonClicked();
}

QWidget *FrameworkSelectController::loadView()
{
    auto *form = new QWidget;
    m_ui = std::make_unique<Ui::FrameworkSelectController>();
    m_ui->setupUi(form);
    m_messageLabel = m_ui->messageLabel;
    m_ui->titleLabel->setFont(Fonts::tarvex_mediumFontOfSize(17.0));
    m_ui->messageLabel->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    m_ui->messageLabel->setTextFormat(Qt::RichText);
    for (QPushButton *button :
        std::initializer_list<QPushButton *> {m_ui->cocoapodsButton, m_ui->frameworkButton, m_ui->cancelButton})
        button->setFont(Fonts::tarvex_standardFontOfSize(13.0));
    connectStandardButtons(form);
    connect(m_ui->cocoapodsButton, &QPushButton::clicked, this, &FrameworkSelectController::cocoapodsButtonClicked);
    connect(m_ui->frameworkButton, &QPushButton::clicked, this, &FrameworkSelectController::frameworkButtonClicked);
    return form;
}

void FrameworkSelectController::viewWillAppear()
{
    FrameworkLinkController::viewWillAppear();
    // Rebuilt each time the page is about to appear, not once at load.
    if (m_messageLabel)
        m_messageLabel->setText(messageHtml(buildMessage(m_device, latestFrameworkVersion())));
}

} // namespace tarvex
