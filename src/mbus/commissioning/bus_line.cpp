#include "mbus/commissioning/bus_line.h"

#include <algorithm>

#include "mbus/link/transact.h"
#include "mbus/link/baud_rates.h"
#include "platform/profile.h"

bool line_at_rate(BusLine& line, int baud) {
    if (line.port && line.baud == baud) return true;
    if (!line.port || !line.reopen) return false;
    line.port = line.reopen(line.context, line.port, baud);
    if (!line.port) return false;
    line.baud = baud;
    return true;
}

bool stop_requested(const Control& control) { return stop_requested(control.stop); }

bool record_inventory(const Control& control, const Inventory& inventory) {
    return !control.inventory_changed || control.inventory_changed(control.context, inventory);
}

void report(const Control& control, const Progress& step) {
    if (control.progress) control.progress(control.context, step);
}

std::string line_cause(const CommandBlock& block) {
    const char* cause = line_fault_text(block.outcome.line_fault, block.port);
    return cause ? cause : "";
}

LineLoss line_loss(const CommandBlock& block, Phase phase, int after, int of) {
    return {true, phase, after, of, line_cause(block), ""};
}

LineLoss rate_loss(int baud, Phase phase, int after, int of) {
    return {true, phase, after, of, "the line could not be re-opened at " + std::to_string(baud) + " bit/s", ""};
}

std::unique_ptr<CommandBlock> line_block(const BusLine& line, CommandKind command, const std::string& secondary,
                                         int parameter) {
    auto block = std::make_unique<CommandBlock>();
    block->port = line.port;
    block->baud_rate = line.baud;
    apply_bus_settings(*block, line.settings);
    set_command(*block, command);
    block->secondary_address.set(secondary.c_str());
    block->parameter = parameter;
    return block;
}

int extra_wait_for(int answer_wait_ms, int baud, int extra_wait_ms) {
    const int extra = std::min(answer_wait_ms - answer_window_ms(baud), kExtraWaitMaxMs);
    return std::max(extra, extra_wait_ms);
}

void apply_answer_wait(CommandBlock& block, int answer_wait_ms) {
    block.extra_wait_ms = extra_wait_for(answer_wait_ms, block.baud_rate, block.extra_wait_ms);
}

DeviceAnswer answer_of(const CommandBlock& block) {
    DeviceAnswer answer;
    const HeaderTexts& header = block.result.readout.header;
    answer.heard = block.outcome.heard;
    answer.line_lost = line_lost(block.outcome);
    answer.line_cause = line_cause(block);
    if (!header.secondary_address.empty()) {
        answer.answered = true;
        answer.secondary = header.secondary_address.c_str();
        parse_leading_int(header.primary_address.c_str(), answer.primary);
    }
    return answer;
}

namespace {

// The readout itself sends a silent request again as often as the block's repeats say.
DeviceAnswer read_once(const BusLine& line, CommandKind command, const std::string& secondary, int parameter,
                       int answer_wait_ms) {
    auto block = line_block(line, command, secondary, parameter);
    apply_answer_wait(*block, answer_wait_ms);
    run_command(*block);
    return answer_of(*block);
}

}  // namespace

std::unique_ptr<CommandBlock> run_on_line(const BusLine& line, CommandKind command, const std::string& secondary,
                                          int parameter) {
    auto block = line_block(line, command, secondary, parameter);
    run_command(*block);
    return block;
}

DeviceAnswer read_by_secondary(const BusLine& line, const std::string& secondary, int answer_wait_ms) {
    return read_once(line, CommandKind::readout, secondary, 0, answer_wait_ms);
}

DeviceAnswer read_by_primary(const BusLine& line, int address, int answer_wait_ms) {
    return read_once(line, CommandKind::readout_primary, "", address, answer_wait_ms);
}

std::vector<int> distinct_rates(std::vector<int> rates) {
    std::vector<int> out;
    for (int rate : kBaudRates) {
        if (std::find(rates.begin(), rates.end(), rate) != rates.end()) out.push_back(rate);
    }
    return out;
}
