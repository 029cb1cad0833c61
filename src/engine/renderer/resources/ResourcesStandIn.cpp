// The range check of legacy variables.

#include "renderer/platform/platform.h"
#include "renderer/resources/resources.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

void R_CheckRangeCvar(Cvar::LegacyView* cv, float minimum, float maximum, bool integral) {
    if (!cv) {
        return;
    }
    // The cast drops the fraction toward zero: 2.7 is written back as 2, and -2.7 as -2.
    if (integral && cv->value != static_cast<float>(static_cast<int>(cv->value))) {
        Log::Warn("cvar '%s' must be integral (%f)", cv->name, cv->value);
        Cvar_Set(cv->name, va("%d", static_cast<int>(cv->value)));
    }
    // A value equal to a bound passes. With bounds 0 and 4, an integral variable at 7.5 first gets
    // 7 and then 4, with a warning for each.
    if (cv->value < minimum) {
        Log::Warn("cvar '%s' out of range (%g < %g)", cv->name, cv->value, minimum);
        Cvar_SetNumber(cv->name, minimum);
    } else if (cv->value > maximum) {
        Log::Warn("cvar '%s' out of range (%g > %g)", cv->name, cv->value, maximum);
        Cvar_SetNumber(cv->name, maximum);
    }
}
