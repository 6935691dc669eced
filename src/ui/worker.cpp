#include "ui/worker.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "mbus/commands/primary_scan.h"
#include "mbus/commands/read_back.h"
#include "platform/debug.h"
#include "platform/kind_table.h"
#include "ui/choices.h"
#include "ui/commissioning_window.h"
#include "ui/data_windows.h"
#include "ui/main_window.h"
#include "ui/parameter_view.h"
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/toolkit/toolkit.h"
#include "ui/ui_state.h"

namespace {

// One block per command kind, for the life of the program.
CommandBlock g_blocks[kCommandKinds];

std::atomic<CommandRunner> g_runner{nullptr};
// The stop of the main window's search or scan, which its abort button requests.
StopToken g_search_stop;
std::atomic<int> g_workers_alive{0};

void run_block(CommandBlock& block) {
    CommandRunner runner = g_runner.load();
    if (runner) {
        runner(block);
    } else {
        run_command(block);
    }
}

// The worker of a command or a job that has passed the gate. The controls are disabled before
// it starts: sent after it, from a worker taking over, this could land after the new command's
// own re-enabling and leave the window disabled while idle.
template <class Body, class... Args>
void start_worker(Body body, Args... args) {
    set_command_controls_enabled(0);
    g_workers_alive.fetch_add(1);
    std::thread worker(body, args...);
    ui_state().worker_thread = worker.get_id();
    worker.detach();
}

// The end of whatever held the gate: the next command may start.
void release_gate() {
    ui_state().command_running = 0;
    set_command_controls_enabled(1);
}

// Every command starts here, and this is the one gate: only the caller that turns
// command_running from 0 to 1 starts a worker, so no two paths can run two commands on the one
// port. The follow-up readout is started by the worker that holds the gate, taking it over.
// prepare runs once the gate is passed, before the block is filled.
bool launch(CommandKind kind, int32_t parameter, void (*prepare)() = nullptr, bool take_over = false) {
    UiState& ui = ui_state();
    if (!take_over && ui.command_running.exchange(1) != 0) return false;
    if (prepare) prepare();
    CommandBlock& block = g_blocks[static_cast<int>(kind)];
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    block.port = ui.open_port;
    block.baud_rate = ui.baud_rate;
    apply_bus_settings(block, ui.bus_settings);
    if (command_entry(kind).addressed) block.secondary_address = ui.selected_secondary_address;
    // The kind travels with the block: the timer and the worker's end ask it, not the name.
    set_command(block, kind);
    block.parameter = parameter;
    if (command_entry(kind).publishes) block.stop = &g_search_stop;

    // Set here as well as by the worker, so that a timer refresh never reads the block of
    // an earlier command.
    ui.current_command = &block;
    start_worker(command_thread, &block);
    return true;
}

void job_thread(void (*job)(void* context), void* context) {
    job(context);
    release_gate();
    g_workers_alive.fetch_sub(1);
}

void blank_parameter_values() {
    toolkit::send([] {
        UiState& ui = ui_state();
        int rows = toolkit::list_row_count(ui.parameter_list);
        for (int row = 0; row < rows; ++row) toolkit::list_set_cell(ui.parameter_list, row, 1, "");
        clear_analysis_list();
    });
}

bool start_readout(bool take_over) {
    if (ui_state().selected_secondary_address.empty()) return false;
    return launch(CommandKind::readout, 0, blank_parameter_values, take_over);
}

void show_failure(const char* text) {
    toolkit::send([&] {
        toolkit::message_box(ui_state().main_window, text, "Tarvo Message", toolkit::BoxIcon::error);
    });
}

// The line failed under the command, which ended there: the serial layer's box says why.
struct LineFaultBox {
    LineFault fault;
    const char* text;
};
constexpr LineFaultBox kLineFaultBoxes[] = {
    {LineFault::lost, "La ligne est perdue : passerelle déconnectée ou adaptateur débranché."},
    {LineFault::not_quiet, "La ligne ne devient pas silencieuse : parasites, ou un autre débit ?"},
};

bool show_line_fault(LineFault fault) {
    for (const LineFaultBox& box : kLineFaultBoxes) {
        if (box.fault != fault) continue;
        toolkit::send([&] {
            toolkit::message_box(ui_state().main_window, box.text, kSerialBoxCaption, toolkit::BoxIcon::error);
        });
        return true;
    }
    return false;
}

bool is_ok(const CommandBlock& block) { return acknowledged_ok(block.outcome); }

// What a worker does after run_command returned, in kind order; true when the command did
// what was asked. A setting command that did is then followed by a readout (the table's
// follow_up).
bool after_connection_test(CommandBlock& block) {
    // The first SND_NKE resets whatever an earlier command left selected and wakes a converter
    // that idled; its answer may be late or garbled. Only this second run, on a settled line,
    // is judged.
    run_block(block);
    debug_line(block.response.c_str());
    const char* shown = block.outcome.answer == no_answer ? "Pas de connexion" : "OK";
    toolkit::send([&] { toolkit::set_text({ui_state().main_window, kIdConnectionResult}, shown); });
    return true;
}

bool after_search(CommandBlock& block) {
    toolkit::send([] {
        refresh_search_list();
        toolkit::stop_timer(ui_state().main_window, kSearchTimer);
    });
    // Devices that share a secondary address are missing from the list: say so once the
    // search has ended.
    std::string numbers[kMaxDuplicates];
    int count = 0;
    // The scan's addresses that answered without a device to list may hide one.
    std::string unread;
    {
        std::lock_guard<std::mutex> lock(search_publication_lock());
        const SearchResult& result = block.result.search;
        for (; count < result.duplicate_count && count < kMaxDuplicates; ++count) {
            numbers[count] = std::string(result.duplicates[count].view().substr(0, 8));
        }
        for (int i = 0; i < result.unread_count && i < kMaxUnreadAddresses; ++i) {
            unread += (i > 0 ? ", " : "") + std::to_string(result.unread[i].address);
        }
    }
    if (!unread.empty()) {
        const std::string text = "Ces adresses primaires ont répondu sans qu'un appareil puisse être lu : " + unread +
                                 ". Plusieurs appareils à la même adresse ? Cherchez-les par leur adresse secondaire.";
        show_failure(text.c_str());
    }
    for (int i = 0; i < count; ++i) {
        const std::string text = "Plusieurs appareils répondent avec la même adresse secondaire (" + numbers[i] +
                                 "). Lisez-les par leur adresse primaire.";
        show_failure(text.c_str());
    }
    return true;
}

bool after_readout(CommandBlock&) {
    toolkit::send([] { fill_parameter_values(); });
    return true;
}

// The main window takes the new rate as if the user had chosen it: stored, port re-opened.
// A device acts on a setting whose acknowledgement is lost: read it once (after a rate change
// at the new rate, the old one taken back when it does not answer there) and count the
// setting as made when it shows the new value.
bool made_all_the_same(const CommandBlock& setting) {
    UiState& ui = ui_state();
    if (!acknowledgement_lost(setting) || ui.selected_secondary_address.empty()) return false;
    const bool rate_change = setting.kind == CommandKind::set_baud_rate;
    CommandBlock& readout = g_blocks[static_cast<int>(CommandKind::readout)];
    int32_t old_rate = 0;
    toolkit::send([&] {
        old_rate = ui.baud_rate;
        if (rate_change) select_main_window_rate(setting.parameter);
        std::memset(static_cast<void*>(&readout), 0, sizeof readout);
        readout.port = ui.open_port;
        readout.baud_rate = ui.baud_rate;
    });
    readout.secondary_address = setting.secondary_address;
    set_command(readout, CommandKind::readout);
    run_block(readout);
    Text32 shown;
    const bool made = read_back_setting(setting, readout, readout.baud_rate, shown) == ReadBack::shows_new_value;
    debug_format("%s: no acknowledgement; the device shows %s", setting.command.c_str(),
                 made ? "the new value" : shown.empty() ? "nothing of it" : shown.c_str());
    if (rate_change && !made) toolkit::send([old_rate] { select_main_window_rate(old_rate); });
    return made;
}

bool setting_made(const CommandBlock& block) { return is_ok(block) || made_all_the_same(block); }

bool after_set_address(CommandBlock& block) {
    if (setting_made(block)) return true;
    show_failure("L’adresse primaire ne pouvait pas être réglée!");
    return false;
}

bool after_set_baudrate(CommandBlock& block) {
    const bool acknowledged = is_ok(block);
    if (!setting_made(block)) {
        show_failure("Le débit en baud ne pouvait pas être réglé!");
        return false;
    }
    // Read back, the rate has been followed already.
    if (acknowledged) toolkit::send([rate = block.parameter] { select_main_window_rate(rate); });
    return true;
}

bool after_set_offset(CommandBlock& block) {
    if (setting_made(block)) return true;
    show_failure("Le décalage de la température ne pouvait pas être réglé!");
    return false;
}

bool after_set_sensor(CommandBlock& block) {
    if (setting_made(block)) return true;
    show_failure("Le type de capteur ne pouvait pas être réglé!");
    return false;
}

// The commands that write application data to a meter are the command-line tool's alone.
bool after_device_write(CommandBlock&) { return true; }

struct AfterCommand {
    CommandKind kind;
    bool (*after)(CommandBlock& block);
};
constexpr AfterCommand kAfterCommand[] = {
    {CommandKind::connection_test, after_connection_test},
    {CommandKind::search, after_search},
    {CommandKind::readout, after_readout},
    {CommandKind::set_baud_rate, after_set_baudrate},
    {CommandKind::set_primary_address, after_set_address},
    {CommandKind::set_temperature_offset, after_set_offset},
    {CommandKind::set_sensor_type, after_set_sensor},
    {CommandKind::primary_scan, after_search},  // reports as the search does
    {CommandKind::readout_primary, after_readout},  // not launched by the windows
    {CommandKind::application_reset, after_device_write},
    {CommandKind::set_date_time, after_device_write},
    {CommandKind::send_user_data, after_device_write},
};
static_assert(rows_in_kind_order(kAfterCommand, kCommandKinds), "kAfterCommand is indexed by CommandKind");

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

const CommandBlock& last_command_block(CommandKind kind) { return g_blocks[static_cast<int>(kind)]; }

void set_command_controls_enabled(int enabled) {
    toolkit::send([enabled] {
        UiState& ui = ui_state();
        for (const ControlRef& c : kBusyControls) toolkit::enable({ui.*c.window, c.id}, enabled != 0);
        toolkit::enable_menu_item(ui.main_window, kCmdCommissioning, enabled != 0);
        enable_commissioning_controls(enabled != 0);
    });
}

int command_thread(CommandBlock* block) {
    toolkit::send([] { toolkit::show(ui_state().progress_bar, true); });
    UiState& ui = ui_state();
    ui.current_command = block;
    run_block(*block);
    const bool line_failed = show_line_fault(block->outcome.line_fault);

    const bool done = kAfterCommand[static_cast<int>(block->kind)].after(*block) && !line_failed;
    const bool follow_up = command_entry(block->kind).follow_up && done;
    // The follow-up readout takes the busy state over: nothing may start in between.
    if (!follow_up || !start_readout(true)) {
        release_gate();
        toolkit::send([] { toolkit::show(ui_state().progress_bar, false); });
    }
    g_workers_alive.fetch_sub(1);
    return 0;
}

void launch_connection_test() {
    launch(CommandKind::connection_test, 0, [] {
        toolkit::send([] { toolkit::set_text({ui_state().main_window, kIdConnectionResult}, ""); });
    });
}

namespace {

// Both searches start on an empty list and leave the abort button usable.
void launch_search_kind(CommandKind kind, int32_t parameter) {
    auto prepare = [] {
        toolkit::send([] {
            UiState& ui = ui_state();
            toolkit::list_delete_all(ui.search_list);
            forget_followed_search();
            toolkit::list_delete_all(ui.parameter_list);
            hide_parameter_panels();
        });
        // An abort pressed while no search ran must not stop this one.
        g_search_stop.reset();
    };
    if (launch(kind, parameter, prepare))
        toolkit::send([] { toolkit::enable({ui_state().main_window, kIdAbortSearch}, true); });
}

}  // namespace

void launch_slave_search() { launch_search_kind(CommandKind::search, 0); }

void launch_primary_scan() {
    launch_search_kind(CommandKind::primary_scan, primary_scan_parameter(kLowestPrimary, kHighestPrimary));
}

bool launch_readout() { return start_readout(false); }

void launch_set_baudrate(int32_t rate) { launch(CommandKind::set_baud_rate, rate); }
void launch_set_primary_address(int32_t address) { launch(CommandKind::set_primary_address, address); }
void launch_set_temperature_offset(int32_t tenths) { launch(CommandKind::set_temperature_offset, tenths); }
void launch_set_sensor_type(int32_t code) { launch(CommandKind::set_sensor_type, code); }

void request_search_abort() { g_search_stop.request(); }

const StopToken& search_stop_token() { return g_search_stop; }

bool launch_job(void (*job)(void* context), void* context, void (*prepare)(void* context)) {
    UiState& ui = ui_state();
    if (ui.command_running.exchange(1) != 0) return false;
    if (prepare) prepare(context);
    ui.current_command = nullptr;
    start_worker(job_thread, job, context);
    return true;
}

int workers_alive() { return g_workers_alive.load(); }

void set_command_runner(CommandRunner runner) { g_runner = runner; }
