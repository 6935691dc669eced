#pragma once
// A fresh window program per test: its own current directory (so its own "Tarvo.ini"),
// message boxes recorded instead of shown, and the port table pointing where the test says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/toolkit.h"

struct RecordedBox {
    std::string caption;
    std::string text;
};

class UiTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes Tarvo.ini: every port names a device that does not exist unless listed in
    // ports ("COM1=/path"), then the extra text.
    void write_settings(const std::vector<std::string>& ports, const std::string& extra);
    std::string read_settings() const;
    bool settings_exist() const;
    void start();   // start-up of the main window, as the program does it
    // Serves the loop until done() or the time is up; false on time-out.
    bool wait_until(const std::function<bool()>& done, int timeout_ms);
    void screenshot(toolkit::Window w, const char* name);

    toolkit::Window main_window() const;
    toolkit::Control main(int id) const { return {main_window(), id}; }

    std::string dir_;
    std::vector<RecordedBox> boxes_;

private:
    std::string old_dir_;
    bool started_ = false;
};

// A device path that exists nowhere.
inline std::string missing_device(int n) { return "/nonexistent/tarvo-port-" + std::to_string(n); }

struct SimBus;
struct SimPty;

// The simulated bus with its demo devices behind a pseudo-terminal in the test's folder.
class SimPort {
public:
    ~SimPort();
    // Devices at device_baud; the link is <folder>/tarvo-bus.
    bool start(const std::string& folder, int device_baud);
    std::string settings_line(int port) const { return "COM" + std::to_string(port) + "=" + link_; }
    std::string gateway() const { return gateway_; }

private:
    SimBus* bus_ = nullptr;
    SimPty* pty_ = nullptr;
    std::string link_;
    std::string gateway_;
};

// A pseudo-terminal that nobody answers on: a port that exists.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};
