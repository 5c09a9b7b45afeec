#include "tests/support/LocalHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>

namespace tarvex::test {

std::optional<TlsIdentity> TlsIdentity::create(const QString &directory)
{
    const QString keyPath = directory + QStringLiteral("/key.pem");
    const QString certificatePath = directory + QStringLiteral("/cert.pem");
    // Needs an openssl executable on the PATH. Waiting is bounded at 30 seconds, and a timeout or
    // non-zero exit gives nullopt.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;

    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    // value(0) on an empty result gives a null certificate, which the check below rejects like an
    // unreadable key.
    TlsIdentity identity {QSslCertificate::fromPath(certificatePath).value(0), QSslKey(&keyFile, QSsl::Ec)};
    if (identity.certificate.isNull() || identity.key.isNull())
        return std::nullopt;
    return identity;
}

LocalHttpsServer::LocalHttpsServer(const TlsIdentity &identity, QObject *parent)
    : QObject(parent)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificate is asked for
    m_server.setSslConfiguration(configuration);
    // QSslServer signals only after a connection's handshake has finished.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpsServer::serve);
    // Port 0 lets the system pick a free port. A failure shows only as isListening() being false.
    m_server.listen(QHostAddress::LocalHost);
}

QUrl LocalHttpsServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LocalHttpsServer::setReply(int status, const QByteArray &body)
{
    m_status = status;
    m_body = body;
}

void LocalHttpsServer::serve()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Each connection gets its own buffer, shared by its read handler. Only the head is
        // awaited, and any request body is not waited for.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            requests << *buffer;
            if (!m_answering)
                return;
            // Status and body are read when a request arrives, so setReply affects later requests
            // only. The reason phrase is always "Status".
            const QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status)
                + " Status\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(m_body.size()) + "\r\n\r\n";
            socket->write(head + m_body);
            socket->disconnectFromHost();
        });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace tarvex::test
