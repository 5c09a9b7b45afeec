#pragma once

#include "capture/Records.h"
#include "inspector/window/StatusButtonCell.h"

#include <QPushButton>
#include <QTimer>

namespace tarvex {

// The main window's device button: the platform's bezel with the StatusButtonCell's content, redrawn
// every second so that the online pill follows the store without any notification.
class StatusButton : public QPushButton
{
    Q_OBJECT

public:
    explicit StatusButton(QWidget *parent = nullptr);

    DevicePtr device() const { return m_device; }
    void setDevice(const DevicePtr &device);

    StatusButtonCell &cell() { return m_cell; }
    const StatusButtonCell &cell() const { return m_cell; }
    QTimer *updateTimer() const { return m_updateTimer; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DevicePtr m_device;
    StatusButtonCell m_cell;
    QTimer *m_updateTimer = nullptr;
};

} // namespace tarvex
