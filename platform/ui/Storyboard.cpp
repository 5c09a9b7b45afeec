/*
 * Maps identifiers to factory functions on one process-wide instance; instantiation calls the
 * factory and stamps the identifier on the controller.
 */
#include "platform/ui/Storyboard.h"

namespace tarvex {

Storyboard &Storyboard::main()
{
    static Storyboard storyboard;
    return storyboard;
}

void Storyboard::registerScene(const QString &identifier, Factory factory)
{
    // Registering an identifier again replaces its earlier factory.
    m_factories.insert(identifier, std::move(factory));
}

ViewController *Storyboard::instantiateControllerWithIdentifier(const QString &identifier) const
{
    const auto it = m_factories.constFind(identifier);
    if (it == m_factories.constEnd())
        return nullptr;
    ViewController *controller = it.value()();
    if (controller)
        controller->setIdentifier(identifier);
    return controller;
}

} // namespace tarvex
