#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex {

// One posted notification: a name, the sender (nullptr for "no object") and a payload.
struct Notification
{
    QString name;
    const void *object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter;

// A block observer's registration. Removing it (or destroying the token) stops delivery at once,
// also for a post that is in progress on another observer.
class ObserverToken
{
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken &&other) noexcept;
    ObserverToken &operator=(ObserverToken &&other) noexcept;
    ObserverToken(const ObserverToken &) = delete;
    ObserverToken &operator=(const ObserverToken &) = delete;
    ~ObserverToken();

    void remove();
    bool isActive() const;

private:
    friend class NotificationCenter;
    struct Entry;
    ObserverToken(NotificationCenter *center, std::shared_ptr<Entry> entry);

    NotificationCenter *m_center = nullptr;
    std::shared_ptr<Entry> m_entry;
};

// A process-wide message bus with string names and a payload map. Delivery is synchronous on the
// posting thread; handlers may post, add or remove observers. Observers added during a post are not
// called by that post; observers removed during a post are not called after their removal.
class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;

    NotificationCenter() = default;
    // Lets go of every observer it still watches, so that an observer that outlives the center is
    // destroyed without calling back into it.
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // Block observer. An empty name matches every name; a null object matches every sender.
    [[nodiscard]] ObserverToken addObserverForName(const QString &name, const void *object, Handler handler);

    // Member-function observer: the method runs on `observer` until removeObserver(observer) or until
    // the QObject is destroyed.
    template <typename T>
    void addObserver(
        T *observer, void (T::*method)(const Notification &), const QString &name, const void *object = nullptr)
    {
        static_assert(std::is_base_of_v<QObject, T>, "member-function observers are QObjects");
        QPointer<T> guard(observer);
        addEntry(observer, name, object, [guard, method](const Notification &n) {
            if (T *target = guard.data())
                (target->*method)(n);
        });
    }

    // Removes every registration of the observer, or only those for the name and sender given.
    void removeObserver(const QObject *observer);
    void removeObserver(const QObject *observer, const QString &name, const void *object = nullptr);

    void post(const QString &name, const void *object = nullptr, const QVariantMap &userInfo = {});
    void post(const Notification &notification);

    int observerCount() const;

private:
    friend class ObserverToken;
    void addEntry(const QObject *owner, const QString &name, const void *object, Handler handler);
    void removeEntry(const std::shared_ptr<ObserverToken::Entry> &entry);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ObserverToken::Entry>> m_entries;
};

} // namespace tarvex
