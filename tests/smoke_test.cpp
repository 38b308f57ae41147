#include <gtest/gtest.h>

#include "OVRUDidado.h"

TEST(CreateMediaServer, NullOutFails) { EXPECT_EQ(MS_RC_FAIL, CreateMediaServer(0, 0)); }
