#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace tarvex {

// The companion framework's latest release on the code-hosting service: where to ask, and what to take
// from the answer.
struct ReleaseFeed
{
    static const QString hostKey; // user default "ReleaseFeedHost"
    static const QString defaultHost; // "api.github.com"
    static const QString path; // "/repos/kelpworthy/Tarvex-Framework/releases/latest"
    static constexpr qint64 maximumBodySize = 8 * 1024 * 1024;

    // https://<host><path>; the host setting may carry a port ("127.0.0.1:8443"). An empty URL when the
    // setting is not a plain host.
    static QUrl latestReleaseURL();

    // The release's "tag_name" when the body is a JSON object whose "tag_name" is a string, unchanged.
    static std::optional<QString> tagNameFromBody(const QByteArray &body);

    // The process-wide session, on the main thread.
    static QNetworkAccessManager *sharedSession();
};

} // namespace tarvex
