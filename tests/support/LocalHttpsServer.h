#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QUrl>

#include <optional>

namespace tarvex::test {

// A self-signed certificate for 127.0.0.1 and its key, made with openssl at test time in `directory`.
// The tests trust it through their own TLS configuration; the product never learns of it.
struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;

    static std::optional<TlsIdentity> create(const QString &directory);
};

// An HTTPS server on loopback that answers every request with one status and body, then closes the
// connection; or, while not answering, leaves every request without a word and its connection open.
// Every request's head is kept, in arrival order.
class LocalHttpsServer : public QObject
{
    Q_OBJECT

public:
    explicit LocalHttpsServer(const TlsIdentity &identity, QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const;

    void setReply(int status, const QByteArray &body);
    void setAnswering(bool answering) { m_answering = answering; }

    QList<QByteArray> requests;

private:
    void serve();

    QSslServer m_server;
    int m_status = 200;
    QByteArray m_body;
    bool m_answering = true;
};

} // namespace tarvex::test
