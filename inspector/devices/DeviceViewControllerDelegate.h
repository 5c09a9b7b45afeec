#pragma once

namespace tarvex {

class DeviceViewController;

// Told when the user has picked a device in the list. Implementers are QObjects, so that the list can
// hold them weakly.
class DeviceViewControllerDelegate
{
public:
    virtual ~DeviceViewControllerDelegate() = default;
    virtual void deviceViewControllerDidFinishSelectingDevice(DeviceViewController *controller) = 0;
};

} // namespace tarvex
