#include "platform/kit/UpdateChecker.h"

#include "platform/SemanticVersion.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <optional>

namespace tarvex {

namespace {

// A release document is a few kilobytes; anything far larger is not a release feed.
constexpr qint64 MaxFeedBytes = 4 * 1024 * 1024;
constexpr int TimeoutMilliseconds = 20000;

struct Release
{
    QString tag;
    SemanticVersion version;
    QUrl page;
};

// A stable release of the object, or nothing when it is a draft, a pre-release or has no valid tag.
std::optional<Release> stableRelease(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue tag = object.value(QStringLiteral("tag_name"));
    if (!tag.isString() || object.value(QStringLiteral("draft")).toBool()
        || object.value(QStringLiteral("prerelease")).toBool())
        return std::nullopt;
    Release release {tag.toString(), SemanticVersion::parse(tag.toString()), {}};
    if (!release.version.isValid() || !release.version.preRelease().isEmpty())
        return std::nullopt;
    const QUrl page(object.value(QStringLiteral("html_url")).toString(), QUrl::StrictMode);
    if (page.isValid() && page.scheme() == QLatin1String("https") && !page.host().isEmpty())
        release.page = page;
    return release;
}

} // namespace

QString UpdateCheckResult::message() const
{
    switch (kind) {
    case Kind::NotConfigured:
        return QCoreApplication::translate("UpdateChecker", "No update feed is configured.");
    case Kind::UpToDate:
        return QCoreApplication::translate("UpdateChecker", "Tarvex is up to date.");
    case Kind::NewerAvailable:
        return QCoreApplication::translate("UpdateChecker", "A newer version of Tarvex is available.");
    case Kind::Failed:
        break;
    }
    return QCoreApplication::translate("UpdateChecker", "The update check failed.");
}

QString UpdateCheckResult::details() const
{
    switch (kind) {
    case Kind::NotConfigured:
        return QCoreApplication::translate("UpdateChecker",
            "Set the address of a release feed in the setting \"UpdateFeedURL\" to check for updates.");
    case Kind::UpToDate:
        return QCoreApplication::translate("UpdateChecker", "Version %1 is the newest stable version.")
            .arg(currentVersion);
    case Kind::NewerAvailable:
        return releasePage.isEmpty()
            ? QCoreApplication::translate("UpdateChecker", "Version %1 is available; you have version %2.")
                  .arg(latestVersion, currentVersion)
            : QCoreApplication::translate("UpdateChecker", "Version %1 is available; you have version %2. Its page: %3")
                  .arg(latestVersion, currentVersion, releasePage.toString());
    case Kind::Failed:
        break;
    }
    return error;
}

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{ }

QUrl UpdateChecker::configuredFeed()
{
    const QString text = UserDefaults::standard().stringForKey(QStringLiteral("UpdateFeedURL")).trimmed();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

void UpdateChecker::check(const QUrl &feed, const QString &currentVersion)
{
    m_currentVersion = currentVersion;
    m_tooLarge = false;
    UpdateCheckResult early;
    early.currentVersion = currentVersion;
    if (feed.isEmpty()) {
        early.kind = UpdateCheckResult::Kind::NotConfigured;
    } else if (!feed.isValid() || feed.scheme() != QLatin1String("https") || feed.host().isEmpty()) {
        early.error = QCoreApplication::translate("UpdateChecker", "The update feed \"%1\" is not an HTTPS address.")
                          .arg(feed.toString());
    } else {
        QNetworkRequest request(feed);
        request.setSslConfiguration(m_ssl);
        request.setTransferTimeout(TimeoutMilliseconds);
        // Redirects may not leave HTTPS.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setRawHeader("Accept", "application/json");
        m_reply = m_network->get(request);
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            if (received > MaxFeedBytes && m_reply) {
                m_tooLarge = true;
                m_reply->abort();
            }
        });
        connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::handleReply);
        return;
    }
    // finished() is always asynchronous, so that callers connect after check() alike for every feed.
    QTimer::singleShot(0, this, [this, early] { finish(early); });
}

void UpdateChecker::handleReply()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    reply->deleteLater();
    UpdateCheckResult result;
    result.currentVersion = m_currentVersion;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_tooLarge || reply->bytesAvailable() > MaxFeedBytes) {
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed's answer is too large.");
    } else if (status != 0 && (status < 200 || status > 299)) {
        result.error
            = QCoreApplication::translate("UpdateChecker", "The update feed answered with HTTP status %1.").arg(status);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed could not be reached: %1")
                           .arg(reply->errorString());
    } else {
        result = evaluate(reply->read(MaxFeedBytes), m_currentVersion);
    }
    finish(result);
}

UpdateCheckResult UpdateChecker::evaluate(const QByteArray &body, const QString &currentVersion)
{
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed's answer is not JSON.");
        return result;
    }
    std::optional<Release> newest;
    auto consider = [&newest](const QJsonValue &value) {
        std::optional<Release> release = stableRelease(value);
        if (release && (!newest || release->version.compare(newest->version) > 0))
            newest = std::move(release);
    };
    if (document.isArray()) {
        const QJsonArray releases = document.array();
        for (const QJsonValue &value : releases)
            consider(value);
    } else {
        const QJsonObject object = document.object();
        const QJsonValue tag = object.value(QStringLiteral("tag_name"));
        if (!tag.isString()) {
            result.error = QCoreApplication::translate(
                "UpdateChecker", "The update feed's answer names no release (\"tag_name\").");
            return result;
        }
        if (!SemanticVersion::parse(tag.toString()).isValid()) {
            result.error
                = QCoreApplication::translate("UpdateChecker", "The update feed's release \"%1\" is not a version.")
                      .arg(tag.toString());
            return result;
        }
        consider(object);
    }

    const SemanticVersion current = SemanticVersion::parse(currentVersion);
    if (!current.isValid()) {
        result.error = QCoreApplication::translate("UpdateChecker", "This copy's version \"%1\" cannot be compared.")
                           .arg(currentVersion);
        return result;
    }
    if (newest && current.compare(newest->version) < 0) {
        result.kind = UpdateCheckResult::Kind::NewerAvailable;
        result.latestVersion = newest->tag;
        result.releasePage = newest->page;
    } else {
        // Nothing newer, or only pre-releases and drafts: this copy is the newest stable version.
        result.kind = UpdateCheckResult::Kind::UpToDate;
        if (newest)
            result.latestVersion = newest->tag;
    }
    return result;
}

void UpdateChecker::finish(UpdateCheckResult result)
{
    emit finished(result);
}

} // namespace tarvex
