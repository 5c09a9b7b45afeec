#pragma once

// The wizard's "older" comparison of framework versions is the window's: platform's SemanticVersion.
#include "platform/SemanticVersion.h"
