/*
 * Runs one HTTPS GET at a time for FeedFetcher. fetch() drops any reply still running, refuses any
 * address that is not HTTPS before sending, and starts the request with the timeout, the redirect
 * policy and an optional Accept header. A progress handler aborts the transfer and sets m_tooLarge
 * once the size passes the cap. handleReply() turns the finished reply into one FeedFetchResult.
 * m_reply is the state both sides share: clearing it is what stops a cancelled or already handled
 * reply from reporting.
 */
#include "platform/net/FeedFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tarvex {

FeedFetcher::FeedFetcher(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{ }

void FeedFetcher::fetch(const QUrl &url, const QByteArray &accept)
{
    if (m_reply) {
        // m_reply is cleared and the reply's connections to this object are dropped before
        // abort(), so the finished signal that abort() leads to cannot reach handleReply() for the
        // cancelled fetch.
        QNetworkReply *earlier = m_reply;
        m_reply = nullptr;
        earlier->disconnect(this);
        earlier->abort();
        earlier->deleteLater();
    }
    // This is reset for each fetch; otherwise an earlier reply that was cut off would mark this
    // one TooLarge.
    m_tooLarge = false;
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        FeedFetchResult refused;
        refused.outcome = FeedFetchResult::Outcome::NotHttps;
        // Asynchronous like every other outcome, so that callers may connect after fetch().
        QTimer::singleShot(0, this, [this, refused] { emit finished(refused); });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!accept.isEmpty())
        request.setRawHeader("Accept", accept);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Either the bytes received so far or the announced total may pass the cap. When the total
        // is unknown, only the received count can trip the cap.
        if ((received > maximumBodySize || total > maximumBodySize) && m_reply) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &FeedFetcher::handleReply);
}

void FeedFetcher::handleReply()
{
    // Taking and clearing m_reply makes any second call for the same reply do nothing.
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    FeedFetchResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The order decides the outcome: an aborted oversize transfer also carries an error, so size
    // is tested first. A status of 0 means no HTTP answer came, so that case falls through to the
    // error check.
    if (m_tooLarge || reply->bytesAvailable() > maximumBodySize) {
        result.outcome = FeedFetchResult::Outcome::TooLarge;
    } else if (result.status != 0 && (result.status < 200 || result.status > 299)) {
        result.outcome = FeedFetchResult::Outcome::HttpStatus;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.outcome = FeedFetchResult::Outcome::NetworkError;
        result.errorString = reply->errorString();
    } else {
        result.outcome = FeedFetchResult::Outcome::Fetched;
        result.body = reply->readAll();
    }
    emit finished(result);
}

} // namespace tarvex
