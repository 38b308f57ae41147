// Rows of the command table with arguments or outputs of their own: the
// server's sizes, services, identity and extension commands.
#include <memory>
#include <vector>

#include "common/Text.h"
#include "tools/ovms/Commands.h"

namespace ovms {

Runner DefineWmp(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        bool exists = false;
        out->result = server->QueryWMPStatus(&exists);
        out->outputs["wmp_exists"] = exists;
    });
}

Runner DefineSetMinSize(CLI::App* command) {
    auto sizes = std::make_shared<std::vector<int>>(3, 0);
    command->add_option("audio", (*sizes)[0], "bytes")->required();
    command->add_option("video", (*sizes)[1], "bytes")->required();
    command->add_option("image", (*sizes)[2], "bytes")->required();
    return OnServer([sizes](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        out->result = server->SetMinimumSize((*sizes)[0], (*sizes)[1], (*sizes)[2]);
    });
}

Runner DefineMinSize(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        int audio = 0, video = 0, image = 0;
        out->result = server->GetMinimumSize(&audio, &video, &image);
        if (out->result == MS_RC_OK)
            out->outputs = {{"audio", audio}, {"video", video}, {"image", image}};
    });
}

Runner DefineAddService(CLI::App* command) {
    struct CArguments {
        std::string protocol, url;
        int port = 0, type = 0;
    };
    auto arguments = std::make_shared<CArguments>();
    command->add_option("protocol", arguments->protocol)->required();
    command->add_option("port", arguments->port)->required();
    command->add_option("url", arguments->url)->required();
    command->add_option("type", arguments->type)->required();
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
        out->result = server->AddService(arguments->protocol.c_str(), arguments->port,
                                         arguments->url.c_str(), arguments->type);
    });
}

Runner DefineUdn(CLI::App*) {
    return OnServer([](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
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
    command->add_option("command", arguments->command)->required();
    command->add_option("param", arguments->param, "parameter text")->default_str("");
    command->add_option("--size", arguments->size, "bytes of the result buffer")
        ->capture_default_str()
        ->check(CLI::Range(0, 64 << 20));
    return OnServer([arguments](IOV_MS_MediaServer* server, CSession& session, COutcome* out) {
        int size = arguments->size;
        if (session.Options().wide) {
            std::vector<OV_WCHAR> buffer(static_cast<std::size_t>(size / 2 + 1), 0);
            out->result =
                server->Extension(arguments->command, ToUtf16(arguments->param.c_str()).c_str(),
                                  buffer.data(), &size);
            if (out->result == MS_RC_OK) out->outputs["ext_buf"] = ToUtf8(buffer.data());
        } else {
            std::vector<char> buffer(static_cast<std::size_t>(size + 1), 0);
            out->result = server->Extension(arguments->command, arguments->param.c_str(),
                                            buffer.data(), &size);
            if (out->result == MS_RC_OK) out->outputs["ext_buf"] = buffer.data();
        }
        out->outputs["ext_buf_size"] = size;
    });
}

}  // namespace ovms
