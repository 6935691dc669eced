#include "ui_fixture.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "ui/main_window.h"
#include "ui/settings.h"
#include "ui/ui_state.h"
#include "ui/worker.h"

namespace {

void record_box(void* context, std::string_view caption, std::string_view text) {
    static_cast<std::vector<RecordedBox>*>(context)->push_back({std::string(caption), std::string(text)});
}

}  // namespace

void UiTest::SetUp() {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir_ = cwd;
    char pattern[] = "/tmp/tarvo-ui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    reset_ui_state();
    settings_forget_session_values();
    set_command_runner(nullptr);
    toolkit::set_message_box_observer(record_box, &boxes_);
}

void UiTest::TearDown() {
    // A worker still running would outlive the windows.
    wait_until([] { return workers_alive() == 0; }, 5000);
    set_command_runner(nullptr);
    if (started_ && toolkit::window_exists(main_window())) toolkit::request_close(main_window());
    toolkit::process_events(0);
    // Closed windows are deleted later by the loop; the next test must not meet them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    toolkit::set_message_box_observer(nullptr, nullptr);
    EXPECT_EQ(chdir(old_dir_.c_str()), 0);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
}

void UiTest::write_settings(const std::vector<std::string>& ports, const std::string& extra) {
    std::ofstream out(dir_ + "/Tarvo.ini");
    out << "[PORTS]\n";
    for (int n = 1; n <= 32; ++n) {
        std::string key = "COM" + std::to_string(n) + "=";
        std::string line = key + missing_device(n);
        for (const std::string& p : ports) {
            if (p.rfind(key, 0) == 0) line = p;
        }
        out << line << "\n";
    }
    out << extra;
}

std::string UiTest::read_settings() const {
    std::ifstream in(dir_ + "/Tarvo.ini");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool UiTest::settings_exist() const { return std::filesystem::exists(dir_ + "/Tarvo.ini"); }

void UiTest::start() {
    ASSERT_TRUE(start_user_interface());
    started_ = true;
    toolkit::process_events(0);
}

bool UiTest::wait_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        toolkit::process_events(5);
    }
    return true;
}

void UiTest::screenshot(toolkit::Window w, const char* name) {
    std::string folder = std::string(TARVO_SOURCE_DIR) + "/build/screenshots";
    std::filesystem::create_directories(folder);
    toolkit::process_events(0);
    EXPECT_TRUE(toolkit::save_screenshot(w, (folder + "/" + name + ".png").c_str())) << name;
}

toolkit::Window UiTest::main_window() const { return ui_state().main_window; }

#include "sim/sim.h"

SimPort::~SimPort() {
    if (pty_) sim_pty_stop(pty_);
    delete bus_;
}

bool SimPort::start(const std::string& folder, int device_baud) {
    bus_ = new SimBus;
    sim_demo_bus(*bus_, device_baud);
    link_ = folder + "/tarvo-bus";
    std::string error;
    pty_ = sim_pty_start(*bus_, link_.c_str(), error);
    EXPECT_NE(pty_, nullptr) << error;
    return pty_ != nullptr;
}

#include <fcntl.h>
#include <stdlib.h>

SilentPort::SilentPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    if (master_ < 0) return;
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
}

SilentPort::~SilentPort() {
    if (master_ >= 0) close(master_);
}
