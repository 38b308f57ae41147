// The reference agent's extension commands (the ExtCmd of an Extension
// request), one list for the agent that answers them and the tools and
// tests that send them.
#ifndef TOOLS_COMMON_EXTENSIONS_H
#define TOOLS_COMMON_EXTENSIONS_H

namespace tools {

// X(constant, number, what it does)
#define OV_AGENT_EXTENSIONS(X)                                                 \
    X(kExtEcho, 1, "ExtBuf = ExtParam")                                        \
    X(kExtInfo, 2, "ExtBuf = version, ports, catalog size")                    \
    X(kExtListenerDown, 3, "closes the listener until the restart event")      \
    X(kExtRescan, 4, "starts a scan pass")                                     \
    X(kExtCatalogCount, 5, "ExtBuf = number of media files found")             \
    X(kExtSendEvent, 6, "ExtParam \"type,status,path\": sent to every client") \
    X(kExtListHidden, 7,                                                       \
      "ExtParam the index to start from: ExtBuf = the number of hidden "       \
      "entries, then entries from there, each after a '|'")                    \
    X(kExtUnhide, 8, "ExtParam a hidden entry, as listed: shown again")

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
