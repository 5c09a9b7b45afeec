// Stand-in for the capture store until it lands on main (built only while capture/Data.h is absent).
#pragma once
#include "capture/Records.h"
#include <QList>
#include <QHash>

namespace tarvex {

class Data
{
public:
    static Data &sharedInstance();
    void clearDataForDevice(const DevicePtr &device);
    void addRequest(const RequestPtr &request, const DevicePtr &device);
    void addResponse(const ResponsePtr &response, const DevicePtr &device);
    ResponsePtr responseForRequest(const RequestPtr &request, const DevicePtr &device) const;

private:
    struct Entry
    {
        DevicePtr device;
        QList<RequestPtr> requests;
        QList<ResponsePtr> responses;
    };
    Entry *entryFor(const DevicePtr &device);
    const Entry *entryFor(const DevicePtr &device) const;
    QList<Entry> m_entries;
};

} // namespace tarvex
