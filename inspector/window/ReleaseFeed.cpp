#include "inspector/window/ReleaseFeed.h"

#include "platform/UserDefaults.h"
#include "platform/json/JsonReader.h"
#include "platform/net/FeedFetcher.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarvex {

const QString ReleaseFeed::hostKey = QStringLiteral("ReleaseFeedHost");
const QString ReleaseFeed::defaultHost = QStringLiteral("api.github.com");
const QString ReleaseFeed::path = QStringLiteral("/repos/kelpworthy/Tarvex-Framework/releases/latest");
const QString ReleaseFeed::timeoutKey = QStringLiteral("ReleaseFeedTimeout");

QUrl ReleaseFeed::latestReleaseURL()
{
    QString host = UserDefaults::standard().stringForKey(hostKey, defaultHost).trimmed();
    if (host.isEmpty())
        host = defaultHost;
    QUrl url(QStringLiteral("https://") + host + path, QUrl::StrictMode);
    // The setting names a host (and port), nothing else: no user, path, query or fragment of its own.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.path() != path || url.hasQuery()
        || url.hasFragment())
        return {};
    return url;
}

std::optional<QString> ReleaseFeed::tagNameFromBody(const QByteArray &body)
{
    // QJsonDocument alone would take text that is not JSON (raw control characters, unknown escapes).
    // A byte-order mark before the text may be ignored, as QJsonDocument does.
    const QByteArrayView json = body.startsWith("\xEF\xBB\xBF") ? QByteArrayView(body).sliced(3) : QByteArrayView(body);
    if (json.isEmpty() || !Json::isStrict(json))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue tag = document.object().value(QStringLiteral("tag_name"));
    if (!tag.isString())
        return std::nullopt;
    return tag.toString();
}

std::chrono::milliseconds ReleaseFeed::timeout()
{
    bool ok = false;
    const qint64 milliseconds = UserDefaults::standard().value(timeoutKey).toLongLong(&ok);
    return ok && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : FeedFetcher::defaultTimeout;
}

} // namespace tarvex
