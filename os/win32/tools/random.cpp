// Random bytes from the system: RtlGenRandom, exported by advapi32 as
// SystemFunction036, which the library links already.
#include <windows.h>

#include <cstddef>

#include "os/tools.h"

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace os {

bool RandomBytes(void* out, std::size_t size) {
    if (out == nullptr) return false;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG chunk = size > 65536 ? 65536 : static_cast<ULONG>(size);
        if (!SystemFunction036(bytes, chunk)) return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace os
