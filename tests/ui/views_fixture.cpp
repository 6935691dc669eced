#include "views_fixture.h"

#include <ostream>

#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "ui_backend.h"

namespace {

std::mutex g_launch_mutex;
std::vector<Launch> g_launches;
const char* g_response = "OK";

void recording_runner(CommandBlock& block) {
    {
        std::lock_guard<std::mutex> lock(g_launch_mutex);
        g_launches.push_back({block.command.c_str(), block.parameter});
    }
    answer_as(block, g_response);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Launch& launch) {
    return out << launch.command << "(" << launch.parameter << ")";
}

void record_launches(const char* response) {
    recorded_launches();
    g_response = response;
    set_command_runner(recording_runner);
}

std::vector<Launch> recorded_launches() {
    std::lock_guard<std::mutex> lock(g_launch_mutex);
    std::vector<Launch> taken;
    taken.swap(g_launches);
    return taken;
}

void ViewsTest::start_without_bus() {
    rearm_event_loops();
    write_settings({}, "[COM]\nport=1\nbaudrate=9600\n");
    start();
    boxes_.clear();  // the missing port's box
}

void ViewsTest::start_on_line(int baud, const char* devices_json) {
    rearm_event_loops();
    clock_ = std::make_unique<VirtualClock>();
    if (devices_json) {
        std::string error;
        ASSERT_TRUE(sim_load_devices(bus_, devices_json, baud, error)) << error;
    } else {
        sim_demo_bus(bus_, baud);
    }
    sim_line_init(line_, bus_, baud);
    write_settings({}, "[COM]\nport=1\nbaudrate=" + std::to_string(baud) + "\n");
    start();
    boxes_.clear();
    ui_state().open_port = serial_attach(sim_line_ops(), &line_);
}

void ViewsTest::wait_idle(int timeout_ms) {
    UiState& ui = ui_state();
    ASSERT_TRUE(wait_until([&] { return ui.command_running.load() == 0 && workers_alive() == 0; }, timeout_ms));
}

void ViewsTest::search() {
    toolkit::click(main(kIdStartSearch));
    wait_idle();
}

int ViewsTest::row_of(const std::string& secondary) const {
    toolkit::Control list = ui_state().search_list;
    for (int row = 0; row < toolkit::list_row_count(list); ++row) {
        if (toolkit::list_cell(list, row, 0) == secondary) return row;
    }
    return -1;
}

void ViewsTest::click_device(const std::string& secondary) {
    int row = row_of(secondary);
    ASSERT_GE(row, 0) << secondary << " is not listed";
    toolkit::click_row(ui_state().search_list, row);
    wait_idle();
}

void ViewsTest::click_parameter(int row) { toolkit::click_row(ui_state().parameter_list, row); }

std::vector<std::string> ViewsTest::names() const {
    std::vector<std::string> out;
    toolkit::Control list = ui_state().parameter_list;
    for (int row = 0; row < toolkit::list_row_count(list); ++row) out.push_back(toolkit::list_cell(list, row, 0));
    return out;
}

std::vector<std::string> ViewsTest::values() const {
    std::vector<std::string> out;
    toolkit::Control list = ui_state().parameter_list;
    for (int row = 0; row < toolkit::list_row_count(list); ++row) out.push_back(toolkit::list_cell(list, row, 1));
    return out;
}

std::vector<std::string> ViewsTest::box_texts() const {
    std::vector<std::string> out;
    for (const RecordedBox& b : boxes_) out.push_back(b.caption + ": " + b.text);
    return out;
}
