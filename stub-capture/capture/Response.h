#pragma once
#include "capture/Records.h"
