// Faults the fuzz targets found, each kept as a test of the behaviour that
// mends it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/events/ClientPortList.h"

namespace {

// A program whose name holds a comma: its entry must stay one piece of the
// list, so a second registration replaces it and a removal takes all of it.
TEST(FuzzFindings, AProgramNameWithACommaKeepsOneEntry) {
    char key[kClientPortKeySize];
    ClientPortEntryKey("C:\\Programs\\Foo, Inc.exe", key, sizeof key);
    EXPECT_STREQ("Foo_ Inc=", key);

    char once[kClientPortBuildSize];
    ListWithClientPort("Player=702", key, 701, once, sizeof once);
    EXPECT_STREQ("Player=702,Foo_ Inc=701", once);
    char twice[kClientPortBuildSize];
    ListWithClientPort(once, key, 705, twice, sizeof twice);
    EXPECT_STREQ("Player=702,Foo_ Inc=705", twice);
    char removed[kClientPortBuildSize];
    ListWithoutClientPort(twice, 705, removed, sizeof removed);
    EXPECT_STREQ("Player=702", removed);
}

}  // namespace
