#include "cli/hallo_command.h"
#include "cli/cli_command.h"

#include <iostream>
#include <memory>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/link/transact.h"
#include "platform/hooks.h"

namespace {

// What the link received last, while the sink installed before (the --raw printer) still
// gets every line.
class LastAnswer {
public:
    LastAnswer() {
        previous_ = raw_data_sink(previous_context_);
        set_raw_data_sink(listen, this);
    }
    ~LastAnswer() { set_raw_data_sink(previous_, previous_context_); }
    LastAnswer(const LastAnswer&) = delete;
    LastAnswer& operator=(const LastAnswer&) = delete;

    std::vector<uint8_t> bytes;

private:
    static void listen(void* context, const char* label, const uint8_t* bytes, int count) {
        auto* self = static_cast<LastAnswer*>(context);
        if (label[0] == 'R') self->bytes.assign(bytes, bytes + count);
        if (self->previous_) self->previous_(self->previous_context_, label, bytes, count);
    }

    RawDataSink previous_ = nullptr;
    void* previous_context_ = nullptr;
};

}  // namespace

int hallo_on(SerialHandle port, int baud, std::ostream& out, const BusSettings& settings) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    set_command(*block, CommandKind::connection_test);
    LastAnswer answer;
    run_command(*block);
    out << block->response.c_str();
    if (block->outcome.answer == other_answer) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        for (uint8_t b : answer.bytes) {
            if (!hex.empty()) hex += ' ';
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0x0F];
        }
        out << ": " << answer.bytes.size() << " bytes that are not an acknowledgement (" << hex << ")";
    }
    out << '\n';
    if (const char* stopped = line_fault_text(block->outcome.line_fault, block->port)) {
        std::cerr << "tarvo-cli: the connection test stopped: " << stopped << "\n";
        return 1;
    }
    // "Unknown": something answered, which the window program shows as a working connection.
    return block->outcome.answer == no_answer ? 1 : 0;
}

int run_hallo(const BusOptions& options) {
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    const int status = hallo_on(bus.port, bus.baud, std::cout, bus.settings);
    serial_close(bus.port);
    if (status == 1) note_line_used(bus);
    std::cout.flush();
    return status;
}

namespace {

void add_hallo_options(CLI::App& command, CliShared& shared) { add_bus_options(command, shared.bus); }

int run_hallo_command(CliShared& shared) { return run_hallo(shared.bus); }

}  // namespace

const CliCommand kHalloCommand = {"hallo", "test the connection (SND_NKE to 254)", add_hallo_options,
                                  run_hallo_command, true};
