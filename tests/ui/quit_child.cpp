// The child process of the quit test: starts a command that never ends, then quits.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "quit_child.h"
#include "serial/serial_port.h"
#include "ui/main_window.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "ui/toolkit/toolkit.h"

namespace {

const char* g_marker = nullptr;

// Opens and closes the file for each mark, so the text has left the stream's buffer before the
// process can end.
void mark(const char* what) {
    std::ofstream out(g_marker, std::ios::app);
    out << what << "\n";
}

void run_until_killed(CommandBlock&) {
    mark("running");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int line_write(void*, const uint8_t*, int count) { return count; }
int line_read(void*, uint8_t*, int) { return 0; }
void line_close(void*) { mark("closed"); }
const SerialLineOps kLine = {line_write, line_read, line_close};

void ignore_box(void*, std::string_view, std::string_view) {}

}  // namespace

std::string read_quit_marker(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int run_quit_child(const char* route) {
    g_marker = std::getenv("TARVO_QUIT_MARKER");
    if (!g_marker) return 4;
    std::error_code error;
    auto folder = std::filesystem::path(g_marker).parent_path() / (std::string("child-") + route);
    std::filesystem::create_directories(folder, error);
    std::filesystem::current_path(folder, error);
    // One check serves both calls: a folder that could not be made cannot be entered either.
    if (error) return 4;
    toolkit::set_message_box_observer(ignore_box, nullptr);
    if (!start_user_interface()) return 4;
    UiState& ui = ui_state();
    if (ui.open_port) serial_close(ui.open_port);
    ui.open_port = serial_attach(&kLine, nullptr);
    set_command_runner(run_until_killed);
    launch_connection_test();
    for (int i = 0; i < 500 && read_quit_marker(g_marker).empty(); ++i) toolkit::process_events(10);
    if (std::string(route) == "menu") {
        toolkit::choose_menu(ui.main_window, kCmdQuit);
    } else {
        toolkit::request_close(ui.main_window);
    }
    toolkit::process_events(100);
    mark("returned");
    return 3;
}
