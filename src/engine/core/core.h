#pragma once

// The framework: everything in this folder that other folders may use.
// Other folders include this header only.

#include "core/Version.h"
