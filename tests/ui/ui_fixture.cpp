#include "ui_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

#include "ui/main_window.h"
#include "ui/settings.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "ui_backend.h"

namespace {

void record_box(void* context, std::string_view caption, std::string_view text) {
    static_cast<std::vector<RecordedBox>*>(context)->push_back({std::string(caption), std::string(text)});
}

// A new folder of the test's own under the system's temporary folder.
std::string make_test_folder() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = std::filesystem::temp_directory_path() / ("tarvo-ui-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path.generic_string();
    }
    return {};
}

}  // namespace

void UiTest::SetUp() {
    old_dir_ = std::filesystem::current_path().string();
    dir_ = make_test_folder();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);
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
    settle_closed_windows();
    toolkit::set_message_box_observer(nullptr, nullptr);
    std::filesystem::current_path(old_dir_);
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
    std::string folder = screenshot_folder();
    std::filesystem::create_directories(folder);
    toolkit::process_events(0);
    EXPECT_TRUE(toolkit::save_screenshot(w, (folder + "/" + name + ".png").c_str())) << name;
}

toolkit::Window UiTest::main_window() const { return ui_state().main_window; }
