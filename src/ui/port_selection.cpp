#include "ui/port_selection.h"

#include <cerrno>

#include "platform/debug.h"
#include "platform/text.h"
#include "serial/port_names.h"
#include "serial/serial_port.h"
#include "ui/choices.h"
#include "ui/resource_ids.h"
#include "ui/settings.h"
#include "ui/templates.h"
#include "ui/ui_state.h"

namespace {

bool is_port_number(int n) { return n >= 1 && n <= kPortCount; }

toolkit::Control port_box(toolkit::Window window, int port) { return {window, kIdFirstPortBox - 1 + port}; }

void initialise_port_boxes(toolkit::Window window) {
    UiState& ui = ui_state();
    for (int n = 1; n <= kPortCount; ++n) {
        toolkit::Control box = port_box(window, n);
        if (!serial_probe(n)) toolkit::enable(box, false);
        toolkit::set_check(box, n == ui.port_number);
        toolkit::set_tooltip(box, port_device_path(n));
    }
    toolkit::set_caption(window, "Sélection COM - Port");
}

void accept_port_choice(toolkit::Window window) {
    UiState& ui = ui_state();
    // The window is modeless: its OK can come while the worker writes to the open port, which
    // a change would close under it. The choice stays open to be made again afterwards.
    if (ui.command_running.load() != 0) {
        toolkit::message_box(window, "Attendez la fin de la commande en cours.", "Tarvo Message",
                             toolkit::BoxIcon::error);
        return;
    }
    int old_port = ui.port_number;
    for (int n = 1; n <= kPortCount; ++n) {
        if (serial_probe(n) && toolkit::is_checked(port_box(window, n))) {
            ui.port_number = n;
            break;
        }
    }
    debug_format("port changed: old = %d, new = %d", old_port, ui.port_number);
    settings_write_int(kSettingsFile, kSettingsSection, kPortKey, ui.port_number);
    start_port_from_settings();
    toolkit::end_dialog(window, 1);
}

}  // namespace

void start_port_from_settings() {
    UiState& ui = ui_state();
    if (ui.open_port) {
        serial_close(ui.open_port);
        ui.open_port = nullptr;
    }
    ui.port_number = settings_read_int(kSettingsFile, kSettingsSection, kPortKey, 1);
    ui.baud_rate = settings_read_int(kSettingsFile, kSettingsSection, kBaudKey, 9600);
    if (baud_rate_index(ui.baud_rate) < 0) ui.baud_rate = 9600;

    if (is_port_number(ui.port_number) && serial_probe(ui.port_number)) {
        debug_format("COM started with port = %d\tbaudrate = %d", ui.port_number, ui.baud_rate);
    } else {
        show_port_selection();
    }
    show_port_status();

    if (is_port_number(ui.port_number)) ui.open_port = serial_open(ui.port_number, ui.baud_rate).port;
}

void show_port_status() {
    UiState& ui = ui_state();
    Text255 status;
    status.format("COM %d: %d 8 EVEN 1%s", ui.port_number, ui.baud_rate,
                  ui.bus_settings.timing == TimingMode::fast ? " rapide" : "");
    toolkit::set_text({ui.main_window, kIdPortStatus}, status.c_str());
}

void show_port_selection() {
    UiState& ui = ui_state();
    if (!toolkit::window_exists(ui.port_selection_window)) {
        ui.port_selection_window = toolkit::create_window(*find_template(kPortSelectionTemplate),
                                                          ui.main_window, port_selection_proc,
                                                          toolkit::Frame::dialog);
        if (!ui.port_selection_window) {
            Text255 text;
            text.format("SelectPort Window: %d", errno);
            toolkit::message_box({}, text.c_str(), "error                  ", toolkit::BoxIcon::error);
            return;
        }
    }
    port_selection_proc(ui.port_selection_window, {toolkit::MessageKind::init});
    toolkit::show_window(ui.port_selection_window, true);
}

intptr_t port_selection_proc(toolkit::Window window, const toolkit::Message& message) {
    switch (message.kind) {
        case toolkit::MessageKind::init:
            initialise_port_boxes(window);
            return 1;
        case toolkit::MessageKind::command:
            if (message.id == toolkit::kCommandOk) {
                accept_port_choice(window);
                return 1;
            }
            if (message.id == toolkit::kCommandCancel) {
                toolkit::end_dialog(window, 2);
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}
