#include "os/os.h"

#include <ctime>

namespace os {

std::uint32_t TickCount() {
    // Milliseconds of the monotonic clock, cut to 32 bits so that it wraps
    // like timeGetTime; callers compare ticks by difference.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec / 1000000L);
    return static_cast<std::uint32_t>(ms);
}

void NowLocal(LocalTime* out) {
    if (out == nullptr) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local = tm();
    localtime_r(&seconds, &local);
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    // A leap second (tm_sec 60) is shown as 59, the most SYSTEMTIME holds.
    out->second = local.tm_sec > 59 ? 59 : local.tm_sec;
    out->millisecond = static_cast<int>(now.tv_nsec / 1000000L);
}

std::int64_t UnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace os
