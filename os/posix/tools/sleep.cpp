/*
 * Puts the calling thread to sleep for the full time, resuming with the remainder whenever a
 * signal interrupts it.
 */
#include <time.h>

#include <cerrno>

#include "os/tools.h"

namespace os {

void SleepMs(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    timespec rest;
    rest.tv_sec = milliseconds / 1000;
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace os
