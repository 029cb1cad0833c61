#pragma once

// The texts by which start-up and the "version" variable name this build.

#include "core/core.h"

namespace Sys {

// The build date is part of the product's identity, not of the machine that
// compiled it.
constexpr const char* BUILD_DATE = "Oct 19 2024";
// "%s %s %s %s": product and version, system, processor, build date.
constexpr const char* FULL_VERSION_BANNER = "Stonewhistle " KORVAN_VERSION " Linux i686 Oct 19 2024";

}  // namespace Sys
