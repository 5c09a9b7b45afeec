/*
 * Builds the latest-release query address from a host that the user can set, pulls the tag name
 * out of the reply, and hands out one network manager for the whole process.
 */
#include "inspector/ReleaseFeed.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace tarvex {

const QString ReleaseFeed::hostKey = QStringLiteral("ReleaseFeedHost");
const QString ReleaseFeed::defaultHost = QStringLiteral("api.github.com");
const QString ReleaseFeed::path = QStringLiteral("/repos/kelpworthy/Tarvex-Framework/releases/latest");

QUrl ReleaseFeed::latestReleaseURL()
{
    QString host = UserDefaults::standard().stringForKey(hostKey, defaultHost).trimmed();
    if (host.isEmpty())
        host = defaultHost;
    // Strict parsing rejects malformed input. The checks below compare against the fixed path, so
    // a setting such as "host/x" yields the path "/x/repos/..." and is refused with an empty URL.
    QUrl url(QStringLiteral("https://") + host + path, QUrl::StrictMode);
    // The setting names a host (and port), nothing else: no user, path, query or fragment of its own.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.path() != path || url.hasQuery()
        || url.hasFragment())
        return {};
    return url;
}

std::optional<QString> ReleaseFeed::tagNameFromBody(const QByteArray &body)
{
    if (body.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Invalid JSON, or a top-level array or scalar, gives no tag.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue tag = document.object().value(QStringLiteral("tag_name"));
    if (!tag.isString())
        return std::nullopt;
    return tag.toString();
}

QNetworkAccessManager *ReleaseFeed::sharedSession()
{
    // Created once and parented to the application object, which deletes it on teardown.
    static QNetworkAccessManager *session = [] {
        auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
        return manager;
    }();
    return session;
}

} // namespace tarvex
