// Rows of the command table with arguments or outputs of their own: the
// server's sizes, services, identity and extension commands.
#include <memory>
#include <vector>

#include "common/Text.h"
#include "tools/common/Extensions.h"
#include "tools/common/HiddenPages.h"
#include "tools/ovms/Arguments.h"
#include "tools/ovms/Commands.h"

namespace ovms {
namespace {

// The extension commands, one line each, from the agent's own list.
std::string ExtensionList() {
    // OV_AGENT_EXTENSIONS applies the macro it is given to each row of the list, so the loop-like
    // line below appends one help line per extension. A row added to the list shows up here and in
    // LastExtension without a change to either.
    std::string text = "The reference agent's extension commands:\n";
#define OV_EXTENSION_LINE(constant, number, what) \
    text += "  " + std::to_string(number) + "  " + what + "\n";
    OV_AGENT_EXTENSIONS(OV_EXTENSION_LINE)
#undef OV_EXTENSION_LINE
    return text + "Another agent may answer other numbers, or none.";
}

// The highest number of the agent's own list.
int LastExtension() {
    // Takes the maximum, not the final row, so the list need not be sorted: numbers 1, 3, 2 give
    // 3.
    int last = 0;
#define OV_EXTENSION_NUMBER(constant, number, what) last = number > last ? number : last;
    OV_AGENT_EXTENSIONS(OV_EXTENSION_NUMBER)
#undef OV_EXTENSION_NUMBER
    return last;
}

}  // namespace

Runner DefineWmp(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        bool exists = false;
        out->result = server->QueryWMPStatus(&exists);
        // Set whatever the result is; after a failed call it shows the initial false unless the
        // call wrote something else.
        out->outputs["wmp_exists"] = exists;
    });
}

Runner DefineSetMinSize(CLI::App* command) {
    // The options write into these elements when the command line is parsed, after this function
    // has returned. The runner's copy of the shared pointer keeps them alive until then and during
    // the run. The vector must not be resized, since the options hold references to its elements.
    auto sizes = std::make_shared<std::vector<int>>(3, 0);
    // The library takes up to 1 GiB; the reference agent refuses a negative size.
    command->add_option("audio", (*sizes)[0], "smallest audio file, 0 to 1073741824 bytes")
        ->required();
    command->add_option("video", (*sizes)[1], "smallest video file, 0 to 1073741824 bytes")
        ->required();
    command->add_option("image", (*sizes)[2], "smallest picture file, 0 to 1073741824 bytes")
        ->required();
    return OnServer([sizes](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        out->result = server->SetMinimumSize((*sizes)[0], (*sizes)[1], (*sizes)[2]);
    });
}

Runner DefineMinSize(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        int audio = 0, video = 0, image = 0;
        out->result = server->GetMinimumSize(&audio, &video, &image);
        // Left out on failure, so that the zeros above are not mistaken for sizes the agent
        // reported.
        if (out->result == MS_RC_OK)
            out->outputs = {{"audio", audio}, {"video", video}, {"image", image}};
    });
}

Runner DefineAddService(CLI::App* command) {
    struct CArguments {
        std::string protocol, url;
        int port = 0, type = 0;
    };
    // Shared for the same reason as in DefineSetMinSize: parsing fills the fields after this
    // function returns, and the runner reads them later.
    auto arguments = std::make_shared<CArguments>();
    command->add_option("protocol", arguments->protocol, "the service's protocol, such as http")
        ->required();
    // No range check here: the number goes to the library as typed, and a refusal is explained by
    // the add-service rows of the table in Results.cpp.
    command->add_option("port", arguments->port, "the port it listens on, 1 to 65535")->required();
    command->add_option("url", arguments->url, "where it answers, such as http://192.168.1.2:8080/")
        ->required();
    command
        ->add_option("type", arguments->type,
                     "its type number, 0 or more (remove-service takes 0, 1 or 2)")
        ->required();
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        out->result = server->AddService(arguments->protocol.c_str(), arguments->port,
                                         arguments->url.c_str(), arguments->type);
    });
}

Runner DefineUdn(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        // GetUDN is given no size, so the buffer has to be of the length the library's header
        // defines.
        char udn[OV_MS_UDN_BUFFER_SIZE] = {0};
        out->result = server->GetUDN(udn);
        if (out->result == MS_RC_OK) out->outputs["udn"] = udn;
    });
}

Runner DefineExtension(CLI::App* command) {
    struct CArguments {
        int command = 0;
        std::string param;
        int size = 4096;
    };
    auto arguments = std::make_shared<CArguments>();
    // The highest number appears only in the help text. A larger one is still sent, since another
    // agent may know it.
    command
        ->add_option("command", arguments->command,
                     "the extension's number: 1 to " + std::to_string(LastExtension()) +
                         " for the reference agent (listed below)")
        ->required();
    command->add_option("param", arguments->param, "its parameter text (ExtParam)")
        ->default_str("");
    command->footer(ExtensionList());
    // At most 64 << 20, which is 67108864 bytes; this bounds the buffer allocated in the runner.
    command->add_option("--size", arguments->size, "bytes of the result buffer")
        ->capture_default_str()
        ->check(CLI::Range(0, 64 << 20));
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        // A copy, because the call takes the address: it passes the capacity in and may leave
        // another number there, which is reported as ext_buf_size.
        int size = arguments->size;
        if (session.Options().wide) {
            // The size counts bytes in this variant too. The default 4096 makes 2049 units: 2048
            // that the call may fill and a zero behind them. An odd 5 makes 3 units, and 0 still
            // leaves one for the terminator.
            std::vector<OV_WCHAR> buffer(static_cast<std::size_t>(size / 2 + 1), 0);
            out->result =
                server->Extension(arguments->command, ToUtf16(arguments->param.c_str()).c_str(),
                                  buffer.data(), &size);
            if (out->result == MS_RC_OK) out->outputs["ext_buf"] = ToUtf8(buffer.data());
        } else {
            // One byte more than the call is told about, so the text stays terminated even when
            // the reply fills the whole size. It is read as a C string and so ends at its first
            // zero byte.
            std::vector<char> buffer(static_cast<std::size_t>(size + 1), 0);
            out->result = server->Extension(arguments->command, arguments->param.c_str(),
                                            buffer.data(), &size);
            if (out->result == MS_RC_OK) out->outputs["ext_buf"] = buffer.data();
        }
        // Reported on failure as well, unlike the text.
        out->outputs["ext_buf_size"] = size;
    });
}

// The hidden paths, page by page (the agent answers as many as fit its
// reply): bounded by the count the first page gives and by a number of
// pages, so a list that changes meanwhile cannot keep ovms asking.
Runner DefineHidden(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        std::vector<std::string> entries;
        std::size_t total = 0;
        std::vector<char> buffer(64 * 1024 + 1, 0);
        for (int page = 0; page < 100000; ++page) {
            // Set again for each page because the call may have changed it. The last byte of the
            // buffer is kept out of the size, and clearing the buffer removes the previous page,
            // so a shorter reply cannot be followed by old text.
            int size = static_cast<int>(buffer.size()) - 1;
            std::fill(buffer.begin(), buffer.end(), '\0');
            // The parameter is how many entries are already held, so the next page starts behind
            // them: "0" at first, then "40" after 40 entries.
            out->result =
                server->Extension(tools::kExtListHidden, std::to_string(entries.size()).c_str(),
                                  buffer.data(), &size);
            // Pages gathered so far are dropped here, as the outputs are set only after the loop:
            // a partial list is never shown as the list.
            if (out->result != MS_RC_OK) return;
            const std::size_t before = entries.size();
            if (!tools::ParseHiddenPage(buffer.data(), &total, &entries)) {
                // The call succeeded but its text cannot be parsed, so the result is turned into a
                // failure. Only the first 80 bytes of the reply are quoted.
                out->result = MS_RC_FAIL;
                out->error = "the agent's answer is no list of hidden paths: \"" +
                             std::string(buffer.data()).substr(0, 80) + "\"";
                return;
            }
            // With a total of 250 and pages of 100, the sizes 100, 200 and 250 end the loop after
            // three calls. A page that adds nothing ends it too, as asking again from the same
            // position would not get further.
            if (entries.size() >= total || entries.size() == before) break;
        }
        out->outputs["hidden"] = entries;
        // The agent's count, not the length of the list; the two differ if the loop ended on a
        // page that added nothing.
        out->outputs["hidden_count"] = total;
    });
}

Runner DefineUnhide(CLI::App* command) {
    auto path = std::make_shared<std::string>();
    command->add_option("path", *path, "a hidden path as ovms hidden lists it, made absolute")
        ->required();
    return OnServer([path](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        char buffer[256] = {0};
        int size = static_cast<int>(sizeof buffer) - 1;
        // The call wants a result buffer, but its text is not shown; the result code alone tells
        // how it went, with the unhide rows in Results.cpp for 404 and 414.
        out->result =
            server->Extension(tools::kExtUnhide, AbsolutePath(*path).c_str(), buffer, &size);
    });
}

}  // namespace ovms
