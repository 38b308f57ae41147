// The tools' shared pieces (tools/common/) under the names the agent's code
// uses: its locks and threads, the media table, the path rules and the
// URL escapes.
//
// The agent's locks are the standard library's ordinary mutex, not the
// library's first-come-first-served one: every section they guard is short
// (a state file's write at most) and never waits on a peer, and many
// connection threads take them back to back.  A fair lock hands itself to
// the sleeping waiter on every release, so each request paid a wake-up and
// a switch and the threads convoyed; an ordinary mutex lets the running
// thread go on, and no thread waits long because each one leaves the lock
// between requests to read and send.
#ifndef TOOLS_AGENT_COMMON_H
#define TOOLS_AGENT_COMMON_H

#include <mutex>

#include "tools/common/Http.h"
#include "tools/common/MediaTypes.h"
#include "tools/common/Paths.h"
#include "tools/common/Threads.h"

namespace agent {

using CMutex = std::mutex;
using CLock = std::lock_guard<std::mutex>;
using tools::kConnectionStackBytes;
using tools::RunThread;
using tools::SendAll;

using tools::kKindAudio;
using tools::kKindImage;
using tools::kKindNone;
using tools::kKindVideo;
using tools::MediaKind;
using tools::MimeType;

using tools::JoinExclusions;
using tools::PathWithin;
using tools::SplitExclusions;

using tools::AppendPercentEncoded;
using tools::PercentDecode;
using tools::PercentEncode;

}  // namespace agent

#endif  // TOOLS_AGENT_COMMON_H
