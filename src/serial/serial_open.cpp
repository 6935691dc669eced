// The open of a port on any system: the port table, the gateways, the failure lines and the
// box of each refused step, over the device open of the operating system.
#include <cstring>

#include "platform/debug.h"
#include "platform/hooks.h"
#include "serial/net_line.h"
#include "serial/port_names.h"
#include "serial/serial_line.h"

namespace {

struct StepRow {
    SerialOpenStep step;
    const char* text;
    const char* box;
};
constexpr StepRow kSteps[] = {
    {SerialOpenStep::none, "open", kOpenFailedText},
    {SerialOpenStep::no_device, "no device for the port number", kOpenFailedText},
    {SerialOpenStep::open, "open", kOpenFailedText},
    {SerialOpenStep::port_in_use, "port in use", kOpenFailedText},
    {SerialOpenStep::exclusive_use, "exclusive use", kOpenFailedText},
    {SerialOpenStep::line_settings, "line settings", kStateFailedText},
    {SerialOpenStep::modem_lines, "clearing DTR and RTS", kStateFailedText},
    {SerialOpenStep::time_outs, "time-outs", kTimeoutsFailedText},
    {SerialOpenStep::queue_sizes, "queue sizes", kQueuesFailedText},
    {SerialOpenStep::flushing, "flushing the queues", kQueuesFailedText},
    {SerialOpenStep::address, "address", kOpenFailedText},
    {SerialOpenStep::resolving, "resolving the host name", kOpenFailedText},
    {SerialOpenStep::connect, "connect", kOpenFailedText},
    {SerialOpenStep::com_port_settings, "COM-port settings", kOpenFailedText},
};
static_assert(sizeof kSteps / sizeof kSteps[0] == static_cast<size_t>(SerialOpenStep::com_port_settings) + 1,
              "one row per step");

constexpr bool steps_in_order() {
    for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
        if (static_cast<size_t>(kSteps[i].step) != i) return false;
    }
    return true;
}
static_assert(steps_in_order(), "kSteps is indexed by the step");

const StepRow& step_row(SerialOpenStep step) {
    size_t index = static_cast<size_t>(step);
    return index < sizeof kSteps / sizeof kSteps[0] ? kSteps[index] : kSteps[0];
}

int clamped_port(int port_number) {
    if (port_number < 1) return 1;
    return port_number > kPortCount ? kPortCount : port_number;
}

SerialOpenResult device_refusal(SerialOpenStep step, int error) {
    return {nullptr, step, {kDeviceErrorDomain, error}, nullptr};
}

}  // namespace

const char* serial_open_step_text(SerialOpenStep step) { return step_row(step).text; }

std::string serial_error_text(SystemError error) {
    switch (error.domain) {
        case ErrorDomain::posix: return std::strerror(error.code);
        case ErrorDomain::windows: return windows_error_text(error.code);
        case ErrorDomain::none: break;
    }
    return "error " + std::to_string(error.code);
}

std::string serial_open_failure_text(const char* path, const SerialOpenResult& result) {
    return std::string("serial: ") + (path && *path ? path : "(none)") + ": " + serial_open_step_text(result.failed_step) +
           ": " + (result.cause ? std::string(result.cause) : serial_error_text(result.error));
}

namespace {

// The reason on the debug channel, then the box of the step.
void refuse_open(const char* path, const SerialOpenResult& result) {
    debug_format("%s\n", serial_open_failure_text(path, result).c_str());
    show_error_box(kSerialBoxCaption, step_row(result.failed_step).box);
}

}  // namespace

bool serial_probe(int port_number) {
    std::string path = port_device_path(clamped_port(port_number));
    if (path.empty()) return false;
    if (net_line_kind(path.c_str()) != NetLineKind::none) return net_line_probe(path.c_str());
    return serial_device_probe(path.c_str());
}

SerialOpenResult serial_open(int port_number, int baud_rate) {
    std::string path = port_device_path(port_number);
    if (path.empty()) {
        debug_format("serial: no device for port %d\n", port_number);
        show_error_box(kSerialBoxCaption, kOpenFailedText);
        return device_refusal(SerialOpenStep::no_device, kNoSuchDeviceError);
    }
    return serial_open_device(path.c_str(), baud_rate);
}

SerialOpenResult serial_open_device(const char* path, int baud_rate) {
    SerialOpenResult result;
    if (!path || !*path) {
        result = device_refusal(SerialOpenStep::open, kNoSuchDeviceError);
    } else if (net_line_kind(path) != NetLineKind::none) {
        result = net_line_open(path, baud_rate);
        if (result.port) return result;
    } else {
        DeviceOpen opened = serial_device_open(path, baud_rate);
        if (opened.device) {
            SerialPort* port = new SerialPort;
            port->device = opened.device;
            return {port, SerialOpenStep::none, {}, nullptr};
        }
        result = device_refusal(opened.failed_step, opened.error);
    }
    refuse_open(path, result);
    return result;
}
