#include "cli/read_command.h"

#include <iostream>
#include <memory>

#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "mbus/commands/executor_state.h"
#include "mbus/link/transact.h"
#include "platform/text.h"

namespace {

// Runs the readout block and prints what came; info.secondary names the device in the
// messages (UTF-8).
int read_block(CommandBlock& block, const ReadInfo& info, DecodeFormat format, std::ostream& out,
               std::ostream& err) {
    auto state = std::make_unique<ExecutorState>();
    run_command(block, *state);
    const ReadoutOutcome outcome = state->readout;
    const ReadoutResult& result = block.result.readout;
    if (outcome.merged) {
        // Records no device holds are no device's: none is printed.
        const std::string device = info.device();
        err << "tarvo-cli: the answer at " << device << " names " << cp1252_to_utf8(result.header.secondary_address.c_str())
            << ", which does not acknowledge its selection: two or more devices answer at " << device
            << " together (a collision); their records are not shown\n";
        return 1;
    }
    print_readout(result, outcome, format, info, out);
    out.flush();
    if (outcome.cut_short) {
        err << "tarvo-cli: stopped after " << outcome.telegrams << " telegrams (" << outcome.rows
            << " rows): the device announces more\n";
    }
    // A reset the meter did not acknowledge may not have chosen what the records show.
    const bool reset_unacknowledged = state->user_data.step == UserDataStep::sent && state->user_data.answer != acknowledged;
    if (reset_unacknowledged) {
        err << "tarvo-cli: " << info.device() << " did not acknowledge the application reset before the readout ("
            << (state->user_data.answer == no_answer ? "no answer" : "other answer") << ")\n";
    }
    const std::string device = info.device();
    if (const char* stopped = line_fault_text(block.line_fault, block.port)) {
        err << "tarvo-cli: readout of " << device << " stopped after " << outcome.telegrams
            << (outcome.telegrams == 1 ? " telegram: " : " telegrams: ") << stopped << "\n";
        return 1;
    }
    if (outcome.valid) return reset_unacknowledged ? 1 : 0;
    if (refused_by_application(result)) {
        err << "tarvo-cli: " << device << ": " << readout_failure(result, outcome) << "\n";
    } else if (outcome.telegrams == 0) {
        err << "tarvo-cli: no valid data telegram from " << device << "\n";
    } else {
        err << "tarvo-cli: data telegram " << outcome.telegrams + 1 << " from " << device
            << " was invalid; the records of the " << outcome.telegrams << " before it are shown\n";
    }
    return 1;
}

std::unique_ptr<CommandBlock> readout_block(SerialHandle port, int baud, const char* command,
                                           const BusSettings& settings) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    block->command.set(command);
    return block;
}

ReadInfo read_info(int baud, const std::string& secondary, int primary, const std::string& port_name,
                   const std::string& read_at) {
    return {read_at.empty() ? utc_now_iso8601() : read_at, port_name, baud, secondary, primary};
}

}  // namespace

int read_on(SerialHandle port, int baud, const std::string& secondary, DecodeFormat format, std::ostream& out,
            std::ostream& err, const BusSettings& settings, const std::string& port_name,
            const std::string& read_at, const UserData& before) {
    auto block = readout_block(port, baud, "GET_DATA", settings);
    block->secondary_address.set(secondary.c_str());
    block->user_data = before;
    return read_block(*block, read_info(baud, cp1252_to_utf8(secondary), -1, port_name, read_at), format, out, err);
}

int read_primary_on(SerialHandle port, int baud, int primary, DecodeFormat format, std::ostream& out,
                    std::ostream& err, const BusSettings& settings, const std::string& port_name,
                    const std::string& read_at, const UserData& before) {
    auto block = readout_block(port, baud, "GET_DATA_PRIMARY", settings);
    block->parameter = primary | kConfirmPrimaryAnswer;
    block->user_data = before;
    return read_block(*block, read_info(baud, "", primary, port_name, read_at), format, out, err);
}

int run_read(const BusOptions& options, const DeviceArgument& argument, DecodeFormat format, const UserData& before) {
    DeviceTarget target;
    if (!resolve_device(argument, target, std::cerr)) return kExitUsage;
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    install_interrupt_handler("\ntarvo-cli: stopping when the readout is done (Ctrl-C again quits at once)\n");
    int status = target.by_primary() ? read_primary_on(bus.port, bus.baud, target.primary, format, std::cout,
                                                       std::cerr, bus.settings, bus.device, "", before)
                                     : read_on(bus.port, bus.baud, target.secondary, format, std::cout, std::cerr,
                                               bus.settings, bus.device, "", before);
    remove_interrupt_handler();
    serial_close(bus.port);
    if (status == 1) note_line_used(bus);
    return interrupted() ? kExitInterrupted : status;
}
