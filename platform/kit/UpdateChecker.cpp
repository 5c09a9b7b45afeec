/*
 * Checks a release feed for a stable version newer than the running one and reports the outcome as
 * an UpdateCheckResult. For an empty feed check posts NotConfigured; otherwise it asks the owned
 * FeedFetcher. handleFetch maps each fetch outcome to an error, or hands the body to evaluate,
 * which parses the JSON, keeps the newest stable release through stableRelease and compares it
 * with the current version. Every path ends in finish, which emits finished.
 */
#include "platform/kit/UpdateChecker.h"

#include "platform/SemanticVersion.h"
#include "platform/UserDefaults.h"
#include "platform/net/FeedFetcher.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <optional>

namespace tarvex {

namespace {

// The tag as written, its parsed version for comparison, and an HTTPS page or an empty URL.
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
    // A missing "draft" or "prerelease" key reads as false, so only an explicit true skips the
    // object.
    if (!tag.isString() || object.value(QStringLiteral("draft")).toBool()
        || object.value(QStringLiteral("prerelease")).toBool())
        return std::nullopt;
    Release release {tag.toString(), SemanticVersion::parse(tag.toString()), {}};
    // A tag whose version has a pre-release part is skipped even when the "prerelease" flag is
    // false.
    if (!release.version.isValid() || !release.version.preRelease().isEmpty())
        return std::nullopt;
    const QUrl page(object.value(QStringLiteral("html_url")).toString(), QUrl::StrictMode);
    // A page that is not a valid HTTPS address with a host is dropped, but the release still
    // counts, only without a page.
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
    // For Failed, the details are the error text that handleFetch or evaluate set.
    return error;
}

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_fetcher(new FeedFetcher(this))
{
    // The fetcher is created as a child of this checker and is deleted with it; its finished
    // signal drives handleFetch.
    connect(m_fetcher, &FeedFetcher::finished, this, &UpdateChecker::handleFetch);
}

QUrl UpdateChecker::configuredFeed()
{
    const QString text = UserDefaults::standard().stringForKey(QStringLiteral("UpdateFeedURL")).trimmed();
    // Surrounding spaces are trimmed first, so a setting of only spaces counts as unset.
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

void UpdateChecker::check(const QUrl &feed, const QString &currentVersion)
{
    // Stored before the branch so that both the early result and handleFetch report the version
    // passed here.
    m_currentVersion = currentVersion;
    if (feed.isEmpty()) {
        UpdateCheckResult early;
        early.kind = UpdateCheckResult::Kind::NotConfigured;
        early.currentVersion = currentVersion;
        // finished() is always asynchronous, so that callers connect after check() alike for every feed.
        QTimer::singleShot(0, this, [this, early] { finish(early); });
        return;
    }
    m_feed = feed;
    m_fetcher->fetch(feed, "application/json");
}

void UpdateChecker::handleFetch(const FeedFetchResult &fetched)
{
    UpdateCheckResult result;
    result.currentVersion = m_currentVersion;
    switch (fetched.outcome) {
    case FeedFetchResult::Outcome::Fetched:
        // evaluate builds a whole new result that replaces the one above, and it sets
        // currentVersion itself.
        result = evaluate(fetched.body, m_currentVersion);
        break;
    case FeedFetchResult::Outcome::NotHttps:
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed \"%1\" is not an HTTPS address.")
                           .arg(m_feed.toString());
        break;
    case FeedFetchResult::Outcome::TooLarge:
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed's answer is too large.");
        break;
    case FeedFetchResult::Outcome::HttpStatus:
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed answered with HTTP status %1.")
                           .arg(fetched.status);
        break;
    case FeedFetchResult::Outcome::NetworkError:
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed could not be reached: %1")
                           .arg(fetched.errorString);
        break;
    }
    finish(result);
}

UpdateCheckResult UpdateChecker::evaluate(const QByteArray &body, const QString &currentVersion)
{
    UpdateCheckResult result;
    result.currentVersion = currentVersion;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Any parse error ends the check as Failed with this message, before the current version is
    // looked at.
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        result.error = QCoreApplication::translate("UpdateChecker", "The update feed's answer is not JSON.");
        return result;
    }
    std::optional<Release> newest;
    auto consider = [&newest](const QJsonValue &value) {
        std::optional<Release> release = stableRelease(value);
        // Only a strictly greater version replaces the one kept, so of two releases with equal
        // versions the earlier one in the array wins.
        if (release && (!newest || release->version.compare(newest->version) > 0))
            newest = std::move(release);
    };
    if (document.isArray()) {
        const QJsonArray releases = document.array();
        // Elements that are not stable releases are skipped silently; an empty array, or one with
        // no stable release, leaves newest empty.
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
        // A single object must carry a tag that parses as a version, or the check fails; an array
        // gives no such error for its elements.
        if (!SemanticVersion::parse(tag.toString()).isValid()) {
            result.error
                = QCoreApplication::translate("UpdateChecker", "The update feed's release \"%1\" is not a version.")
                      .arg(tag.toString());
            return result;
        }
        // A valid tag can still be dropped here as a draft or pre-release, which leaves newest
        // empty.
        consider(object);
    }

    const SemanticVersion current = SemanticVersion::parse(currentVersion);
    // The current version is checked only after the feed, so feed errors are reported first.
    if (!current.isValid()) {
        result.error = QCoreApplication::translate("UpdateChecker", "This copy's version \"%1\" cannot be compared.")
                           .arg(currentVersion);
        return result;
    }
    // Example: a current "1.2.0" and a newest "1.3.0" give NewerAvailable with latestVersion
    // "1.3.0"; a newest "1.2.0" gives UpToDate with latestVersion still set.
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
