// The tools' shared pieces (tools/common/) under the names the agent's code
// uses: its locks and threads, the media table, the path rules and the
// URL escapes.
#ifndef TOOLS_AGENT_COMMON_H
#define TOOLS_AGENT_COMMON_H

#include "tools/common/Http.h"
#include "tools/common/MediaTypes.h"
#include "tools/common/Paths.h"
#include "tools/common/Threads.h"

namespace agent {

using tools::CLock;
using tools::CMutex;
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

using tools::PercentDecode;
using tools::PercentEncode;

}  // namespace agent

#endif  // TOOLS_AGENT_COMMON_H
