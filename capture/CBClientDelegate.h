#pragma once

#include <QByteArray>

namespace tarvex {

class CBClient;

// Receives the whole messages that a Bluetooth LE client reassembles.
class CBClientDelegate
{
public:
    virtual ~CBClientDelegate() = default;
    virtual void clientDidReceiveData(CBClient *client, const QByteArray &data) = 0;
};

} // namespace tarvex
