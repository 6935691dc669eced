#include "cli/meter_write_command.h"
#include "cli/cli_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/interrupt.h"
#include "cli/setting_command.h"
#include "mbus/commands/meter_clock.h"
#include "mbus/commands/readout.h"
#include "mbus/commands/user_data.h"
#include "mbus/link/transact.h"
#include "platform/clock.h"
#include "platform/text_parse.h"

namespace {

bool one_byte(const std::string& text, const char* option, uint8_t& value, std::ostream& err) {
    std::vector<uint8_t> bytes;
    std::string fault;
    if (parse_hex_bytes(text, bytes, fault) && bytes.size() == 1) {
        value = bytes[0];
        return true;
    }
    err << "tarvo-cli: " << option << " takes one byte in hex, such as 50, not \"" << text << "\"\n";
    return false;
}

std::string answer_text(const CommandOutcome& outcome) {
    switch (outcome.answer) {
        case acknowledged: return "acknowledged";
        case no_answer: return "no answer";
        case other_answer: break;
    }
    return "other answer: " + hex_text(outcome.last_answer.bytes, outcome.last_answer.length);
}

std::unique_ptr<CommandBlock> write_block(SerialHandle port, int baud, const BusSettings& settings,
                                          const DeviceTarget& device, const MeterWrite& write) {
    auto block = std::make_unique<CommandBlock>();
    block->port = port;
    block->baud_rate = baud;
    apply_bus_settings(*block, settings);
    set_command(*block, write.kind);
    block->secondary_address.set(device.secondary.c_str());
    block->by_primary = device.by_primary();
    block->primary_address = device.primary;
    block->parameter = write.parameter;
    block->user_data = write.user_data;
    return block;
}

std::string statement(const DeviceTarget& device, const MeterWrite& write) {
    return write.what + " to " + device.name() + (device.by_primary() ? "" : " after its selection");
}

std::string frame_of(const DeviceTarget& device, const MeterWrite& write) {
    auto block = write_block(nullptr, 0, {}, device, write);
    LinkContext link{};
    build_user_data_frame(link, *block);
    return hex_text(link.tx, link.tx_length);
}

// "-3000 minutes" up to a week, beyond it "-964 days 11 h 19 min": a clock years off is read
// at a glance.
std::string difference_text(long long difference) {
    constexpr long long kDay = 24 * 60;
    const long long size = difference < 0 ? -difference : difference;
    if (size < 7 * kDay) return std::to_string(difference) + (size == 1 ? " minute" : " minutes");
    return (difference < 0 ? "-" : "") + std::to_string(size / kDay) + " days " + std::to_string(size % kDay / 60) +
           " h " + std::to_string(size % 60) + " min";
}

// After set-time: what the meter's clock shows now, against what was sent.
int check_clock(SerialHandle port, int baud, const BusSettings& settings, const DeviceTarget& device,
                const MeterWrite& write, bool acknowledged_write, int64_t sent_at, std::ostream& out,
                std::ostream& err) {
    auto readout = write_block(port, baud, settings, device, write);
    set_command(*readout, device.by_primary() ? CommandKind::readout_primary : CommandKind::readout);
    readout->parameter = device.by_primary() ? device.primary : 0;
    readout->user_data = {};
    run_command(*readout);
    const int64_t elapsed = monotonic_ms() - sent_at;
    if (readout->outcome.readout.telegrams == 0) {
        err << "tarvo-cli: " << device.name()
            << " does not answer a readout: whether it took the date and time is not known\n";
        return 1;
    }
    MeterDateTime shown{};
    Text32 sent_text, shown_text;
    date_time_text(write.time, sent_text);
    if (!shown_date_time(readout->result.readout, shown)) {
        // An acknowledgement says the frame arrived, not that a clock took it.
        err << "tarvo-cli: " << (acknowledged_write ? "acknowledged, but " : "")
            << "the meter shows no date and time: not verified\n";
        return 1;
    }
    date_time_text(shown, shown_text);
    const long long difference = static_cast<long long>(minutes_between(write.time, shown));
    if (took_date_time(write.time, shown, elapsed)) {
        out << (acknowledged_write ? "" : "acknowledgement lost; ") << "the meter shows " << shown_text.c_str() << ", "
            << difference << " minute" << (difference == 1 ? "" : "s") << " from the time sent\n";
        return 0;
    }
    err << "tarvo-cli: the meter shows " << shown_text.c_str() << ", not " << sent_text.c_str() << " as sent ("
        << (difference > 0 ? "+" : "") << difference_text(difference) << ")\n";
    return 1;
}

void take_time(MeterWrite& write, const MeterDateTime& time) {
    write.time = time;
    write.parameter = date_time_parameter(time);
    Text32 text;
    date_time_text(time, text);
    write.what = std::string("date and time ") + text.c_str();
}

}  // namespace

bool reset_write(const std::string& subcode, MeterWrite& write, std::ostream& err) {
    write = {};
    write.kind = CommandKind::application_reset;
    write.parameter = kNoSubcode;
    write.what = "application reset";
    if (subcode.empty()) return true;
    uint8_t value = 0;
    if (!one_byte(subcode, "--subcode", value, err)) return false;
    write.parameter = value;
    char text[48];
    std::snprintf(text, sizeof text, "application reset (sub-code %02X)", value);
    write.what = text;
    return true;
}

bool set_time_write(bool now, const std::string& time, const std::string& zone, MeterWrite& write, std::ostream& err,
                    bool time_given) {
    write = {};
    write.kind = CommandKind::set_date_time;
    if (!parse_meter_zone(zone.empty() ? "local" : zone, write.zone, err)) return false;
    // "--time $UNSET" is a script's mistake, not a wish for now.
    write.now = now || (time.empty() && !time_given);
    if (!write.now && !parse_meter_time(time, write.zone, write.time, err)) return false;
    if (write.now && !meter_time_at(std::chrono::system_clock::now(), write.zone, write.time)) {
        err << "tarvo-cli: the machine's clock is outside the years 2000 to 2099 that a meter's date and time holds\n";
        return false;
    }
    take_time(write, write.time);
    return true;
}

bool send_write(const std::string& ci, const std::string& records, MeterWrite& write, std::ostream& err, bool force) {
    write = {};
    write.kind = CommandKind::send_user_data;
    uint8_t ci_byte = 0;
    if (!one_byte(ci, "--ci", ci_byte, err)) return false;
    std::vector<uint8_t> bytes;
    std::string fault;
    if (!parse_hex_bytes(records, bytes, fault)) {
        err << "tarvo-cli: nothing sent: --records takes hex bytes, such as \"04 6D 00 2A 62 31\": " << fault << "\n";
        return false;
    }
    Text255 reason;
    if (!check_user_data(ci_byte, bytes.data(), static_cast<int>(bytes.size()), reason)) {
        err << "tarvo-cli: nothing sent: " << reason.c_str() << "\n";
        return false;
    }
    // Sent raw, such a change leaves the line and the inventory behind the device unverified.
    const char* instead = verifying_command_for(bytes.data(), static_cast<int>(bytes.size()));
    if (instead && !force) {
        err << "tarvo-cli: nothing sent: these records change the device's "
            << (std::string(instead) == "set-address" ? "primary address" : "rate") << "; 'tarvo-cli " << instead
            << "' sends that and verifies it (give --force to send them as they are)\n";
        return false;
    }
    write.user_data.ci = ci_byte;
    write.user_data.length = static_cast<int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), write.user_data.data);
    char text[96];
    std::snprintf(text, sizeof text, "SND_UD CI %02X (%s) with %d data bytes", ci_byte, find_application_ci(ci_byte)->name,
                  static_cast<int>(bytes.size()));
    write.what = text;
    return true;
}

bool resolve_send_device(const DeviceArgument& argument, bool broadcast, DeviceTarget& target, std::ostream& err) {
    const bool to_all = argument.secondary.empty() && (argument.primary == "254" || argument.primary == "255");
    if (to_all && !broadcast) {
        err << "tarvo-cli: " << argument.primary
            << (argument.primary == "255" ? " is the broadcast address, which every device obeys and none answers"
                                          : " is the address every device answers")
            << ": give --broadcast to send to every device on the bus\n";
        return false;
    }
    if (broadcast && !to_all) {
        err << "tarvo-cli: --broadcast goes with --primary 254 (every device answers) or 255 (none answers)\n";
        return false;
    }
    if (!to_all) return resolve_device(argument, target, err);
    target = {};
    target.primary = std::stoi(argument.primary);
    return true;
}

void print_frames(const DeviceTarget& device, const MeterWrite& write, std::ostream& out) {
    if (!device.by_primary()) {
        LinkContext link{};
        build_select_secondary(link, device.secondary.c_str(), nullptr);
        out << "selection: " << hex_text(link.tx, link.tx_length) << "\n";
    }
    out << "SND_UD: " << frame_of(device, write) << "\n";
}

int write_on(SerialHandle port, int baud, const DeviceTarget& device, MeterWrite write, std::ostream& out,
             std::ostream& err, const BusSettings& settings) {
    MeterDateTime now{};
    if (write.now && meter_time_at(std::chrono::system_clock::now(), write.zone, now)) take_time(write, now);
    out << "sending " << statement(device, write) << ": " << frame_of(device, write) << "\n";
    out.flush();
    auto block = write_block(port, baud, settings, device, write);
    const int64_t sent_at = monotonic_ms();
    run_command(*block);
    const CommandOutcome& outcome = block->outcome;
    if (outcome.user_data.step == UserDataStep::not_selected) {
        err << "tarvo-cli: " << device.name() << " did not acknowledge its selection (" << answer_text(outcome)
            << "): nothing was sent\n";
        return 1;
    }
    if (!outcome.acknowledgement_asked) {
        out << "sent; no device answers the broadcast address\n";
        return 0;
    }
    const bool acknowledged_write = acknowledged_ok(outcome);
    if (write.kind == CommandKind::set_date_time && !interrupted()) {
        if (!acknowledged_write) out << answer_text(outcome) << "\n";
        return check_clock(port, baud, settings, device, write, acknowledged_write, sent_at, out, err);
    }
    out << answer_text(outcome) << "\n";
    return acknowledged_write ? 0 : 1;
}

int run_meter_write(const BusOptions& options, const DeviceTarget& device, MeterWrite write, bool dry_run) {
    if (dry_run) {
        std::cout << "dry run, nothing sent: " << statement(device, write) << "\n";
        print_frames(device, write, std::cout);
        return 0;
    }
    OpenBus bus = open_bus(options);
    if (!bus.port) return 1;
    // A write is not cut short: the meter would be left in a state nobody knows.
    install_interrupt_handler("\ntarvo-cli: stopping when this exchange is done (Ctrl-C again quits at once)\n");
    int status = write_on(bus.port, bus.baud, device, write, std::cout, std::cerr, bus.settings);
    remove_interrupt_handler();
    serial_close(bus.port);
    if (status == 1) note_line_used(bus);
    std::cout.flush();
    return interrupted() ? kExitInterrupted : status;
}

bool read_reset(bool reset, const std::string& subcode, UserData& before, std::ostream& err) {
    before = {};
    if (!reset) {
        if (subcode.empty()) return true;
        err << "tarvo-cli: --subcode goes with --reset\n";
        return false;
    }
    before.ci = kCiApplicationReset;
    if (subcode.empty()) return true;
    if (!one_byte(subcode, "--subcode", before.data[0], err)) return false;
    before.length = 1;
    return true;
}

namespace {

// reset, set-time and send: the device, the command's own options, --dry-run, the bus.
struct MeterWriteOptions {
    DeviceArgument device;
    bool dry_run = false;
    std::string subcode;      // reset
    bool now = false;         // set-time
    std::string time, zone;   // set-time
    std::string ci, records;  // send
    bool broadcast = false;   // send
    bool force = false;       // send: also a primary address or rate change
    bool time_given = false;  // set-time: --time was given, even empty
};
MeterWriteOptions g_reset, g_set_time, g_send;

void add_meter_write_options(CLI::App& command, MeterWriteOptions& o, BusOptions& bus) {
    add_device_argument(command, o.device);
    command.add_flag("--dry-run", o.dry_run, "print the frames in hex and send nothing");
    add_bus_options(command, bus);
}

// ready: the write was made from the options and the device found (else said on stderr).
int run_meter_write_command(const MeterWriteOptions& o, const BusOptions& bus, bool ready, const MeterWrite& write,
                            const DeviceTarget& device) {
    return ready ? run_meter_write(bus, device, write, o.dry_run) : kExitUsage;
}

void add_reset_options(CLI::App& command, CliShared& shared) {
    command.add_option("--subcode", g_reset.subcode, "the sub-code in hex: telegram type, then telegram number")
        ->option_text("HH");
    add_meter_write_options(command, g_reset, shared.bus);
}

int run_reset_command(CliShared& shared) {
    MeterWrite write;
    DeviceTarget device;
    const bool ready = reset_write(g_reset.subcode, write, std::cerr) && resolve_device(g_reset.device, device, std::cerr);
    return run_meter_write_command(g_reset, shared.bus, ready, write, device);
}

void add_set_time_options(CLI::App& command, CliShared& shared) {
    auto* now = command.add_flag("--now", g_set_time.now, "the machine's time now (the default)");
    command.add_option("--time", g_set_time.time, "this date and time, such as 2027-01-02T10:00 (or with +01:00)")
        ->option_text("ISO-8601")
        ->excludes(now)
        ->each([](const std::string&) { g_set_time.time_given = true; });
    command.add_option("--zone", g_set_time.zone, "the meter's zone: local (the default), UTC or +01:00")
        ->option_text("ZONE");
    add_meter_write_options(command, g_set_time, shared.bus);
}

int run_set_time_command(CliShared& shared) {
    MeterWrite write;
    DeviceTarget device;
    const bool ready = set_time_write(g_set_time.now, g_set_time.time, g_set_time.zone, write, std::cerr, g_set_time.time_given) &&
                       resolve_device(g_set_time.device, device, std::cerr);
    return run_meter_write_command(g_set_time, shared.bus, ready, write, device);
}

void add_send_options(CLI::App& command, CliShared& shared) {
    command.add_option("--ci", g_send.ci, "the CI field in hex: 50, 51 or 55")->option_text("HH")->required();
    command.add_option("--records", g_send.records, "the data records in hex, such as \"04 6D 00 2A 62 31\"")
        ->option_text("HEX");
    command.add_flag("--broadcast", g_send.broadcast, "allow --primary 254 or 255, which reach every device");
    command.add_flag("--force", g_send.force, "send also a primary address or rate change, which set-address and "
                                              "set-baud send and verify");
    add_meter_write_options(command, g_send, shared.bus);
}

int run_send_command(CliShared& shared) {
    MeterWrite write;
    DeviceTarget device;
    // Only send reaches the broadcast addresses, and only when told so.
    const bool ready = send_write(g_send.ci, g_send.records, write, std::cerr, g_send.force) &&
                       resolve_send_device(g_send.device, g_send.broadcast, device, std::cerr);
    return run_meter_write_command(g_send, shared.bus, ready, write, device);
}

}  // namespace

const CliCommand kResetCommand = {"reset", "send the device an application reset (SND_UD CI 50)", add_reset_options,
                                  run_reset_command, true};
const CliCommand kSetTimeCommand = {"set-time", "set the meter's date and time (SND_UD CI 51, type F), then read it",
                                    add_set_time_options, run_set_time_command, true};
const CliCommand kSendCommand = {"send", "send the device a SND_UD with a CI and records, checked first",
                                 add_send_options, run_send_command, true};
