// What the fuzz targets share: a private root for the machine's folders, one
// client object per process, and a check that stops the run with a message.
#ifndef FUZZ_FUZZSUPPORT_H
#define FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/ClientMediaServer.h"

// A root of this process's own below $OVMS_FUZZ_ROOT (else the temporary
// directory), set as OVMS_ROOT before anything reads it.  Returns it, with
// no separator at the end.
const std::string& FuzzRoot();

// The one client object of the process, created on first use; its settings
// name no port, so it never connects anywhere.
CClientMediaServer& FuzzClient();

// Aborts with the message when the condition fails: libFuzzer saves the
// input that broke the property.
#define FUZZ_CHECK(condition, message) \
    ((condition) ? (void)0 : FuzzFail(__FILE__, __LINE__, #condition, message))
[[noreturn]] void FuzzFail(const char* file, int line, const char* condition, const char* message);

#endif  // FUZZ_FUZZSUPPORT_H
