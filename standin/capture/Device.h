/*
 * A device record matched by uuid and name together: isEqual and operator== both compare the two,
 * and it is shared as a pointer to const.
 */
#pragma once
#include <QString>
#include <memory>

namespace tarvex {

class Device
{
public:
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &v) { m_uuid = v; }
    QString name() const { return m_name; }
    void setName(const QString &v) { m_name = v; }
    bool isEqual(const Device &o) const { return m_uuid == o.m_uuid && m_name == o.m_name; }
    bool operator==(const Device &o) const { return isEqual(o); }

private:
    QString m_uuid;
    QString m_name;
};

using DevicePtr = std::shared_ptr<const Device>;

} // namespace tarvex
