/*
 * Keeps a list of observer registrations and calls the matching handlers synchronously when
 * something is posted. Each registration is an entry shared between the list and either an
 * ObserverToken (block observers) or a QObject destroyed connection (member-function observers).
 * All changes to the list happen under one mutex. Posting copies the matching entries under that
 * mutex, then calls the handlers outside it. Removal clears the entry's atomic active flag before
 * taking it out of the list, so a snapshot taken earlier skips it.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace tarvex {

// Shared by the center's list, the token and any snapshot a post holds, so a handler stays alive
// while a post is calling it even if it is removed meanwhile.
struct ObserverToken::Entry
{
    QString name;
    const void *object = nullptr;
    const QObject *owner = nullptr;
    NotificationCenter::Handler handler;
    // Cleared by removal and by the center's destructor; once false it never becomes true again,
    // and post and ObserverToken::remove both read it without the mutex.
    std::atomic<bool> active {true};
    // Set only for entries made by addEntry; taken out under the mutex so that only one caller
    // disconnects it.
    QMetaObject::Connection ownerDestroyed;
};

ObserverToken::ObserverToken(NotificationCenter *center, std::shared_ptr<Entry> entry)
    : m_center(center)
    , m_entry(std::move(entry))
{ }

ObserverToken::ObserverToken(ObserverToken &&other) noexcept
    : m_center(std::exchange(other.m_center, nullptr))
    , m_entry(std::move(other.m_entry))
{ }

ObserverToken &ObserverToken::operator=(ObserverToken &&other) noexcept
{
    if (this != &other) {
        // Drops this token's own registration before it takes the other's; otherwise that
        // registration would stay in the center with no token left to remove it.
        remove();
        m_center = std::exchange(other.m_center, nullptr);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

ObserverToken::~ObserverToken()
{
    remove();
}

void ObserverToken::remove()
{
    // An inactive entry is out of its center already, which may be gone.
    if (m_center && m_entry && m_entry->active.load())
        m_center->removeEntry(m_entry);
    // After the reset a second remove(), or the destructor after remove(), finds no entry and does
    // nothing.
    m_entry.reset();
    m_center = nullptr;
}

bool ObserverToken::isActive() const
{
    return m_entry && m_entry->active.load();
}

NotificationCenter::~NotificationCenter()
{
    // Connections are gathered under the lock and disconnected after it, so no Qt call runs while
    // the mutex is held.
    std::vector<QMetaObject::Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &entry : m_entries) {
            // A token that outlives the center sees false in remove() and never calls back into
            // it.
            entry->active = false;
            connections.push_back(std::exchange(entry->ownerDestroyed, {}));
        }
        m_entries.clear();
    }
    for (const QMetaObject::Connection &connection : connections) {
        if (connection)
            QObject::disconnect(connection);
    }
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserverForName(const QString &name, const void *object, Handler handler)
{
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = name;
    entry->object = object;
    entry->handler = std::move(handler);
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    return ObserverToken(this, entry);
}

void NotificationCenter::addEntry(const QObject *owner, const QString &name, const void *object, Handler handler)
{
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = name;
    entry->object = object;
    entry->owner = owner;
    entry->handler = std::move(handler);
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    // A destroyed observer must never be called, even if it forgot to remove itself.
    std::weak_ptr<ObserverToken::Entry> weak = entry;
    // The lambda holds only a weak pointer, so the connection never keeps an entry alive; if the
    // entry is already gone, lock() fails and nothing happens.
    entry->ownerDestroyed = QObject::connect(owner, &QObject::destroyed, [this, weak] {
        if (auto e = weak.lock())
            removeEntry(e);
    });
}

void NotificationCenter::removeEntry(const std::shared_ptr<ObserverToken::Entry> &entry)
{
    // Cleared before the lock so that a post running on another thread with an older snapshot
    // stops calling this entry as soon as possible.
    entry->active = false;
    QMetaObject::Connection connection;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_entries.begin(), m_entries.end(), entry);
        // An entry that is already out of the list is allowed, so removing it twice is harmless.
        if (it != m_entries.end())
            m_entries.erase(it);
        connection = std::exchange(entry->ownerDestroyed, {});
    }
    if (connection)
        QObject::disconnect(connection);
}

void NotificationCenter::removeObserver(const QObject *observer)
{
    // An empty name and a null object are wildcards in the overload, so every registration of the
    // observer matches.
    removeObserver(observer, QString(), nullptr);
}

void NotificationCenter::removeObserver(const QObject *observer, const QString &name, const void *object)
{
    std::vector<std::shared_ptr<ObserverToken::Entry>> removed;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &entry : m_entries) {
            if (entry->owner != observer)
                continue;
            if (!name.isEmpty() && entry->name != name)
                continue;
            if (object && entry->object != object)
                continue;
            removed.push_back(entry);
        }
    }
    // removeEntry takes m_mutex itself, and std::mutex is not recursive, so entries are removed
    // only after the lock above has been released.
    for (const auto &entry : removed)
        removeEntry(entry);
}

void NotificationCenter::post(const QString &name, const void *object, const QVariantMap &userInfo)
{
    post(Notification {name, object, userInfo});
}

void NotificationCenter::post(const Notification &notification)
{
    // Deliver to a snapshot, so handlers can change the registrations; the active flag keeps an
    // observer removed during this post from being called afterwards.
    std::vector<std::shared_ptr<ObserverToken::Entry>> targets;
    {
        std::lock_guard lock(m_mutex);
        targets.reserve(m_entries.size());
        for (const auto &entry : m_entries) {
            // An entry registered for "A" with a null object receives post("A", p) for any p; an
            // entry registered with object p ignores a post from q.
            if (!entry->name.isEmpty() && entry->name != notification.name)
                continue;
            if (entry->object && entry->object != notification.object)
                continue;
            targets.push_back(entry);
        }
    }
    // Handlers run without the lock, so they may call post, add or remove without deadlocking on
    // m_mutex.
    for (const auto &entry : targets) {
        if (entry->active.load())
            entry->handler(notification);
    }
}

int NotificationCenter::observerCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts block and member-function observers together.
    return int(m_entries.size());
}

} // namespace tarvex
