#pragma once

#include "platform/ui/ViewController.h"

#include <QHash>
#include <QString>

#include <functional>

namespace tarvex {

// Builds controllers by their identifiers ("DeviceViewController", "FrameworkSelectController", ...).
// Each layer registers the scenes it owns once at start-up; the layouts themselves are Designer forms
// that the controllers set up in loadView().
class Storyboard
{
public:
    using Factory = std::function<ViewController *()>;

    // The storyboard "Main".
    static Storyboard &main();

    void registerScene(const QString &identifier, Factory factory);

    // A new controller for the identifier, or nullptr for an unknown one.
    ViewController *instantiateControllerWithIdentifier(const QString &identifier) const;

    template <typename T> T *instantiate(const QString &identifier) const
    {
        ViewController *controller = instantiateControllerWithIdentifier(identifier);
        T *typed = qobject_cast<T *>(controller);
        if (controller && !typed)
            delete controller;
        return typed;
    }

private:
    QHash<QString, Factory> m_factories;
};

} // namespace tarvex
