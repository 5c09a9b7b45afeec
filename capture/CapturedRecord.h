#pragma once

#include "capture/Displayable.h"
#include "capture/Model.h"

#include <QDateTime>

#include <optional>

namespace tarvex {

// What a captured request and its response share: the uuid that pairs them, the body, the date, and
// the Displayable operations.
template <class T> class CapturedRecord : public Model<T>, public Displayable
{
public:
    QString uuid() const { return m_uuid; }
    QByteArray body() const override { return m_body; }
    bool hasBody() const { return !m_body.isNull(); }
    bool hasDate() const { return m_date.has_value(); }
    // UTC; invalid when unset.
    QDateTime date() const { return m_date ? dateFromSecondsSince1970(*m_date) : QDateTime(); }
    // The exact instant, seconds since 1970-01-01 00:00:00 UTC.
    std::optional<double> dateSecondsSince1970() const { return m_date; }

    void setUuid(const QString &value) { m_uuid = value; }
    void setBody(const QByteArray &value) override { m_body = value; }
    // An invalid QDateTime unsets the date.
    void setDate(const QDateTime &value)
    {
        m_date = value.isValid() ? std::optional<double>(value.toMSecsSinceEpoch() / 1000.0) : std::nullopt;
    }
    void setDateSecondsSince1970(std::optional<double> seconds) { m_date = seconds; }

    using QVModel::isEqual;
    bool isEqual(const Displayable &other) const override
    {
        const auto *record = dynamic_cast<const T *>(&other);
        return record && QVModel::isEqual(static_cast<const QVModel &>(*record));
    }
    size_t hash() const override { return QVModel::hash(); }
    QString description() const override { return describeRecord(T::className(), *this); }

    static ValueTransformer dateValueTransformer() { return secondsSince1970Transformer(); }
    static QHash<QString, ValueTransformer> propertyValueTransformers()
    {
        return {{QStringLiteral("date"), dateValueTransformer()}};
    }

protected:
    QString m_uuid;
    QByteArray m_body;
    std::optional<double> m_date;
};

} // namespace tarvex
