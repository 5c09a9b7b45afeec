#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tarvex {

// The companion framework's latest release on the code-hosting service: where to ask, and what to take
// from the answer.
struct ReleaseFeed
{
    static const QString hostKey; // user default "ReleaseFeedHost"
    static const QString defaultHost; // "api.github.com"
    static const QString path; // "/repos/kelpworthy/Tarvex-Framework/releases/latest"
    static const QString timeoutKey; // user default "ReleaseFeedTimeout"

    // https://<host><path>; the host setting may carry a port ("127.0.0.1:8443"). An empty URL when the
    // setting is not a plain host.
    static QUrl latestReleaseURL();

    // The release's "tag_name" when the body is a JSON object whose "tag_name" is a string, unchanged.
    static std::optional<QString> tagNameFromBody(const QByteArray &body);

    // How long the transfer may go without progress: the setting's whole milliseconds when it holds a
    // positive number, else the fetcher's default.
    static std::chrono::milliseconds timeout();
};

} // namespace tarvex
