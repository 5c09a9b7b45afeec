#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarvex {

// The user types feedback and sends it: to the address in the setting "FeedbackAddress" through the mail
// client when that holds an address, else into a file in the data directory, whose place the dialog
// then shows.
class FeedbackDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FeedbackDialog(const QString &feedbackDirectory, QWidget *parent = nullptr);

    // The address in "FeedbackAddress" when it is a plain mail address, else empty.
    static QString configuredAddress();
    static QUrl mailUrl(const QString &address, const QString &text);

    // The file the last send wrote, empty when it went to the mail client or failed.
    QString savedPath() const { return m_savedPath; }

private:
    void send();

    QString m_directory;
    QString m_savedPath;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_sendButton = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

} // namespace tarvex
