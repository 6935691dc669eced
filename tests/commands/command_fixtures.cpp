#include "command_fixtures.h"
#include "mbus/commands/executor_state.h"

#include <cstring>

std::unique_ptr<CommandBlock> make_block(const char* command, SerialHandle port, const char* secondary,
                                         int parameter, int baud) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    set_command(*block, find_command(command)->kind);
    block->secondary_address.set(secondary);
    block->parameter = parameter;
    return block;
}

Bytes rsp_ud(const DeviceAnswer& device, const std::string& records_hex) {
    Bytes data = {device.control, device.primary, 0x72};
    const char* id = device.id;
    for (int k = 3; k >= 0; --k) data.push_back(static_cast<uint8_t>((id[2 * k] - '0') * 16 + (id[2 * k + 1] - '0')));
    data.push_back(static_cast<uint8_t>(device.manufacturer & 0xFF));
    data.push_back(static_cast<uint8_t>(device.manufacturer >> 8));
    data.push_back(device.version);
    data.push_back(device.medium);
    data.push_back(device.access);
    data.push_back(device.status);
    data.push_back(0);
    data.push_back(0);
    for (uint8_t b : hex(records_hex)) data.push_back(b);
    return long_frame_around(data);
}

std::string simple_records(int n, bool more_follow) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char record[16];
        std::snprintf(record, sizeof record, "01 13 %02X ", i & 0xFF);
        out += record;
    }
    if (more_follow) out += "1F";
    return out;
}

std::string selection_hex(const std::string& mask_hex) {
    Bytes m = hex(mask_hex);
    Bytes frame = {0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, m[3], m[2], m[1], m[0], m[5], m[4], m[6], m[7]};
    uint8_t sum = 0;
    for (int i = 4; i < 15; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame.push_back(sum);
    frame.push_back(0x16);
    return to_hex(frame);
}

SimulatedLine::SimulatedLine(int baud) : baud_(baud) {}

SimulatedLine::~SimulatedLine() {
    if (handle_) serial_close(handle_);
}

SimDevice& SimulatedLine::add_device(const char* id, uint8_t primary, uint16_t manufacturer, uint8_t version,
                                     uint8_t medium) {
    SimDevice device;
    device.name = std::string("device-") + id;
    for (int k = 0; k < 4; ++k) {
        device.id[3 - k] = static_cast<uint8_t>(std::stoi(std::string(id + 2 * k, 2), nullptr, 16));
    }
    device.manufacturer = manufacturer;
    device.version = version;
    device.medium = medium;
    device.primary = primary;
    device.baud = baud_;
    SimRecord record;
    record.head = {0x02, 0x13};  // two data bytes: a duplicate's copy can then read differently
    record.data = {0x34, 0x12};
    device.telegrams = {SimTelegram{record}};
    bus.devices.push_back(device);
    return bus.devices.back();
}

void SimulatedLine::open() {
    static const SerialLineOps ops = {write_op, read_op, nullptr};
    sim_line_init(line, bus, baud_);
    handle_ = serial_attach(&ops, this);
}

int SimulatedLine::write_op(void* context, const uint8_t* bytes, int count) {
    auto* self = static_cast<SimulatedLine*>(context);
    self->writes.emplace_back(bytes, bytes + count);
    if (self->on_write) self->on_write(static_cast<int>(self->writes.size()) - 1);
    return sim_line_ops()->write(&self->line, bytes, count);
}

int SimulatedLine::read_op(void* context, uint8_t* buffer, int capacity) {
    auto* self = static_cast<SimulatedLine*>(context);
    return sim_line_ops()->read(&self->line, buffer, capacity);
}

ReadoutOutcome run_readout_block(CommandBlock& block) {
    auto state = std::make_unique<ExecutorState>();
    run_command(block, *state);
    return state->readout;
}

SearchResult published_search(const CommandBlock& block) {
    std::lock_guard<std::mutex> lock(search_publication_lock());
    return block.result.search;
}

std::vector<std::string> found_list(const SearchResult& result) {
    std::vector<std::string> out;
    for (int i = 0; i < kMaxSlaves && !result.found_secondary[i].empty(); ++i) {
        out.push_back(std::string(result.found_secondary[i].c_str()) + " " + result.found_primary[i].c_str());
    }
    return out;
}

::testing::AssertionResult lines_in_order(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        if (at == lines.size()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << want << "\"";
        ++at;
    }
    return ::testing::AssertionSuccess();
}
