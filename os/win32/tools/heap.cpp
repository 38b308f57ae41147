#include "os/tools.h"

namespace os {

void LimitHeapPools(int) {}  // one process heap already

}  // namespace os
