// ovms: a command-line host of the library.  Loads it as hosts do, creates
// the media server object and runs one operation per invocation (or prints
// events until interrupted).  Exit status 0 when the operation returned
// MS_RC_OK, 1 for any other result code, 2 for a usage or loading error.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "os/tools.h"
#include "tools/ovms/Library.h"
#include "tools/ovms/panel/Panel.h"

namespace {

using nlohmann::json;
typedef std::basic_string<OV_WCHAR> wstring;

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnSignal(int) { g_interrupted = 1; }

wstring Wide(const std::string& text) {
    const int units = os::Utf8ToUtf16(text.c_str(), -1, nullptr, 0);
    if (units <= 0) return wstring();
    wstring wide(static_cast<std::size_t>(units), 0);
    os::Utf8ToUtf16(text.c_str(), -1, &wide[0], units);
    wide.resize(static_cast<std::size_t>(units - 1));
    return wide;
}

std::string Narrow(const OV_WCHAR* text) {
    if (text == nullptr) return std::string();
    const int bytes = os::Utf16ToUtf8(text, -1, nullptr, 0);
    if (bytes <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(bytes), 0);
    os::Utf16ToUtf8(text, -1, &narrow[0], bytes);
    narrow.resize(static_cast<std::size_t>(bytes - 1));
    return narrow;
}

struct CGlobal {
    std::string library;
    std::string address;
    bool address_given = false;
    bool wide = false;
    bool json_output = false;
};

// What one operation hands back: its result code and named outputs.
struct COutcome {
    std::string operation;
    int result = MS_RC_OK;
    json outputs = json::object();
};

void Print(const CGlobal& global, const COutcome& outcome) {
    if (global.json_output) {
        json document = {{"operation", outcome.operation},
                         {"variant", global.wide ? "utf16" : "narrow"},
                         {"result", outcome.result},
                         {"result_name", ovms::ResultName(outcome.result)},
                         {"outputs", outcome.outputs}};
        std::printf("%s\n", document.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        return;
    }
    const char* name = ovms::ResultName(outcome.result);
    std::printf("%s: %s%s%d%s\n", outcome.operation.c_str(), name, name[0] ? " (" : "agent status ",
                outcome.result, name[0] ? ")" : "");
    for (auto it = outcome.outputs.begin(); it != outcome.outputs.end(); ++it) {
        if (it->is_array()) {
            std::printf("  %s: %zu\n", it.key().c_str(), it->size());
            for (const json& item : *it)
                std::printf("    %s\n", item.is_string() ? item.get<std::string>().c_str()
                                                         : item.dump().c_str());
        } else {
            std::printf("  %s: %s\n", it.key().c_str(),
                        it->is_string() ? it->get<std::string>().c_str() : it->dump().c_str());
        }
    }
}

// Prints every event as it arrives, on the library's event thread.
class CPrintingHandler : public IOV_MS_EventHandler {
public:
    explicit CPrintingHandler(bool json_output) : m_json(json_output) {}
    void OnNotifyPath1(int status, const OV_WCHAR* path) override {
        Show(MS_EVENT_PATH_1, "OnNotifyPath1", status, path, nullptr);
    }
    void OnNotifyPath2(int status, const OV_WCHAR* path) override {
        Show(MS_EVENT_PATH_2, "OnNotifyPath2", status, path, nullptr);
    }
    void OnNotifyPath3(int status, const OV_WCHAR* path) override {
        Show(MS_EVENT_PATH_3, "OnNotifyPath3", status, path, nullptr);
    }
    void OnNotifyPath4(int status, const OV_WCHAR* path) override {
        Show(MS_EVENT_PATH_4, "OnNotifyPath4", status, path, nullptr);
    }
    void OnNotifyServerWakeUP(int status) override {
        Show(MS_EVENT_SERVER_WAKEUP, "OnNotifyServerWakeUP", status, nullptr, nullptr);
    }
    void OnNotifyReserved(int) override {}
    void OnNotifyPathResult(int status, const OV_WCHAR* path, const OV_WCHAR* result) override {
        Show(MS_EVENT_PATH_RESULT, "OnNotifyPathResult", status, path, result);
    }
    int Count() const { return m_count.load(); }

private:
    void Show(int type, const char* name, int status, const OV_WCHAR* path,
              const OV_WCHAR* result) {
        if (m_json) {
            json event = {{"event", type}, {"handler", name}, {"status", status}};
            if (path != nullptr) event["file_path"] = Narrow(path);
            if (result != nullptr) event["result"] = Narrow(result);
            std::printf("%s\n", event.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        } else {
            std::printf("event %d %s status=%d", type, name, status);
            if (path != nullptr) std::printf(" path=%s", Narrow(path).c_str());
            if (result != nullptr) {
                std::string text = Narrow(result);
                for (char& c : text)
                    if (c == '\n') c = ' ';
                std::printf(" result=\"%s\"", text.c_str());
            }
            std::printf("\n");
        }
        std::fflush(stdout);
        ++m_count;
    }
    bool m_json;
    std::atomic<int> m_count{0};
};

typedef std::function<void(IOV_MS_MediaServer*, COutcome*)> Operation;

}  // namespace

int main(int argc, char** argv) {
    CGlobal global;
    CLI::App app{
        "ovms: command-line host of the OVRUDidado media server library.\n"
        "Each command runs one operation against the agent; exit status 0 means MS_RC_OK."};
    app.require_subcommand(1);
    app.add_option("--library", global.library, "path of the library (default: next to ovms)");
    app.add_option("--address", global.address,
                   "agent address a.b.c.d or a.b.c.d:port (default: the data directory's port)")
        ->each([&global](const std::string&) { global.address_given = true; });
    app.add_flag("--wide", global.wide, "use the UTF-16 variant of the operation");
    app.add_flag("--json", global.json_output, "print the outcome as JSON");

    Operation operation;
    std::string name;
    auto command = [&app, &name](const char* command_name, const char* help) {
        CLI::App* sub = app.add_subcommand(command_name, help);
        sub->parse_complete_callback([&name, command_name] { name = command_name; });
        return sub;
    };
    auto simple = [&](const char* command_name, const char* help,
                      std::function<int(IOV_MS_MediaServer*)> call) {
        command(command_name, help)->final_callback([&operation, call] {
            operation = [call](IOV_MS_MediaServer* server, COutcome* out) {
                out->result = call(server);
            };
        });
    };
    auto number_query = [&](const char* command_name, const char* help, const char* key,
                            std::function<int(IOV_MS_MediaServer*, int*)> call) {
        command(command_name, help)->final_callback([&operation, call, key] {
            operation = [call, key](IOV_MS_MediaServer* server, COutcome* out) {
                int value = 0;
                out->result = call(server, &value);
                if (out->result == MS_RC_OK) out->outputs[key] = value;
            };
        });
    };

    // ---- server
    simple("start", "StartMediaServer",
           [](IOV_MS_MediaServer* s) { return s->StartMediaServer(); });
    simple("stop", "StopMediaServer", [](IOV_MS_MediaServer* s) { return s->StopMediaServer(); });
    simple("drop", "DropConnection", [](IOV_MS_MediaServer* s) { return s->DropConnection(); });
    simple("auth-change", "NotifyAuthorizationChange",
           [](IOV_MS_MediaServer* s) { return s->NotifyAuthorizationChange(); });
    simple("pause-scan", "PauseScanFolder",
           [](IOV_MS_MediaServer* s) { return s->PauseScanFolder(); });
    simple("resume-scan", "ResumeScanFolder",
           [](IOV_MS_MediaServer* s) { return s->ResumeScanFolder(); });
    number_query("state", "GetServerState", "state",
                 [](IOV_MS_MediaServer* s, int* v) { return s->GetServerState(v); });
    number_query("network", "QueryNetworkStatus", "network_status",
                 [](IOV_MS_MediaServer* s, int* v) { return s->QueryNetworkStatus(v); });
    number_query("stream-state", "GetStreamState", "stream_state",
                 [](IOV_MS_MediaServer* s, int* v) { return s->GetStreamState(v); });
    number_query("quality", "GetQuality", "quality",
                 [](IOV_MS_MediaServer* s, int* v) { return s->GetQuality(v); });
    number_query("scan-state", "QueryScanState (0 idle, 1 scanning, 2 paused)", "scan_state",
                 [](IOV_MS_MediaServer* s, int* v) { return s->QueryScanState(v); });
    number_query("log-state", "GetLogState", "log_state",
                 [](IOV_MS_MediaServer* s, int* v) { return s->GetLogState(v); });

    int number_a = 0, number_b = 0, number_c = 0;
    auto number_setter = [&](const char* command_name, const char* help, const char* what,
                             std::function<int(IOV_MS_MediaServer*, int)> call) {
        CLI::App* sub = command(command_name, help);
        sub->add_option(what, number_a, what)->required();
        sub->final_callback([&operation, &number_a, call] {
            operation = [call, &number_a](IOV_MS_MediaServer* server, COutcome* out) {
                out->result = call(server, number_a);
            };
        });
    };
    number_setter("set-quality", "SetQuality", "quality",
                  [](IOV_MS_MediaServer* s, int v) { return s->SetQuality(v); });
    number_setter("away-mode", "ServerSetAwayModeKeyValue", "value",
                  [](IOV_MS_MediaServer* s, int v) { return s->ServerSetAwayModeKeyValue(v); });
    number_setter("priority", "SetProcessPriority", "priority",
                  [](IOV_MS_MediaServer* s, int v) { return s->SetProcessPriority(v); });
    number_setter("set-log-state", "SetLogState (bit 0 discovery, bit 1 streaming)", "flags",
                  [](IOV_MS_MediaServer* s, int v) { return s->SetLogState(v); });
    number_setter("remove-service", "RemoveService", "type", [](IOV_MS_MediaServer* s, int v) {
        return s->RemoveService(static_cast<unsigned>(v));
    });

    command("wmp", "QueryWMPStatus")->final_callback([&operation] {
        operation = [](IOV_MS_MediaServer* server, COutcome* out) {
            bool exists = false;
            out->result = server->QueryWMPStatus(&exists);
            out->outputs["wmp_exists"] = exists;
        };
    });
    {
        CLI::App* sub = command("set-min-size", "SetMinimumSize (bytes per kind)");
        sub->add_option("audio", number_a)->required();
        sub->add_option("video", number_b)->required();
        sub->add_option("image", number_c)->required();
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                out->result = server->SetMinimumSize(number_a, number_b, number_c);
            };
        });
    }
    command("min-size", "GetMinimumSize")->final_callback([&operation] {
        operation = [](IOV_MS_MediaServer* server, COutcome* out) {
            int audio = 0, video = 0, image = 0;
            out->result = server->GetMinimumSize(&audio, &video, &image);
            if (out->result == MS_RC_OK)
                out->outputs = {{"audio", audio}, {"video", video}, {"image", image}};
        };
    });

    // ---- texts, narrow or UTF-16
    std::string text_a, text_b;
    std::vector<std::string> excludes;
    auto text_command =
        [&](const char* command_name, const char* help, const char* what,
            std::function<int(IOV_MS_MediaServer*, const std::string&, bool)> call) {
            CLI::App* sub = command(command_name, help);
            sub->add_option(what, text_a, what)->required();
            sub->final_callback([&operation, &text_a, &global, call] {
                operation = [call, &text_a, &global](IOV_MS_MediaServer* server, COutcome* out) {
                    out->result = call(server, text_a, global.wide);
                };
            });
            return sub;
        };
    {
        CLI::App* sub = command("share", "ShareFolder, or ShareFolderEx with --exclude");
        sub->add_option("folder", text_a)->required();
        sub->add_option("--exclude", excludes,
                        "a folder below it that stays unshared (repeatable)");
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                if (excludes.empty()) {
                    out->result = global.wide ? server->ShareFolder(Wide(text_a).c_str())
                                              : server->ShareFolder(text_a.c_str());
                    return;
                }
                std::string list;
                for (const std::string& item : excludes) list += (list.empty() ? "" : "|") + item;
                out->result = global.wide
                                  ? server->ShareFolderEx(Wide(text_a).c_str(), Wide(list).c_str())
                                  : server->ShareFolderEx(text_a.c_str(), list.c_str());
            };
        });
    }
    text_command("unshare", "RemoveFolderByName", "folder",
                 [](IOV_MS_MediaServer* s, const std::string& t, bool wide) {
                     return wide ? s->RemoveFolderByName(Wide(t).c_str())
                                 : s->RemoveFolderByName(t.c_str());
                 });
    text_command("hide", "HideSharingFiles", "path",
                 [](IOV_MS_MediaServer* s, const std::string& t, bool wide) {
                     return wide ? s->HideSharingFiles(Wide(t).c_str())
                                 : s->HideSharingFiles(t.c_str());
                 });
    text_command("set-name", "SetFriendlyName", "name",
                 [](IOV_MS_MediaServer* s, const std::string& t, bool wide) {
                     return wide ? s->SetFriendlyName(Wide(t).c_str())
                                 : s->SetFriendlyName(t.c_str());
                 });
    text_command("sim-path", "SetSimPath", "path",
                 [](IOV_MS_MediaServer* s, const std::string& t, bool wide) {
                     return wide ? s->SetSimPath(Wide(t).c_str()) : s->SetSimPath(t.c_str());
                 });
    {
        CLI::App* sub = command("add-service", "AddService");
        sub->add_option("protocol", text_a)->required();
        sub->add_option("port", number_a)->required();
        sub->add_option("url", text_b)->required();
        sub->add_option("type", number_b)->required();
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                out->result =
                    server->AddService(text_a.c_str(), number_a, text_b.c_str(), number_b);
            };
        });
    }
    bool extended = false;
    {
        CLI::App* sub = command("folders", "QuerySharedFolders, or QuerySharedFoldersEx with --ex");
        sub->add_flag("--ex", extended, "with each folder's exclusions");
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                int count = 0;
                json folders = json::array();
                if (!extended && global.wide) {
                    const OV_WCHAR** list = nullptr;
                    out->result = server->QuerySharedFolders(&count, &list);
                    for (int i = 0; out->result == MS_RC_OK && i < count; ++i)
                        folders.push_back(Narrow(list[i]));
                } else if (!extended) {
                    const char** list = nullptr;
                    out->result = server->QuerySharedFolders(&count, &list);
                    for (int i = 0; out->result == MS_RC_OK && i < count; ++i)
                        folders.push_back(list[i]);
                } else if (global.wide) {
                    const OV_WCHAR** first = nullptr;
                    const OV_WCHAR** second = nullptr;
                    out->result = server->QuerySharedFoldersEx(&count, &first, &second);
                    for (int i = 0; out->result == MS_RC_OK && i < count; ++i)
                        folders.push_back(Narrow(first[i]) + " (excluded: " + Narrow(second[i]) +
                                          ")");
                } else {
                    const char** first = nullptr;
                    const char** second = nullptr;
                    out->result = server->QuerySharedFoldersEx(&count, &first, &second);
                    for (int i = 0; out->result == MS_RC_OK && i < count; ++i)
                        folders.push_back(std::string(first[i]) + " (excluded: " + second[i] + ")");
                }
                if (out->result == MS_RC_OK) out->outputs["folders"] = folders;
            };
        });
    }
    bool virtual_url = false;
    {
        CLI::App* sub = command("url", "GetURLfromPath, or GetVirtualURLfromPath with --virtual");
        sub->add_option("path", text_a)->required();
        sub->add_flag("--virtual", virtual_url, "the file's virtual URL");
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                if (global.wide) {
                    OV_WCHAR url[OV_MS_WURL_UNITS] = {0};
                    const wstring path = Wide(text_a);
                    out->result = virtual_url ? server->GetVirtualURLfromPath(path.c_str(), url)
                                              : server->GetURLfromPath(path.c_str(), url);
                    if (out->result == MS_RC_OK) out->outputs["url"] = Narrow(url);
                } else {
                    char url[OV_MS_URL_BUFFER_SIZE] = {0};
                    out->result = virtual_url ? server->GetVirtualURLfromPath(text_a.c_str(), url)
                                              : server->GetURLfromPath(text_a.c_str(), url);
                    if (out->result == MS_RC_OK) out->outputs["url"] = url;
                }
            };
        });
    }
    command("udn", "GetUDN")->final_callback([&operation] {
        operation = [](IOV_MS_MediaServer* server, COutcome* out) {
            char udn[OV_MS_UDN_BUFFER_SIZE] = {0};
            out->result = server->GetUDN(udn);
            if (out->result == MS_RC_OK) out->outputs["udn"] = udn;
        };
    });
    command("name", "GetFriendlyName")->final_callback([&] {
        operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
            if (global.wide) {
                OV_WCHAR name_buffer[OV_MS_WFRIENDLY_NAME_UNITS] = {0};
                out->result = server->GetFriendlyName(name_buffer);
                if (out->result == MS_RC_OK) out->outputs["friendly_name"] = Narrow(name_buffer);
            } else {
                char name_buffer[OV_MS_FRIENDLY_NAME_BUFFER_SIZE] = {0};
                out->result = server->GetFriendlyName(name_buffer);
                if (out->result == MS_RC_OK) out->outputs["friendly_name"] = name_buffer;
            }
        };
    });

    // ---- resources, extensions, events
    std::string thumbnail;
    {
        CLI::App* sub = command(
            "res", "GetResfromPath; the agent answers with a 1006 event (see: ovms events)");
        sub->add_option("path", text_a)->required();
        sub->add_option("--thumbnail", thumbnail,
                        "a picture file handed to the agent as the thumbnail");
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                std::vector<unsigned char> bytes;
                if (!thumbnail.empty()) {
                    std::FILE* file = os::OpenFileUtf8(thumbnail.c_str(), "rb");
                    if (file == nullptr) {
                        out->result = MS_RC_TYPE_CONFLIC;
                        out->outputs["error"] = "cannot read " + thumbnail;
                        return;
                    }
                    unsigned char buffer[4096];
                    std::size_t n;
                    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                        bytes.insert(bytes.end(), buffer, buffer + n);
                    std::fclose(file);
                }
                const unsigned char* data = bytes.empty() ? nullptr : bytes.data();
                const int size = static_cast<int>(bytes.size());
                out->result = global.wide ? server->GetResfromPath(Wide(text_a).c_str(), data, size)
                                          : server->GetResfromPath(text_a.c_str(), data, size);
            };
        });
    }
    int buffer_size = 4096;
    {
        CLI::App* sub = command(
            "ext",
            "Extension: 1 echo, 2 info, 3 listener down, 4 rescan, 5 file count, 6 send event");
        sub->add_option("command", number_a)->required();
        sub->add_option("param", text_a, "parameter text")->default_str("");
        sub->add_option("--size", buffer_size, "bytes of the result buffer")->capture_default_str();
        sub->final_callback([&] {
            operation = [&](IOV_MS_MediaServer* server, COutcome* out) {
                int size = buffer_size < 0 ? 0 : buffer_size;
                if (global.wide) {
                    std::vector<OV_WCHAR> buffer(static_cast<std::size_t>(size / 2 + 1), 0);
                    out->result =
                        server->Extension(number_a, Wide(text_a).c_str(), buffer.data(), &size);
                    if (out->result == MS_RC_OK) out->outputs["ext_buf"] = Narrow(buffer.data());
                } else {
                    std::vector<char> buffer(static_cast<std::size_t>(size + 1), 0);
                    out->result = server->Extension(number_a, text_a.c_str(), buffer.data(), &size);
                    if (out->result == MS_RC_OK) out->outputs["ext_buf"] = buffer.data();
                }
                out->outputs["ext_buf_size"] = size;
            };
        });
    }
    int event_count = 0, event_seconds = 0;
    bool events = false;
    {
        CLI::App* sub = command("events", "SetEventHandler, then print events until interrupted");
        sub->add_option("--count", event_count, "stop after this many events");
        sub->add_option("--seconds", event_seconds, "stop after this many seconds");
        sub->final_callback([&events] { events = true; });
    }

    panel::CPanelOptions panel_options;
    int panel_port = 0;
    bool run_panel = false;
    {
        CLI::App* sub =
            command("panel", "serve the web control panel on 127.0.0.1; prints its address");
        sub->add_option("--port", panel_port, "port of the panel (0: any free port)")
            ->check(CLI::Range(0, 65535));
        sub->add_flag("--open", panel_options.open, "open the panel in the browser");
        sub->final_callback([&] { run_panel = true; });
    }

    CLI11_PARSE(app, argc, argv);

    ovms::CLibrary library;
    std::string error;
    if (!library.Load(global.library, &error)) {
        std::fprintf(stderr, "ovms: cannot load the library: %s\n", error.c_str());
        return 2;
    }
    IOV_MS_MediaServer* server = nullptr;
    const int created =
        library.Create()(global.address_given ? global.address.c_str() : nullptr, &server);
    if (created != MS_RC_OK || server == nullptr) {
        std::fprintf(stderr, "ovms: CreateMediaServer failed (%d)\n", created);
        return 2;
    }

    COutcome outcome;
    outcome.operation = name;
    if (run_panel) {
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        panel_options.port = static_cast<std::uint16_t>(panel_port);
        return panel::RunPanel(server, panel_options, &g_interrupted);  // releases server
    }
    if (events) {
        CPrintingHandler handler(global.json_output);
        outcome.result = server->SetEventHandler(&handler);
        if (!global.json_output)
            std::printf("SetEventHandler: %s (%d); waiting for events%s\n",
                        ovms::ResultName(outcome.result), outcome.result,
                        event_count > 0 ? "" : " until interrupted");
        std::fflush(stdout);
        if (outcome.result == MS_RC_OK) {
            std::signal(SIGINT, OnSignal);
            std::signal(SIGTERM, OnSignal);
            const std::uint32_t start = os::TickCount();
            while (!g_interrupted && (event_count <= 0 || handler.Count() < event_count) &&
                   (event_seconds <= 0 ||
                    os::TickCount() - start < static_cast<std::uint32_t>(event_seconds) * 1000u))
                os::SleepMs(50);
        }
        server->Release();  // stops the event thread before the handler goes
    } else {
        operation(server, &outcome);
        server->Release();
        Print(global, outcome);
    }
    std::fflush(stdout);
    return outcome.result == MS_RC_OK ? 0 : 1;
}
