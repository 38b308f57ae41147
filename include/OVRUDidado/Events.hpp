/*
 * OVRUDidado/Events.hpp: what the agent reports, as types (included by
 * OVRUDidado.hpp): events, the server's and the scan's states, the progress
 * of a scan and the resource that answers GetResfromPath.
 */
#ifndef OVRUDIDADO_EVENTS_HPP
#define OVRUDIDADO_EVENTS_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OVRUDidado.h"
#include "OVRUDidado/Results.hpp"
#include "OVRUDidado/Text.hpp"

namespace OVRUDidado {

enum class EventType : int {
    Path1 = MS_EVENT_PATH_1,
    Path2 = MS_EVENT_PATH_2,
    Path3 = MS_EVENT_PATH_3,
    Path4 = MS_EVENT_PATH_4,
    ServerWakeUp = MS_EVENT_SERVER_WAKEUP,
    PathResult = MS_EVENT_PATH_RESULT,
};

/* "MS_EVENT_PATH_1" ..., "" for another number. */
inline const char* EventName(EventType type) noexcept {
    switch (type) {
        case EventType::Path1:
            return "MS_EVENT_PATH_1";
        case EventType::Path2:
            return "MS_EVENT_PATH_2";
        case EventType::Path3:
            return "MS_EVENT_PATH_3";
        case EventType::Path4:
            return "MS_EVENT_PATH_4";
        case EventType::ServerWakeUp:
            return "MS_EVENT_SERVER_WAKEUP";
        case EventType::PathResult:
            return "MS_EVENT_PATH_RESULT";
    }
    return "";
}

/* The IOV_MS_EventHandler operation that an event reaches. */
inline const char* EventHandlerName(EventType type) noexcept {
    switch (type) {
        case EventType::Path1:
            return "OnNotifyPath1";
        case EventType::Path2:
            return "OnNotifyPath2";
        case EventType::Path3:
            return "OnNotifyPath3";
        case EventType::Path4:
            return "OnNotifyPath4";
        case EventType::ServerWakeUp:
            return "OnNotifyServerWakeUP";
        case EventType::PathResult:
            return "OnNotifyPathResult";
    }
    return "";
}

/* One event, its texts copied: the callback may keep the Event.  The texts
 * come in both forms: as the library passed them (UTF-16) and in UTF-8. */
struct Event {
    EventType type = EventType::Path1;
    int status = 0;
    WString file_path;           // empty for ServerWakeUp
    WString result;              // PathResult only
    std::string file_path_utf8;  // file_path in UTF-8
    std::string result_utf8;     // result in UTF-8
};

using EventCallback = std::function<void(const Event&)>;

/* GetServerState and the status of ServerWakeUp events.  The numbers are the
 * reference agent's (STATE 0 stopped, 1 started); another agent may report
 * other values, which the enum holds unchanged. */
enum class ServerState : int { Stopped = 0, Started = 1 };

/* QueryScanState: the reference agent's SCANSTATE values; another agent's
 * other numbers are held unchanged. */
enum class ScanState : int { Idle = 0, Scanning = 1, Paused = 2 };

/* "stopped", "started", or "unknown". */
inline const char* StateName(ServerState state) noexcept {
    switch (state) {
        case ServerState::Stopped:
            return "stopped";
        case ServerState::Started:
            return "started";
    }
    return "unknown";
}
/* "idle", "scanning", "paused", or "unknown". */
inline const char* StateName(ScanState state) noexcept {
    switch (state) {
        case ScanState::Idle:
            return "idle";
        case ScanState::Scanning:
            return "scanning";
        case ScanState::Paused:
            return "paused";
    }
    return "unknown";
}

/* The progress of a scan as the layer saw it: the path events (types 1001
 * to 1004) since the scan began and the agent's last state.  The reference
 * agent sends one 1001 event per file new to its catalog, with the file's
 * kind as status (1 audio, 2 video, 3 image); it sends no event when a scan
 * ends, which the layer learns from QueryScanState. */
struct ScanProgress {
    int found = 0;                      // path events of this scan
    std::string last_path;              // UTF-8, of the last of them
    int last_status = 0;                // its status
    ScanState state = ScanState::Idle;  // the agent's last answer
};

using ScanCallback = std::function<void(const ScanProgress&)>;

/* The answer to GetResfromPath: the result text of the 1006 event, read as
 * "Key: value" lines.  The keys are the reference agent's (FilePath, URL,
 * VirtualURL, MimeType, Size, Thumbnail); every line is also in `fields`. */
struct Resource {
    std::string file_path;  // FilePath: the file as the agent found it
    std::string url;        // URL
    std::string virtual_url;
    std::string mime_type;
    long long size = -1;    // Size in bytes, -1 when missing or not a number
    std::string thumbnail;  // Thumbnail: the thumbnail file, without " (N bytes)"
    std::vector<std::pair<std::string, std::string>> fields;  // every line, in order
    std::string text;                                         // the whole result text, UTF-8
    int status = 0;                                           // the event's status
};

/* Reads a result text: lines end in LF or CR LF; a line without ": " is
 * kept out of `fields`. */
inline Resource ParseResource(const std::string& text) {
    Resource resource;
    resource.text = text;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "FilePath")
            resource.file_path = value;
        else if (key == "URL")
            resource.url = value;
        else if (key == "VirtualURL")
            resource.virtual_url = value;
        else if (key == "MimeType")
            resource.mime_type = value;
        else if (key == "Size") {
            long long size = 0;
            bool digits = !value.empty() && value.size() <= 18;
            for (char c : value) {
                if (c < '0' || c > '9')
                    digits = false;
                else
                    size = size * 10 + (c - '0');
            }
            resource.size = digits ? size : -1;
        } else if (key == "Thumbnail") {
            // The reference agent adds " (N bytes)" to the file's path.
            const std::size_t open = value.rfind(" (");
            resource.thumbnail = open != std::string::npos && value.size() > 7 &&
                                         value.compare(value.size() - 7, 7, " bytes)") == 0
                                     ? value.substr(0, open)
                                     : value;
        }
        resource.fields.emplace_back(std::move(key), std::move(value));
    }
    return resource;
}

}  // namespace OVRUDidado

#endif /* OVRUDIDADO_EVENTS_HPP */
