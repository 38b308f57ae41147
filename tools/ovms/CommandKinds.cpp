/*
 * Builds the common kinds of command from one library call each. A factory returns a Definer,
 * which adds the command's options and returns a Runner; the Runner later gets the session, makes
 * the call and fills the outcome. OnServer holds the steps shared by these Runners.
 */
#include <memory>

#include "common/Text.h"
#include "tools/ovms/Arguments.h"
#include "tools/ovms/Commands.h"

namespace ovms {

Runner OnServer(ServerCall call) {
    return [call](CSession& session, COutcome* out) {
        IOV_MS_MediaServer* server = session.Server(out);
        session.Arm();
        if (server != nullptr) call(server, session, out);
        // Reached with or without a server, so each Arm is paired with a Disarm.
        session.Disarm();
    };
}

Definer Simple(std::function<int(IOV_MS_MediaServer*)> call) {
    return [call](CLI::App*) {
        return OnServer([call](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
            out->result = call(server);
        });
    };
}

Definer NumberQuery(const char* key, std::function<int(IOV_MS_MediaServer*, int*)> call,
                    Words words) {
    return [key, call, words](CLI::App*) {
        return OnServer([key, call, words](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
            int value = 0;
            out->result = call(server, &value);
            // After a failed call the value is no answer; going on would report the initial 0 as
            // one.
            if (out->result != MS_RC_OK) return;
            out->outputs[key] = value;
            // With key "state", the number goes under "state" and its words under "state_name".
            if (words != nullptr) out->outputs[std::string(key) + "_name"] = words(value);
        });
    };
}

Definer NumberSetter(const char* what, const char* help,
                     std::function<int(IOV_MS_MediaServer*, int)> call) {
    return [what, help, call](CLI::App* command) {
        // The option keeps a reference to this int and writes it during parsing, after this
        // function has returned. Shared ownership keeps it alive for the Runner, which reads it
        // later.
        auto value = std::make_shared<int>(0);
        command->add_option(what, *value, help)->required();
        return OnServer([value, call](IOV_MS_MediaServer* server, CSession&, COutcome* out) {
            out->result = call(server, *value);
        });
    };
}

Definer TextSetter(const char* what, const char* help, bool is_path,
                   std::function<int(IOV_MS_MediaServer*, const char*)> narrow,
                   std::function<int(IOV_MS_MediaServer*, const OV_WCHAR*)> wide) {
    return [what, help, is_path, narrow, wide](CLI::App* command) {
        auto text = std::make_shared<std::string>();
        command
            ->add_option(
                what, *text,
                std::string(help) + (is_path ? ": a path, made absolute from the current directory"
                                             : "; quoted when it holds blanks"))
            ->required();
        return OnServer([text, is_path, narrow, wide](IOV_MS_MediaServer* server, CSession& session,
                                                      COutcome* out) {
            const std::string value = is_path ? AbsolutePath(*text) : *text;
            // The UTF-16 text is a temporary that lives until the call returns, so its pointer is
            // good only during the call.
            out->result = session.Options().wide ? wide(server, ToUtf16(value.c_str()).c_str())
                                                 : narrow(server, value.c_str());
        });
    };
}

}  // namespace ovms
