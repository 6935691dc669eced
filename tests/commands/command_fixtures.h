#pragma once
// Fixtures of the command tests: blocks, answers of devices, and the simulated bus as the line.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mbus/commands/command_block.h"
#include "mbus/commands/readout.h"
#include "sim/sim.h"
#include "test_support.h"

std::unique_ptr<CommandBlock> make_block(const char* command, SerialHandle port, const char* secondary = "",
                                         int parameter = 0, int baud = 2400);

// An RSP_UD long frame (C 08, CI 72) of a device with an 8-digit number, manufacturer code,
// version and medium, holding the records given in hex.
struct DeviceAnswer {
    const char* id = "12345678";
    uint16_t manufacturer = 0x0443;  // "ABC"
    uint8_t version = 1;
    uint8_t medium = 2;
    uint8_t primary = 5;
    uint8_t access = 0;
    uint8_t status = 0;
    uint8_t control = 0x08;  // RSP_UD; 0x18, 0x28, 0x38 with DFC, ACD or both
};
Bytes rsp_ud(const DeviceAnswer& device, const std::string& records_hex);

// n records of one byte each (8-bit integer volume), then more_follow ? "1F" : "".
std::string simple_records(int n, bool more_follow);

// The selection of mask bytes (display order) as sent on the wire.
std::string selection_hex(const std::string& mask_hex);

// The simulated bus in-process as the serial line, on the installed (virtual) clock. Every
// write first calls on_write with its index, so a test can look at the block between steps.
class SimulatedLine {
public:
    explicit SimulatedLine(int baud = 2400);
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    // A device of the bus with one telegram of one 16-bit record.
    SimDevice& add_device(const char* id, uint8_t primary, uint16_t manufacturer = 0x418D, uint8_t version = 30,
                          uint8_t medium = 0);
    void open();  // after the devices are in place
    SerialHandle handle() const { return handle_; }

    SimBus bus;
    SimLine line;
    std::vector<Bytes> writes;
    std::function<void(int)> on_write;

private:
    static int write_op(void* context, const uint8_t* bytes, int count);
    static int read_op(void* context, uint8_t* buffer, int capacity);
    SerialHandle handle_ = nullptr;
    int baud_;
};

// The published search, read as the window's timer reads it.
SearchResult published_search(const CommandBlock& block);
// Runs a "GET_DATA" block on a state of its own and gives how it ended.
ReadoutOutcome run_readout_block(CommandBlock& block);
std::vector<std::string> found_list(const SearchResult& result);

// True when every expected line occurs in lines, in this order (others may lie between).
::testing::AssertionResult lines_in_order(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected);
