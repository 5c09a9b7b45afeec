#pragma once

// The captured records. Each header declares its shared pointer's metatype, so that notification
// payloads carry records as QVariant::fromValue(ptr) and read them back with .value<DevicePtr>().
#include "capture/Device.h"
#include "capture/Displayable.h"
#include "capture/QVModel.h"
#include "capture/Request.h"
#include "capture/Response.h"
