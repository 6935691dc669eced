#include "ui/ui_state.h"

namespace {
UiState* state() {
    // Never destroyed: a worker thread may still read it while the process ends.
    static UiState* s = new UiState;
    return s;
}
}  // namespace

UiState& ui_state() { return *state(); }

void reset_ui_state() {
    UiState& s = ui_state();
    s.main_window = {};
    s.search_list = {};
    s.parameter_list = {};
    s.progress_bar = {};
    s.baud_panel = {};
    s.address_panel = {};
    s.offset_panel = {};
    s.sensor_panel = {};
    s.raw_data_window = {};
    s.analysis_window = {};
    s.analysis_list = {};
    s.port_selection_window = {};
    s.commissioning_window = {};
    s.bold_font = {};
    s.normal_font = {};
    s.port_number = 0;
    s.baud_rate = 0;
    s.extended_rates = 0;
    s.bus_settings = BusSettings{};
    s.open_port = nullptr;
    s.command_running = 0;
    s.current_command = nullptr;
    s.worker_thread = std::thread::id{};
    s.selected_secondary_address.clear();
    s.selected_primary_address.clear();
}
