#include <gtest/gtest.h>

#include "serial/port_names.h"
#include "serial_fixtures.h"

namespace {

TEST(PortNames, DefaultTable) {
    const struct {
        int port;
        const char* device;
    } cases[] = {
#ifdef _WIN32
        {1, "COM1"}, {9, "COM9"}, {10, "\\\\.\\COM10"}, {32, "\\\\.\\COM32"}, {0, ""}, {33, ""},
#else
        {1, "/dev/ttyS0"},      {8, "/dev/ttyS7"},      {9, "/dev/ttyUSB0"}, {24, "/dev/ttyUSB15"},
        {25, "/dev/ttyACM0"},   {32, "/dev/ttyACM7"},   {0, ""},             {33, ""},
#endif
    };
    ScratchDir dir;  // no settings file here
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_STREQ(default_port_device(c.port), c.device);
        EXPECT_EQ(port_device_path(c.port), c.device);
    }
}

TEST(PortNames, OverridesFromTheSettingsFileOfTheCurrentDirectory) {
    ScratchDir dir;
    dir.write_file("Tarvo.ini",
                   "[COM]\nport=3\nCOM4=/dev/wrong-section\n"
                   "[ports]\n; the bus simulator\ncom3 = /dev/pts/9\nCOM4=\nCOM32=/dev/serial/by-id/usb-x\n");
    EXPECT_EQ(port_device_path(3), "/dev/pts/9");
    // An empty override names nothing: the default holds.
    EXPECT_EQ(port_device_path(4), default_port_device(4));
    EXPECT_EQ(port_device_path(32), "/dev/serial/by-id/usb-x");
    EXPECT_EQ(port_device_path(5), default_port_device(5));
#ifdef _WIN32
    EXPECT_STREQ(default_port_device(3), "COM3");
#else
    EXPECT_STREQ(default_port_device(3), "/dev/ttyS2");
#endif
}

}  // namespace
