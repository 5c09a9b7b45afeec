#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace tarvex::test {

// The child of `parent` (at any depth) with this type and object name: an outlet of a layout by the
// name the layout gives it, or a controller by the name its owner gives it. A missing one stops the
// test run there, saying what was looked for, rather than failing later on a null pointer.
template <class T> T *namedChild(const QObject *parent, const QString &name)
{
    T *found = parent ? parent->findChild<T *>(name) : nullptr;
    if (!found)
        qFatal("No %s named \"%s\" in the %s", T::staticMetaObject.className(), qPrintable(name),
            parent ? parent->metaObject()->className() : "null parent");
    return found;
}

} // namespace tarvex::test
