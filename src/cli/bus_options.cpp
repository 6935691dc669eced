#include "cli/bus_options.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "mbus/commands/setting_values.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/hooks.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "serial/port_names.h"

namespace {

int64_t g_start_ms = 0;

// The --log file: written here rather than by the debug channel, so that a write that fails
// (a full disk) is known at the end and the run does not end as a success.
struct LogFile {
    std::mutex lock;
    std::FILE* file = nullptr;
    std::string path;
    int error = 0;  // the first failed write's errno
};
LogFile& log_file() {
    static LogFile* log = new LogFile;  // never destroyed: the channel may write at exit
    return *log;
}

void write_log(const std::string& text) {
    LogFile& log = log_file();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.file || log.error) return;
    if (std::fwrite(text.data(), 1, text.size(), log.file) != text.size() || std::fflush(log.file) != 0) {
        log.error = errno ? errno : EIO;
    }
}

void log_debug_line(void*, const char* line) {
    std::string text = cp1252_to_utf8(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    write_log(text);
}

// Beside the output, never into it: stdout carries only what the command prints.
void print_raw_line(void*, const char* label, const uint8_t* bytes, int count) {
    std::string line;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8lld ms  %s", static_cast<long long>(monotonic_ms() - g_start_ms),
                  label[0] == 'T' ? "->" : "<-");
    line = buf;
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        line += buf;
    }
    line += '\n';
    if (log_file().file) {
        write_log(line);
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

void print_error_box(void*, const char*, const char* text) {
    std::string message = cp1252_to_utf8(text);
    for (char& c : message) {
        if (c == '\n') c = ' ';
    }
    std::fprintf(stderr, "tarvo-cli: %s\n", message.c_str());
}

// An empty value would otherwise stand for "not given" and let the settings file decide.
const CLI::Validator kNotEmpty(
    [](std::string& value) {
        return value.empty() ? std::string("an empty value names nothing; give one or leave the option out")
                             : std::string();
    },
    "", "NOT_EMPTY");

// In any case, as the settings file takes it.
const CLI::Validator kTimingName(
    [](std::string& value) {
        TimingMode mode{};
        return parse_timing(value.c_str(), mode) ? std::string()
                                                 : "takes standard or fast, not \"" + value + "\"";
    },
    "", "TIMING");

// One hint per cause, where one helps: by the failed step first, then by the system's code
// in its own domain (errno 1 is EPERM, Windows code 1 ERROR_INVALID_FUNCTION).
constexpr const char* kInUseHint = "is another program using it?";
constexpr const char* kDialoutHint =
    "no permission: add yourself to the dialout group (sudo adduser $USER dialout), then log in again";
constexpr const char* kNoDeviceHint =
    "no such device: is the adapter plugged in? 'tarvo-cli ports' lists the ports there are";
// Windows system codes, named as in winerror.h.
constexpr int kWinFileNotFound = 2;
constexpr int kWinPathNotFound = 3;
constexpr int kWinAccessDenied = 5;  // CreateFile's answer for a port another program holds
constexpr int kWinSharingViolation = 32;

struct OpenHint {
    SerialOpenStep step;  // none: any step
    SystemError error;    // with step none: the system's code
    const char* hint;
};
constexpr OpenHint kOpenHints[] = {
    {SerialOpenStep::port_in_use, {}, kInUseHint},
    {SerialOpenStep::none, {ErrorDomain::posix, EBUSY}, kInUseHint},
    {SerialOpenStep::none, {ErrorDomain::posix, EACCES}, kDialoutHint},
    {SerialOpenStep::none, {ErrorDomain::posix, EPERM}, kDialoutHint},
    {SerialOpenStep::none, {ErrorDomain::posix, ENOENT}, kNoDeviceHint},
    {SerialOpenStep::none, {ErrorDomain::posix, ENODEV}, kNoDeviceHint},
    {SerialOpenStep::none, {ErrorDomain::posix, ENXIO}, kNoDeviceHint},
    {SerialOpenStep::none, {ErrorDomain::windows, kWinAccessDenied}, kInUseHint},
    {SerialOpenStep::none, {ErrorDomain::windows, kWinSharingViolation}, kInUseHint},
    {SerialOpenStep::none, {ErrorDomain::windows, kWinFileNotFound}, kNoDeviceHint},
    {SerialOpenStep::none, {ErrorDomain::windows, kWinPathNotFound}, kNoDeviceHint},
};

const char* open_hint(const SerialOpenResult& opened) {
    for (const OpenHint& h : kOpenHints) {
        bool match = h.step != SerialOpenStep::none
                         ? h.step == opened.failed_step
                         : !opened.cause && opened.error.domain == h.error.domain && opened.error.code == h.error.code;
        if (match) return h.hint;
    }
    return nullptr;
}

void ignore_error_box(void*, const char*, const char*) {}

// Where a port or rate came from, for the lines that say what was used.
enum class Origin { option, settings_file, fallback };

}  // namespace

std::string port_label(int port, const std::string& path) {
    if (port <= 0) return path;
    const std::string com = "COM" + std::to_string(port);
    // Windows opens COMn as itself (or as \\.\COMn): the name once is enough.
    if (path == com || path == "\\\\.\\" + com) return com;
    return com + " (" + path + ")";
}

std::string open_failure_message(const std::string& path, int port, const SerialOpenResult& opened) {
    std::string text = "tarvo-cli: cannot open " + port_label(port, path) + ": ";
    bool plain_open = opened.failed_step == SerialOpenStep::none || opened.failed_step == SerialOpenStep::open;
    if (!plain_open) text += std::string(serial_open_step_text(opened.failed_step)) + ": ";
    text += cp1252_to_utf8(opened.cause ? opened.cause : serial_error_text(opened.error));
    text += "\n";
    if (const char* hint = open_hint(opened)) text += std::string("tarvo-cli: ") + hint + "\n";
    return text;
}

std::string line_used_text(const BusOptions& options, int port, const std::string& path, int baud) {
    int error = 0;
    bool have_file = std::filesystem::exists(kSettingsFile) && profile_can_read(kSettingsFile, error);
    auto from_file = [&](const char* key) {
        return have_file && profile_read_string(kSettingsFile, kSettingsSection, key, "\x01") != "\x01";
    };
    Origin port_origin = !options.device.empty() || options.port != 0 ? Origin::option
                         : from_file(kPortKey)                        ? Origin::settings_file
                                                                      : Origin::fallback;
    Origin baud_origin = options.baud != 0   ? Origin::option
                         : from_file(kBaudKey) ? Origin::settings_file
                                               : Origin::fallback;
    std::string text = options.device.empty() ? port_label(port, path) : path;
    text += " at " + std::to_string(baud) + " bit/s, ";
    const std::string port_option = options.device.empty() ? "--port" : "--device";
    auto origin_text = [&](Origin origin, const std::string& option) {
        switch (origin) {
            case Origin::option: return "from " + option;
            case Origin::settings_file: return std::string("from ") + kSettingsFile;
            case Origin::fallback: return std::string("the default");
        }
        return std::string();
    };
    if (port_origin == Origin::fallback && baud_origin == Origin::fallback) {
        text += have_file ? std::string("the defaults: ") + kSettingsFile + " names neither"
                          : std::string("the defaults: no ") + kSettingsFile + " here";
    } else if (port_origin == baud_origin && port_origin == Origin::settings_file) {
        text += std::string("both from ") + kSettingsFile;
    } else {
        text += "port " + origin_text(port_origin, port_option) + ", rate " + origin_text(baud_origin, "--baud");
    }
    return text;
}

void note_line_used(const OpenBus& bus) {
    if (!bus.line_used.empty()) std::fprintf(stderr, "tarvo-cli: used %s\n", bus.line_used.c_str());
}

void settings_port_and_rate(const BusOptions& options, int& port, int& baud, std::ostream& err) {
    const bool need_port = options.port == 0 && options.device.empty();
    const bool need_baud = options.baud == 0;
    port = need_port ? 1 : options.port;
    baud = need_baud ? 9600 : options.baud;
    if (!need_port && !need_baud) return;
    int error = 0;
    if (!profile_can_read(kSettingsFile, error)) {
        std::string used = need_port ? std::string("COM1") + (need_baud ? " at 9600 bit/s" : "") : "9600 bit/s";
        err << "tarvo-cli: " << kSettingsFile << " cannot be read (" << std::strerror(error) << "): ignored, using "
            << used << '\n';
        return;
    }
    constexpr const char* kMissing = "\x01";
    if (need_port) {
        std::string text = profile_read_string(kSettingsFile, kSettingsSection, kPortKey, kMissing);
        if (text != kMissing && !parse_leading_int(text.c_str(), port)) {
            err << "tarvo-cli: " << kPortKey << '=' << cp1252_to_utf8(text) << " in " << kSettingsFile
                << " is not a port number: ignored, using COM1\n";
            port = 1;
        }
    }
    if (need_baud) {
        std::string text = profile_read_string(kSettingsFile, kSettingsSection, kBaudKey, kMissing);
        if (text != kMissing && (!parse_leading_int(text.c_str(), baud) || baud_rate_index(baud) < 0)) {
            err << "tarvo-cli: " << kBaudKey << '=' << cp1252_to_utf8(text) << " in " << kSettingsFile
                << " is not a bus rate: ignored, using 9600 bit/s\n";
            baud = 9600;
        }
    }
}

void add_bus_options(CLI::App& command, BusOptions& options) {
    auto* port = command.add_option("--port", options.port, "port number 1..32 (default: Tarvo.ini)")
                     ->option_text("N")
                     ->check(kNotEmpty)
                     ->check(whole_number_in(1, kPortCount, "a port number"));
    command
        .add_option("--device", options.device,
                    "device path, or tcp:HOST:PORT or rfc2217:HOST:PORT of a gateway, instead of --port")
        ->option_text("PATH")
        ->check(kNotEmpty)
        ->excludes(port);
    std::vector<std::string> rates;
    for (int rate : kBaudRates) rates.push_back(std::to_string(rate));
    command.add_option("--baud", options.baud, "bus rate in bit/s: 300 600 1200 2400 4800 9600 19200 38400")
        ->option_text("RATE")
        ->check(kNotEmpty)
        ->check(one_of(rates, "a bus rate: "));
    command.add_option("--timing", options.timing, "standard (the default) or fast: the least waits EN 13757-2 allows")
        ->option_text("NAME")
        ->check(kNotEmpty)
        ->check(kTimingName);
    command.add_option("--extra-wait", options.extra_wait, "fast timing: wait MS more for an answer, 0..5000")
        ->option_text("MS")
        ->check(kNotEmpty)
        ->check(whole_number_in(0, kExtraWaitMaxMs, "milliseconds"));
    command.add_option("--retries", options.retries, "send a silent search or scan probe, or data request, again up to N times, 0..3")
        ->option_text("N")
        ->check(kNotEmpty)
        ->check(whole_number_in(0, kRetriesMax, "a number of repeats"));
    command.add_flag("--retries-always", options.retries_always,
                     "repeat every silent search or scan probe, not only once the line has lost an answer");
    command.add_flag("--debug", options.debug, "write the debug channel to stderr");
    command.add_flag("--raw", options.raw, "write every exchange as hex to stderr (or to the --log file)");
    command.add_option("--log", options.log, "append the debug lines to FILE (instead of stderr)")
        ->option_text("FILE")
        ->check(kNotEmpty);
}

void add_search_options(CLI::App& command, BusOptions& options) {
    command.add_flag("--hex-digits", options.hex_digits, "also try the digits a..e at every level of the walk");
}

BusSettings bus_settings_of(const BusOptions& options, std::ostream& err) {
    std::vector<IgnoredSetting> ignored;
    BusSettings settings = read_bus_settings(kSettingsFile, &ignored);
    // A value the options replace is not used, so it is not worth a word.
    const struct {
        const char* key;
        bool given;
    } kGiven[] = {{kTimingKey, !options.timing.empty()},
                  {kExtraWaitKey, options.extra_wait >= 0},
                  {kRetriesKey, options.retries >= 0},
                  {kHexDigitsKey, options.hex_digits},
                  {kRetriesAlwaysKey, options.retries_always}};
    for (const IgnoredSetting& s : ignored) {
        bool replaced = false;
        for (const auto& g : kGiven) replaced = replaced || (g.given && std::strcmp(g.key, s.key) == 0);
        if (replaced) continue;
        err << "tarvo-cli: " << s.key << '=' << cp1252_to_utf8(s.text) << " in " << kSettingsFile << " is not "
            << s.allowed << ": ignored, using " << s.used << '\n';
    }
    if (!options.timing.empty()) parse_timing(options.timing.c_str(), settings.timing);
    if (options.extra_wait >= 0) settings.extra_wait_ms = options.extra_wait;
    if (options.retries >= 0) settings.retries = options.retries;
    if (options.hex_digits) settings.hex_digits = true;
    if (options.retries_always) settings.retries_always = true;
    if (options.thorough) settings.siblings = true;
    return settings;
}

bool apply_output_options(const BusOptions& options) {
    if (!options.log.empty()) {
        LogFile& log = log_file();
        log.file = std::fopen(options.log.c_str(), "a");
        if (!log.file) {
            std::fprintf(stderr, "tarvo-cli: cannot write the log %s: %s\n", options.log.c_str(), std::strerror(errno));
            return false;
        }
        log.path = options.log;
        debug_set_sink(log_debug_line, nullptr);
        debug_set_enabled(true);
    } else {
        debug_set_enabled(options.debug);
        if (options.debug) debug_configure_from_env();
        debug_set_enabled(options.debug);  // --debug wins over TARVO_DEBUG=0
    }
    set_error_box_hook(print_error_box, nullptr);
    if (options.raw) {
        g_start_ms = monotonic_ms();
        set_raw_data_sink(print_raw_line, nullptr);
    }
    return true;
}

int finish_stdout(int status) {
    std::cout.flush();
    errno = 0;
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good();
    if (written || status != 0) return status;
    // A write that failed while the command printed left no reason behind.
    const std::string reason = errno ? std::string(" (") + std::strerror(errno) + ")" : "";
    std::fprintf(stderr, "tarvo-cli: the output could not be written%s: what was printed is lost\n", reason.c_str());
    return 1;
}

int finish_output(int status) {
    LogFile& log = log_file();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.file) return status;
    if (std::fclose(log.file) != 0 && log.error == 0) log.error = errno ? errno : EIO;
    log.file = nullptr;
    if (log.error == 0) return status;
    std::fprintf(stderr, "tarvo-cli: the log %s could not be written (%s): its lines are lost\n", log.path.c_str(),
                 std::strerror(log.error));
    return status == 0 ? 1 : status;
}

OpenBus open_bus(const BusOptions& options) {
    OpenBus bus;
    int port = 0;
    settings_port_and_rate(options, port, bus.baud, std::cerr);
    bus.settings = bus_settings_of(options, std::cerr);

    // The window's box text would hide the cause; the cause comes first here.
    SerialOpenResult opened;
    std::string path = options.device;
    set_error_box_hook(ignore_error_box, nullptr);
    if (!options.device.empty()) {
        opened = serial_open_device(path.c_str(), bus.baud);
    } else if (port >= 1 && port <= kPortCount) {
        opened = serial_open(port, bus.baud);
        path = port_device_path(port);
        if (path.empty()) path = "port " + std::to_string(port);
    } else {
        set_error_box_hook(print_error_box, nullptr);
        std::fprintf(stderr, "tarvo-cli: port %d in Tarvo.ini is not one of 1..32; give --port or --device\n", port);
        return bus;
    }
    set_error_box_hook(print_error_box, nullptr);
    bus.port = opened.port;
    bus.device = path;
    if (!bus.port) {
        std::fputs(open_failure_message(path, options.device.empty() ? port : 0, opened).c_str(), stderr);
        return bus;
    }
    bus.line_used = line_used_text(options, port, path, bus.baud);
    return bus;
}

SerialHandle reopen_bus_at(void* options, SerialHandle port, int baud) {
    serial_close(port);
    BusOptions reopened = *static_cast<BusOptions*>(options);
    reopened.baud = baud;
    return open_bus(reopened).port;
}
