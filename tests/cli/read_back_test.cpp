// A setting whose acknowledgement is lost: tarvo-cli reads the device once and says whether it
// shows the new value. The simulated bus on the virtual clock, behind a line that loses the
// setting's answer, garbles it, or loses the setting itself.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/setting_command.h"
#include "platform/debug.h"
#include "sim/sim.h"
#include "test_support.h"

namespace {

enum class Loss { answer, garbled_answer, request };

// The simulated bus, with the exchange of the second write (the setting after its selection)
// spoilt.
struct LossyLine {
    VirtualClock clock;
    SimBus bus;
    SimLine sim;
    Loss loss = Loss::answer;
    int writes = 0;
    int reopened_at = 0;
    SerialHandle handle = nullptr;

    explicit LossyLine(Loss how) : loss(how) {
        debug_set_enabled(false);
        sim_demo_bus(bus, 2400);
        sim_line_init(sim, bus, 2400);
        handle = serial_attach(&kOps, this);
    }
    ~LossyLine() {
        if (handle) serial_close(handle);
    }
    bool spoilt() const { return writes == 2; }

    static int write(void* context, const uint8_t* bytes, int count) {
        auto* self = static_cast<LossyLine*>(context);
        ++self->writes;
        if (self->spoilt() && self->loss == Loss::request) return count;
        return sim_line_ops()->write(&self->sim, bytes, count);
    }
    static int read(void* context, uint8_t* buffer, int capacity) {
        auto* self = static_cast<LossyLine*>(context);
        int n = sim_line_ops()->read(&self->sim, buffer, capacity);
        if (!self->spoilt() || n <= 0) return n;
        if (self->loss == Loss::answer) return 0;
        buffer[n++] = 0x00;  // a second byte after the E5: no acknowledgement
        return n;
    }
    static SerialHandle reopen(void* context, SerialHandle port, int baud) {
        auto* self = static_cast<LossyLine*>(context);
        serial_close(port);
        self->reopened_at = baud;
        self->sim.baud = baud;
        self->handle = serial_attach(&kOps, self);
        return self->handle;
    }
    static constexpr SerialLineOps kOps = {write, read, nullptr};
};

struct Case {
    const char* what;
    Loss loss;
    const char* device;
    const char* command;
    int parameter;
    int status;
    const char* out;
    const char* err;
};

const Case kCases[] = {
    {"address, answer lost", Loss::answer, "21040117-PLM-30-0", "SET_PRIMARY_ADDRESS", 9, 0,
     "No Answer\nacknowledgement lost; the device shows the new value\n", ""},
    {"address, answer garbled", Loss::garbled_answer, "21040117-PLM-30-0", "SET_PRIMARY_ADDRESS", 9, 0,
     "Unknown\nacknowledgement lost; the device shows the new value\n", ""},
    {"address, setting lost", Loss::request, "21040117-PLM-30-0", "SET_PRIMARY_ADDRESS", 9, 1, "No Answer\n",
     "tarvo-cli: the device shows primary address 1: the setting was not made\n"},
    {"rate, answer lost", Loss::answer, "21040117-PLM-30-0", "SET_BAUDRATE", 9600, 0,
     "No Answer\nacknowledgement lost; the device shows the new value\n", ""},
    {"rate, setting lost", Loss::request, "21040117-PLM-30-0", "SET_BAUDRATE", 9600, 1, "No Answer\n",
     "tarvo-cli: the device does not answer a readout at 9600 bit/s either: whether the setting was made is "
     "not known\n"},
    {"offset, answer garbled", Loss::garbled_answer, "21040117-PLM-30-0", "SND_UD_SET_TEMP", 15, 0,
     "Unknown\nacknowledgement lost; the device shows the new value\n", ""},
    {"offset, setting lost", Loss::request, "21040117-PLM-30-0", "SND_UD_SET_TEMP", 15, 1, "No Answer\n",
     "tarvo-cli: the device shows offset -12 tenths of a degree: the setting was not made\n"},
    {"sensor, answer lost", Loss::answer, "21040117-PLM-30-0", "SND_UD_SET_SENSOR", 5, 0,
     "No Answer\nacknowledgement lost; the device shows the new value\n", ""},
    {"sensor of a meter that has none", Loss::request, "45712309-QQX-20-4", "SND_UD_SET_SENSOR", 5, 1,
     "No Answer\n",
     "tarvo-cli: the device's readout does not show this setting: whether it was made is not known\n"},
};

TEST(CliReadBack, ALostAcknowledgementIsCheckedByReadingTheDevice) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        LossyLine line(c.loss);
        SettingLine setting{line.handle, 2400, {}, LossyLine::reopen, &line};
        std::ostringstream out, err;
        EXPECT_EQ(setting_checked_on(setting, c.command, c.device, c.parameter, out, err), c.status);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        const bool rate = std::string(c.command) == "SET_BAUDRATE";
        EXPECT_EQ(line.reopened_at, rate ? c.parameter : 0);
        EXPECT_EQ(setting.baud, rate ? c.parameter : 2400);  // the line stays at the new rate
    }
}

TEST(CliReadBack, AnAcknowledgedSettingIsNotReadBack) {
    LossyLine line(Loss::answer);
    line.writes = 10;  // nothing spoilt
    SettingLine setting{line.handle, 2400, {}, LossyLine::reopen, &line};
    std::ostringstream out, err;
    EXPECT_EQ(setting_checked_on(setting, "SET_PRIMARY_ADDRESS", "21040117-PLM-30-0", 9, out, err), 0);
    EXPECT_EQ(out.str(), "OK\n");
    EXPECT_EQ(line.writes, 12);  // selection and setting only
}

}  // namespace
