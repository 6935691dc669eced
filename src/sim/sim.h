#pragma once
// The simulated M-Bus: slaves that answer as metering devices do, behind a pseudo-terminal
// (the program tarvo-sim) or in-process as a serial line. It is written from the slave's side
// with its own frame parsing and building and shares no code with the master, so that the two
// sides check each other. The device-file format and the fault syntax are in README.md here.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_port.h"

// The rates a slave can run at, in the order of the baud-switch CI fields 0xB8..0xBF.
inline constexpr int kSimBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
bool sim_is_baud_rate(int baud);

// A settable value of the maker's temperature converter that records can show.
// The device's clock, shown as a type F date and time.
enum class SimParameter : uint8_t { none, sensor_type, temperature_offset, clock };

// One data record. Fixed records carry their data field as sent; a record bound to a
// parameter is an integer field of data_width bytes computed at answer time as
// base + the parameter's current value.
struct SimRecord {
    std::vector<uint8_t> head;  // DIF, DIFEs, VIF with its plain text, VIFEs, as sent
    std::vector<uint8_t> data;  // the data field of a fixed record
    int data_width = 0;         // > 0: a computed integer field
    int64_t base = 0;
    SimParameter parameter = SimParameter::none;
};
using SimTelegram = std::vector<SimRecord>;

struct SimDevice {
    std::string name;
    uint8_t id[4] = {};  // identification number as sent: BCD, least significant byte first
    uint16_t manufacturer = 0;
    uint8_t version = 0;
    uint8_t medium = 0;
    uint8_t primary = 0;
    int baud = 2400;
    uint8_t access = 0;  // of the next new answer
    uint8_t status = 0;
    std::vector<SimTelegram> telegrams;  // at least one

    // The maker's temperature converter takes the offset and sensor-type telegrams.
    bool converter = false;
    int sensor_type = 0;         // 0..11
    int temperature_offset = 0;  // tenths of a degree, one signed byte

    // A meter's clock, which records bound to it show (type F) and CI 0x51 with a date and
    // time record (DIF 04, VIF 6D) sets: its local date and time in seconds since 1970-01-01
    // 00:00 of its own calendar as it stood at clock_origin_ms on the bus's clock.
    bool has_clock = false;
    int64_t clock_seconds = 0;
    int64_t clock_origin_ms = 0;
    bool clock_summer_time = false;

    // Telegram types, one per telegram (the upper nibble of an application reset's sub-code);
    // empty: none. Such a device keeps its place in its cycle of telegrams over SND_NKE: only
    // an application reset starts it again, its sub-code choosing the telegrams of one type
    // (and with a lower nibble N the type's Nth telegram alone).
    std::vector<uint8_t> telegram_types;
    int chosen_type = 0;    // 0: every type
    int chosen_number = 0;  // 0: every telegram of the type

    // SND_UD contents that choose one telegram, as a meter with several readout lists does:
    // from the acknowledged SND_UD on, every REQ_UD2 gets that telegram, until another select
    // or an application reset. every_ms > 0: obeyed at most once in that time; a select
    // sooner is acknowledged and ignored, and the device answers as if it had none, as a
    // meter that saves its battery does.
    struct Select {
        std::vector<uint8_t> sent;  // the CI and the data after it
        int telegram = 0;           // index into telegrams
        int64_t every_ms = 0;
        int64_t last_obeyed_ms = -1;
    };
    std::vector<Select> selects;
    int selected_telegram = -1;  // -1: none chosen

    // Faults of this device (see sim_add_fault).
    bool endless_more = false;       // every telegram announces more records
    bool mute_after_select = false;  // acknowledges its selection, never answers REQ_UD2
    bool keeps_time = false;         // acknowledges a new date and time, keeps its clock
    int answer_delay_ms = 0;         // every answer of it comes this much later

    // Link state.
    bool selected = false;
    int last_fcb = -1;  // -1 after a reset: the next REQ_UD2 gets the first telegram
    int next_telegram = 0;
    std::vector<uint8_t> last_answer;
};

// Faults in the order they are applied to an answer on the line.
enum class SimFaultKind : uint8_t {
    drop, checksum, noise, chunked, late,     // with a rate, on the answers
    idle_noise,                               // with a rate, on the idle line (in-process and pty)
    endless_more, duplicate, mute_after_select, merged_pair, keeps_time  // on one device
};
struct SimFault {
    SimFaultKind kind = SimFaultKind::drop;
    double rate = 1.0;
    std::string device;  // name of the device a rate fault is limited to; empty: all
    uint64_t rng = 0;    // its own generator, so adding one fault leaves the others' draws alone
};

using SimLogSink = void (*)(void* context, const char* line);

struct SimBus {
    std::vector<SimDevice> devices;
    std::vector<SimFault> faults;  // rate faults, sorted by kind
    uint64_t seed = 1;             // of the fault generators
    bool wire_time = false;        // bytes at line speed after a response delay
    int response_bits = -1;        // with wire_time: a fixed response delay in bit times; -1 drawn
    bool echo = false;             // the line sends every byte of a request back at once
    int skew_bits = 0;             // colliding answers start up to this many bit times apart
    uint64_t rng = 1;              // response delays and skews
    SimLogSink log = nullptr;
    void* log_context = nullptr;
    int64_t log_origin_ms = 0;
};

// Device sets. Each replaces bus.devices and returns false with a reason on failure.
// default_baud is the rate of devices that name none.
bool sim_load_devices(SimBus& bus, const std::string& json_text, int default_baud, std::string& error);
bool sim_load_device_file(SimBus& bus, const char* path, int default_baud, std::string& error);
void sim_demo_bus(SimBus& bus, int baud);
// hex_ids: the digits are drawn from 0..9 and a..e.
bool sim_generate_bus(SimBus& bus, int count, uint64_t seed, int baud, std::string& error, bool hex_ids = false);
const char* sim_demo_devices_json();
// Every device at one primary address (primary >= 0; -1 keeps them), and the devices dealt
// over the rates in turn (empty keeps theirs): a bus as it comes from the factory.
void sim_set_bus_addressing(SimBus& bus, int primary, const std::vector<int>& rates);

// "noise:0.2", "drop:0.5:heat-meter", "duplicate:water-meter", ... (README.md). Device faults
// change bus.devices at once, so load the devices first.
bool sim_add_fault(SimBus& bus, const char* described, std::string& error);

// A device by its name or its identification number as shown ("21040117"); nullptr if none.
SimDevice* sim_find_device(SimBus& bus, const char* name_or_id);
// "21040117-PLM-30-0", the form in which the tool names a device.
std::string sim_secondary_text(const SimDevice& device);

// A date and time as a device's clock counts it: seconds since 1970-01-01 00:00 of its own
// calendar. False for a text that is not "YYYY-MM-DD hh:mm" of the years 2000..2099.
bool sim_parse_clock(const std::string& text, int64_t& seconds);
// The clock of the device now, on the clock of platform/clock.h, as "YYYY-MM-DD hh:mm".
std::string sim_clock_text(const SimDevice& device);
// Sets the device's clock to seconds, from now on.
void sim_set_clock(SimDevice& device, int64_t seconds, bool summer_time);

// Every line of the exchange log goes to the sink, stamped with milliseconds since this call.
void sim_set_log(SimBus& bus, SimLogSink sink, void* context);

// What the line carries back for a request: pieces of bytes, each due delay_ms after the
// request ended.
struct SimPiece {
    int delay_ms = 0;
    std::vector<uint8_t> bytes;
};
struct SimAnswer {
    std::vector<SimPiece> pieces;
};
std::vector<uint8_t> sim_answer_bytes(const SimAnswer& answer);

// Answers every complete frame in bytes[0..count) as the devices that run at line_baud do,
// appending to out. Returns the bytes used: an unfinished frame at the end is left over for
// the caller to complete with the next bytes.
int sim_handle_request(SimBus& bus, const uint8_t* bytes, int count, int line_baud, SimAnswer& out);

// A receiver that collects frames across writes; an unfinished frame is dropped after a
// pause, as a slave's receiver does after an idle line.
struct SimReceiver {
    std::vector<uint8_t> pending;
    int64_t last_byte_ms = 0;
};
inline constexpr int kSimFrameGapMs = 100;
void sim_receive(SimBus& bus, SimReceiver& receiver, const uint8_t* bytes, int count, int line_baud,
                 int64_t now_ms, SimAnswer& out);

// Bytes due at an absolute time on the clock of platform/clock.h.
struct SimTimedBytes {
    int64_t due_ms = 0;
    std::vector<uint8_t> bytes;
};
void sim_schedule(std::vector<SimTimedBytes>& queue, const SimAnswer& answer, int64_t now_ms);

// The bus as a serial line in-process, on whatever clock is installed: a write hands the
// request to the devices, a read returns the answer bytes that are due by monotonic_ms().
// Use: SimLine line; sim_line_init(line, bus, 2400); serial_attach(sim_line_ops(), &line).
// baud is the rate the tool's port runs at; change it when the tool re-opens at another.
struct SimLine {
    SimBus* bus = nullptr;
    int baud = 2400;
    SimReceiver receiver;
    std::vector<SimTimedBytes> queue;
    int64_t noise_checked_ms = -1;  // idle-noise faults: the line was looked at up to here
};
void sim_line_init(SimLine& line, SimBus& bus, int baud);
const SerialLineOps* sim_line_ops();

// A gateway in front of the same bus, listening on 127.0.0.1 only, one tool at a time (a new
// connection replaces the old one). raw_tcp passes the bytes at the gateway's own rate;
// com_port speaks the Telnet COM-port option (RFC 2217), by which the tool sets the rate.
enum class SimGatewayKind : uint8_t { raw_tcp, com_port };
// How a gateway forwards an answer: in the pieces the bus's timing gives (whole without wire
// time), byte by byte at the wire's pace as a serial device server that forwards each byte
// does, or in chunks of random size after random pauses, as one that packs bytes does.
enum class SimGatewayPacing : uint8_t { whole, bytes, chunks };
inline constexpr int kSimChunkBytesMax = 12;
inline constexpr int kSimChunkPauseMaxMs = 40;  // longer than the bus's own gap at 9600 Bd
struct SimTelnetServer {
    uint8_t phase = 0;
    uint8_t verb = 0;
    std::vector<uint8_t> sub;
};
struct SimGateway {
    SimGatewayKind kind = SimGatewayKind::raw_tcp;
    SimGatewayPacing pacing = SimGatewayPacing::whole;
    uint64_t rng = 1;  // the chunks' sizes and pauses
    intptr_t listen_fd = -1;  // sockets of serial/net_socket.h; -1: none
    int port = 0;             // as bound
    intptr_t client_fd = -1;
    int baud = 2400;
    SimReceiver receiver;
    std::vector<SimTimedBytes> queue;
    SimTelnetServer telnet;
};
struct SimGatewayConfig {
    SimGatewayKind kind = SimGatewayKind::raw_tcp;
    int port = 0;  // 0: the system picks one
    SimGatewayPacing pacing = SimGatewayPacing::whole;
};
// "whole", "bytes", "chunks"; false for another word.
bool sim_parse_gateway_pacing(const std::string& word, SimGatewayPacing& pacing);
// The answer as the gateway forwards it, at the line's rate.
SimAnswer sim_gateway_paced(SimGateway& gateway, const SimAnswer& answer, int baud);

// The bus behind a pseudo-terminal whose slave device link_path points to.
struct SimPty {
    int master_fd = -1;
    int wake_fds[2] = {-1, -1};
    int open_watch_fd = -1;  // reports the tool's open while no tool is connected
    std::string device_path;
    std::string link_path;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<SimGateway> gateways;  // served with the pty
};
inline constexpr int kSimHangupPauseMs = 20;
bool sim_pty_open(SimPty& pty, const char* link_path, int initial_baud, std::string& error);
// Adds a gateway before serving; baud is its rate until a tool sets another.
bool sim_gateway_listen(SimPty& pty, const SimGatewayConfig& entry, int baud, std::string& error);
// Gateways on their own, where there is no pty (Windows): listen, then serve until stop.
bool sim_gateway_listen(std::vector<SimGateway>& gateways, const SimGatewayConfig& entry, int baud,
                        std::string& error);
void sim_gateways_serve(std::vector<SimGateway>& gateways, SimBus& bus, const std::atomic<bool>& stop);
void sim_gateway_close(SimGateway& gateway);
// The program's serving: the pty and the gateways asked for (only gateways on Windows), the
// lines that name them on stdout, then the bus until Ctrl+C. The exit status.
int sim_serve_program(SimBus& bus, const std::string& link, const std::vector<SimGatewayConfig>& gateways,
                      int line_baud);
// Serves until sim_pty_request_stop; a tool may close and re-open the device meanwhile.
void sim_pty_serve(SimPty& pty, SimBus& bus);
// Safe to call from a signal handler.
void sim_pty_request_stop(SimPty& pty);
// Closes the pty and removes the link if it still points to this pty's device.
void sim_pty_close(SimPty& pty);

// In-process: opens and serves on a thread. The bus belongs to that thread until the stop.
SimPty* sim_pty_start(SimBus& bus, const char* link_path, std::string& error,
                      const std::vector<SimGatewayConfig>& gateways = {});
void sim_pty_stop(SimPty* pty);
