#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "os/tools.h"

namespace os {

void LimitHeapPools(int pools) {
#if defined(M_ARENA_MAX)
    if (pools > 0) mallopt(M_ARENA_MAX, pools);
#else
    (void)pools;
#endif
}

}  // namespace os
