#pragma once
// The window program on the simulated bus in-process, on the virtual clock: a search or a
// readout takes milliseconds, so the views can be driven through every device and panel.
// Also a stand-in command runner that records the launches instead of using the bus.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "test_support.h"
#include "ui_fixture.h"

// What the panels handed to the launches: command name and integer, in order.
struct Launch {
    std::string command;
    int parameter;
    bool operator==(const Launch&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Launch& launch);

// Installs a runner that records each command and gives it the response, without the bus.
void record_launches(const char* response = "OK");
std::vector<Launch> recorded_launches();  // and forgets them

class ViewsTest : public UiTest {
protected:
    // The main window with no port that opens (no bus).
    void start_without_bus();
    // The main window talking to the devices through the in-process line at the rate given;
    // devices_json: a device file's text, nullptr for the demo devices.
    void start_on_line(int baud, const char* devices_json = nullptr);

    // Serves the loop until no command runs; fails the test after the time.
    void wait_idle(int timeout_ms = 10000);
    void search();
    int row_of(const std::string& secondary) const;  // in the search list, -1 if not listed
    void click_device(const std::string& secondary);
    void click_parameter(int row);
    std::vector<std::string> names() const;   // column 0 of the parameter list
    std::vector<std::string> values() const;  // column 1 of the parameter list
    std::vector<std::string> box_texts() const;

    std::unique_ptr<VirtualClock> clock_;
    SimBus bus_;
    SimLine line_;
};
