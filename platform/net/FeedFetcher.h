#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarvex {

struct FeedFetchResult
{
    enum class Outcome {
        Fetched, // a 2xx answer within the cap; `body` holds it
        NotHttps, // the address is not a valid HTTPS address; nothing was sent
        TooLarge, // the answer passed the cap and was cut off
        HttpStatus, // the server answered with a status outside 2xx; `status` holds it
        NetworkError, // no answer: no connection, TLS refused, timed out; `errorString` says why
    };
    Outcome outcome = Outcome::NetworkError;
    int status = 0;
    QByteArray body;
    QString errorString;
};

// One GET of a small document over HTTPS. Every feed the application reads goes through here, so that
// each keeps to the same rules: the transfer ends after `timeout` without progress; redirects are
// followed only while they stay as safe (never from HTTPS to HTTP); only a 2xx answer counts; and an
// answer longer than maximumBodySize is cut off and refused, as a release document is a few kilobytes.
class FeedFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maximumBodySize = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultTimeout {20000};

    explicit FeedFetcher(QObject *parent = nullptr);

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Starts the request, with an Accept header when `accept` is not empty; finished() follows once and
    // never from inside fetch(). A fetch while another runs cancels the earlier one, which then reports
    // nothing.
    void fetch(const QUrl &url, const QByteArray &accept = {});

signals:
    void finished(const tarvex::FeedFetchResult &result);

private:
    void handleReply();

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    bool m_tooLarge = false;
};

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::FeedFetchResult)
