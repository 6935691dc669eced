#include "ui/worker.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/debug.h"
#include "ui/choices.h"
#include "ui/data_windows.h"
#include "ui/main_window.h"
#include "ui/parameter_view.h"
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/toolkit/toolkit.h"
#include "ui/ui_state.h"

namespace {

enum CommandKind { kHallo, kSearch, kReadout, kSetBaud, kSetAddress, kSetOffset, kSetSensor, kKinds };

struct LaunchSpec {
    const char* command;
    bool addressed;   // takes the selected device's secondary address
};
constexpr LaunchSpec kLaunches[kKinds] = {
    {"HALLO", false},
    {"SLAVE_SEARCH", false},
    {"GET_DATA", true},
    {"SET_BAUDRATE", true},
    {"SET_PRIMARY_ADDRESS", true},
    {"SND_UD_SET_TEMP", true},
    {"SND_UD_SET_SENSOR", true},
};

// One block per command kind, for the life of the program.
CommandBlock g_blocks[kKinds];

std::atomic<CommandRunner> g_runner{nullptr};
std::atomic<int> g_workers_alive{0};

void run_block(CommandBlock& block) {
    CommandRunner runner = g_runner.load();
    (runner ? runner : run_command)(block);
}

void launch(CommandKind kind, int32_t parameter) {
    UiState& ui = ui_state();
    CommandBlock& block = g_blocks[kind];
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    block.port = ui.open_port;
    block.baud_rate = ui.baud_rate;
    if (kLaunches[kind].addressed) block.secondary_address = ui.selected_secondary_address;
    block.command.set(kLaunches[kind].command);
    block.parameter = parameter;

    ui.command_running = 1;
    // Set here as well as by the worker, so that a timer refresh never reads the block of
    // an earlier command.
    ui.current_command = &block;
    g_workers_alive.fetch_add(1);
    std::thread worker(command_thread, &block);
    ui.worker_thread = worker.get_id();
    worker.detach();
    set_command_controls_enabled(0);
}

void show_failure(const char* text) {
    toolkit::send([&] {
        toolkit::message_box(ui_state().main_window, text, "Tarvo Message", toolkit::BoxIcon::error);
    });
}

bool is_ok(const CommandBlock& block) { return block.response == "OK"; }

// What a worker does after run_command returned; true marks a follow-up readout.
bool after_connection_test(CommandBlock& block) {
    run_block(block);
    debug_line(block.response.c_str());
    const char* shown = block.response == "No Answer" ? "Pas de connexion" : "OK";
    toolkit::send([&] { toolkit::set_text({ui_state().main_window, kIdConnectionResult}, shown); });
    return false;
}

bool after_search(CommandBlock&) {
    toolkit::send([] {
        refresh_search_list();
        toolkit::stop_timer(ui_state().main_window, kSearchTimer);
    });
    return false;
}

bool after_readout(CommandBlock&) {
    toolkit::send([] { fill_parameter_values(); });
    return false;
}

bool after_set_address(CommandBlock& block) {
    if (is_ok(block)) return true;
    show_failure("L’adresse primaire ne pouvait pas être réglée!");
    return false;
}

// The main window takes the new rate as if the user had chosen it: stored, port re-opened.
void select_new_rate(int32_t rate) {
    UiState& ui = ui_state();
    toolkit::Control list{ui.main_window, kIdBaudList};
    int index = baud_rate_index(rate);
    if (index >= kBasicBaudRateCount && toolkit::combo_count(list) <= index) {
        // The device now speaks an extended rate: offer those rates, or the program would
        // keep the old rate and lose the device.
        toolkit::check_menu_item(ui.main_window, kCmdExtendedRates, true);
        ui.extended_rates = 1;
        adjust_baud_choices(list, 1);
    }
    if (index >= 0) toolkit::combo_select(list, index);
    toolkit::send_command(ui.main_window, kIdBaudList, toolkit::kDropDownClosed);
}

bool after_set_baudrate(CommandBlock& block) {
    if (!is_ok(block)) {
        show_failure("Le débit en baud ne pouvait pas être réglé!");
        return false;
    }
    int32_t rate = block.parameter;
    toolkit::send([rate] { select_new_rate(rate); });
    return true;
}

bool after_set_offset(CommandBlock& block) {
    if (is_ok(block)) return true;
    show_failure("Le décalage de la température ne pouvait pas être réglé!");
    return false;
}

bool after_set_sensor(CommandBlock& block) {
    if (is_ok(block)) return true;
    show_failure("Le type de capteur ne pouvait pas être réglé!");
    return false;
}

struct Completion {
    const char* command;
    bool (*after)(CommandBlock& block);
};
constexpr Completion kCompletions[] = {
    {"HALLO", after_connection_test},
    {"SLAVE_SEARCH", after_search},
    {"GET_DATA", after_readout},
    {"SET_PRIMARY_ADDRESS", after_set_address},
    {"SET_BAUDRATE", after_set_baudrate},
    {"SND_UD_SET_TEMP", after_set_offset},
    {"SND_UD_SET_SENSOR", after_set_sensor},
};

struct ControlRef {
    toolkit::Window UiState::*window;
    int id;
};
constexpr ControlRef kBusyControls[] = {
    {&UiState::main_window, kIdComPorts},
    {&UiState::main_window, kIdBaudList},
    {&UiState::main_window, kIdConnectionTest},
    {&UiState::main_window, kIdStartSearch},
    {&UiState::main_window, kIdAbortSearch},
    {&UiState::main_window, kIdReadParameters},
    {&UiState::baud_panel, kIdBaudPanelSend},
    {&UiState::address_panel, kIdAddressPanelSend},
    {&UiState::offset_panel, kIdOffsetPanelSend},
    {&UiState::sensor_panel, kIdSensorPanelSend},
};

}  // namespace

void set_command_controls_enabled(int enabled) {
    toolkit::send([enabled] {
        UiState& ui = ui_state();
        for (const ControlRef& c : kBusyControls) toolkit::enable({ui.*c.window, c.id}, enabled != 0);
    });
}

int command_thread(CommandBlock* block) {
    toolkit::send([] { toolkit::show(ui_state().progress_bar, true); });
    UiState& ui = ui_state();
    ui.current_command = block;
    run_block(*block);

    bool follow_up = false;
    for (const Completion& c : kCompletions) {
        if (block->command == c.command) {
            follow_up = c.after(*block);
            break;
        }
    }
    // The follow-up readout takes the busy state over: nothing may start in between.
    if (!follow_up || !launch_readout()) {
        ui.command_running = 0;
        set_command_controls_enabled(1);
        toolkit::send([] { toolkit::show(ui_state().progress_bar, false); });
    }
    g_workers_alive.fetch_sub(1);
    return 0;
}

void launch_connection_test() {
    toolkit::send([] { toolkit::set_text({ui_state().main_window, kIdConnectionResult}, ""); });
    launch(kHallo, 0);
}

void launch_slave_search() {
    toolkit::send([] {
        UiState& ui = ui_state();
        toolkit::list_delete_all(ui.search_list);
        toolkit::list_delete_all(ui.parameter_list);
        hide_parameter_panels();
    });
    // An abort pressed while no search ran must not stop this one.
    abort_requested = 0;
    launch(kSearch, 0);
    toolkit::send([] { toolkit::enable({ui_state().main_window, kIdAbortSearch}, true); });
}

bool launch_readout() {
    if (ui_state().selected_secondary_address.empty()) return false;
    toolkit::send([] {
        UiState& ui = ui_state();
        int rows = toolkit::list_row_count(ui.parameter_list);
        for (int row = 0; row < rows; ++row) toolkit::list_set_cell(ui.parameter_list, row, 1, "");
        clear_analysis_list();
    });
    launch(kReadout, 0);
    return true;
}

void launch_set_baudrate(int32_t rate) { launch(kSetBaud, rate); }
void launch_set_primary_address(int32_t address) { launch(kSetAddress, address); }
void launch_set_temperature_offset(int32_t tenths) { launch(kSetOffset, tenths); }
void launch_set_sensor_type(int32_t code) { launch(kSetSensor, code); }

void request_search_abort() { abort_requested = 1; }

int workers_alive() { return g_workers_alive.load(); }

void set_command_runner(CommandRunner runner) { g_runner = runner; }
