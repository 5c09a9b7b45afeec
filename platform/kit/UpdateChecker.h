#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace tarvex {

class FeedFetcher;
struct FeedFetchResult;

struct UpdateCheckResult
{
    enum class Kind { NotConfigured, UpToDate, NewerAvailable, Failed };
    Kind kind = Kind::Failed;
    QString currentVersion;
    QString latestVersion; // the newest stable release's tag, when one was found
    QUrl releasePage; // its page, when it is an HTTPS address
    QString error; // why the check failed

    // The dialog's message and informative text.
    QString message() const;
    QString details() const;
};

// One check of an update feed: a GitHub-style latest-release JSON object ("tag_name", "html_url",
// "prerelease", "draft"), or a list of such objects, of which the newest stable release counts.
// Pre-releases (by the flag or by a pre-release part in the tag) and drafts are skipped.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject *parent = nullptr);

    // The address in the setting "UpdateFeedURL" (empty when unset).
    static QUrl configuredFeed();

    // Starts the check; finished() follows once, also for a feed that is missing or not HTTPS.
    void check(const QUrl &feed, const QString &currentVersion);

    // The outcome for a feed body, as check() gives it after a successful request.
    static UpdateCheckResult evaluate(const QByteArray &body, const QString &currentVersion);

signals:
    void finished(const tarvex::UpdateCheckResult &result);

private:
    void finish(UpdateCheckResult result);
    void handleFetch(const FeedFetchResult &fetched);

    FeedFetcher *m_fetcher = nullptr;
    QUrl m_feed;
    QString m_currentVersion;
};

} // namespace tarvex

Q_DECLARE_METATYPE(tarvex::UpdateCheckResult)
