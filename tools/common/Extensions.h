// The reference agent's extension commands (the ExtCmd of an Extension
// request), one list for the agent that answers them and the tools and
// tests that send them.
#ifndef TOOLS_COMMON_EXTENSIONS_H
#define TOOLS_COMMON_EXTENSIONS_H

namespace tools {

// X(constant, number, what it does)
#define OV_AGENT_EXTENSIONS(X)                                                                \
    X(kExtEcho, 1, "echo: the answer is PARAM itself")                                        \
    X(kExtInfo, 2, "info: the agent's version, its ports and the number of files found")      \
    X(kExtListenerDown, 3,                                                                    \
      "listener down: the agent stops listening until the restart event (restart tests)")     \
    X(kExtRescan, 4, "rescan: a new scan of the shared folders")                              \
    X(kExtCatalogCount, 5, "file count: the number of media files found")                     \
    X(kExtSendEvent, 6, "send event: PARAM \"type,status,path\" goes to every client as one") \
    X(kExtListHidden, 7,                                                                      \
      "list hidden: PARAM the index to start from (empty: 0); the answer is the number of "   \
      "hidden paths, then paths from there, each after a '|', with '%' and '|' in a path as " \
      "%25 and %7C (ovms hidden reads them all)")                                             \
    X(kExtUnhide, 8, "unhide: PARAM a hidden path as listed, shown again (ovms unhide)")

#define OV_EXTENSION_CONSTANT(constant, number, what) constexpr int constant = number;
OV_AGENT_EXTENSIONS(OV_EXTENSION_CONSTANT)
#undef OV_EXTENSION_CONSTANT

// The numbers run from 1 without a gap, so a new command takes the next.
#define OV_EXTENSION_COUNT(constant, number, what) +1
constexpr int kExtensionCount = 0 OV_AGENT_EXTENSIONS(OV_EXTENSION_COUNT);
#undef OV_EXTENSION_COUNT
#define OV_EXTENSION_IN_ORDER(constant, number, what) \
    static_assert(number >= 1 && number <= kExtensionCount, #constant " in the run from 1");
OV_AGENT_EXTENSIONS(OV_EXTENSION_IN_ORDER)
#undef OV_EXTENSION_IN_ORDER

}  // namespace tools

#endif  // TOOLS_COMMON_EXTENSIONS_H
