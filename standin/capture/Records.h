/*
 * Gathers the record headers and registers their shared pointers so QVariant can carry them.
 */
#pragma once
#include "capture/Device.h"
#include "capture/Request.h"
#include "capture/Response.h"
#include <QMetaType>

Q_DECLARE_METATYPE(tarvex::DevicePtr)
Q_DECLARE_METATYPE(tarvex::RequestPtr)
Q_DECLARE_METATYPE(tarvex::ResponsePtr)
