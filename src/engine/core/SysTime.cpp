#include <chrono>
#include <ctime>

#include "core/Sys.h"

namespace Sys {

int Milliseconds() {
    // The first call fixes the origin; a function-local static makes that
    // race-free when the first calls come from several threads.
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::now() - origin;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

int64_t GetRealTime(RealTime* localTime) {
    time_t now = time(nullptr);
    if (localTime) {
        struct tm fields {};
        localtime_r(&now, &fields);
        localTime->tm_sec = fields.tm_sec;
        localTime->tm_min = fields.tm_min;
        localTime->tm_hour = fields.tm_hour;
        localTime->tm_mday = fields.tm_mday;
        localTime->tm_mon = fields.tm_mon;
        localTime->tm_year = fields.tm_year;
        localTime->tm_wday = fields.tm_wday;
        localTime->tm_yday = fields.tm_yday;
        localTime->tm_isdst = fields.tm_isdst;
    }
    return static_cast<int64_t>(now);
}

}  // namespace Sys
