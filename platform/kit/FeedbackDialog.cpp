/*
 * Builds the feedback dialog and sends its text either as a mailto URL opened by the desktop, when
 * a plain address is set, or as a time-stamped file saved in the given directory when there is
 * none or opening fails. Send is enabled only while the text has non-blank content. After a
 * successful save the dialog turns read-only with just a Close button and shows the path; a failed
 * save leaves it editable to try again.
 */
#include "platform/kit/FeedbackDialog.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVBoxLayout>

namespace tarvex {

FeedbackDialog::FeedbackDialog(const QString &feedbackDirectory, QWidget *parent)
    : QDialog(parent)
    , m_directory(feedbackDirectory)
{
    setObjectName(QStringLiteral("FeedbackDialog"));
    setWindowTitle(tr("Send Feedback"));
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(tr("What would you like to tell us about Tarvex?"), this);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("feedbackText"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("feedbackStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_sendButton = m_buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    // Off until textChanged finds non-blank text.
    m_sendButton->setEnabled(false);
    m_sendButton->setDefault(true);
    layout->addWidget(prompt);
    layout->addWidget(m_text);
    layout->addWidget(m_status);
    layout->addWidget(m_buttons);
    resize(460, 300);

    connect(m_text, &QPlainTextEdit::textChanged, this,
        [this] { m_sendButton->setEnabled(!m_text->toPlainText().trimmed().isEmpty()); });
    // Bound to clicked, not to accepted: the dialog closes only when send() calls accept() after
    // handing off to the mail client.
    connect(m_sendButton, &QPushButton::clicked, this, &FeedbackDialog::send);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString FeedbackDialog::configuredAddress()
{
    const QString address = UserDefaults::standard().stringForKey(QStringLiteral("FeedbackAddress")).trimmed();
    // One plain address only: nothing that could add recipients, headers or attachments to the mail URL.
    static const QRegularExpression plain(QStringLiteral("^[^@\\s?&#/:,;<>\"']+@[^@\\s?&#/:,;<>\"']+$"));
    return plain.match(address).hasMatch() ? address : QString();
}

QUrl FeedbackDialog::mailUrl(const QString &address, const QString &text)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    // Every reserved character of the text is percent-encoded, so that it stays inside the body.
    const QByteArray query = "subject=" + QUrl::toPercentEncoding(QStringLiteral("Tarvex feedback"))
        + "&body=" + QUrl::toPercentEncoding(text);
    url.setQuery(QString::fromLatin1(query));
    return url;
}

void FeedbackDialog::send()
{
    const QString text = m_text->toPlainText();
    // Cleared first so that savedPath() is empty when this send goes to the mail client or fails.
    m_savedPath.clear();
    const QString address = configuredAddress();
    // When openUrl fails, nothing opened the URL, and the text is saved to a file instead.
    if (!address.isEmpty() && QDesktopServices::openUrl(mailUrl(address, text))) {
        accept();
        return;
    }

    // UTC time down to milliseconds, so two sends within one second get different files.
    const QString name
        = QStringLiteral("feedback-%1.txt").arg(Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    const QString path = QDir(m_directory).absoluteFilePath(name);
    // QSaveFile writes to a temporary and commit() puts it at path, so a failed write leaves no
    // partial file.
    QSaveFile file(path);
    const bool saved = QDir().mkpath(m_directory) && file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0
        && file.commit();
    m_status->show();
    if (!saved) {
        m_status->setText(tr("Your feedback could not be saved in %1.").arg(QDir::toNativeSeparators(m_directory)));
        return;
    }
    m_savedPath = path;
    m_status->setText(tr("Thank you. Your feedback was saved to %1.").arg(QDir::toNativeSeparators(path)));
    // The saved text is frozen and Send hidden so the same feedback is not saved twice; Close has
    // the reject role and ends the dialog through the rejected connection.
    m_text->setReadOnly(true);
    m_sendButton->hide();
    m_buttons->setStandardButtons(QDialogButtonBox::Close);
}

} // namespace tarvex
