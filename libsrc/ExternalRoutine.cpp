#include "libsrc/ExternalRoutine.h"

#include "os/os.h"

namespace {
os::ProcessWide<CExternalRoutine> s_external_routine;  // outlives every thread
}

CExternalRoutine::~CExternalRoutine() {}

int CExternalRoutine::Call(void*, void*, void*) { return 0; }

std::int64_t CExternalRoutine::TimeOfDay(std::int64_t* out) {
    const std::int64_t now = os::UnixTime();
    if (out) *out = now;
    return now;
}

CExternalRoutine& ExternalRoutine() { return *s_external_routine; }
