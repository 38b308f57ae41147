// The row of `ovms panel`: the control panel itself lives in panel/.
#include <memory>
#include <string>

#include "tools/ovms/Commands.h"
#include "tools/ovms/EventQueue.h"
#include "tools/ovms/panel/Panel.h"

namespace ovms {

Runner DefinePanel(CLI::App* command) {
    struct CArguments {
        int port = 0;
        panel::CPanelOptions options;
    };
    auto arguments = std::make_shared<CArguments>();
    command->add_option("--port", arguments->port, "port of the panel (0: any free port)")
        ->check(CLI::Range(0, 65535));
    command->add_flag("--open", arguments->options.open, "open the panel in the browser");
    return OnServer([arguments](IOV_MS_MediaServer*, CSession& session, COutcome* out) {
        CatchInterrupts();
        session.Disarm();  // the panel answers for its own requests
        arguments->options.port = static_cast<std::uint16_t>(arguments->port);
        // The panel releases the server object itself, after its handler is done.
        std::string error;
        const bool ran =
            panel::RunPanel(session.HandOverServer(), arguments->options, InterruptFlag(), &error);
        out->shown = true;
        if (!ran) out->error = error;
    });
}

}  // namespace ovms
