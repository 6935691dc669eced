#include "ui/main_window.h"

#include <cstdlib>
#include <string>

#include "mbus/commands/device_kind.h"
#include "platform/debug.h"
#include "platform/hooks.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "serial/port_names.h"
#include "ui/choices.h"
#include "ui/commissioning_window.h"
#include "ui/data_windows.h"
#include "ui/info_dialog.h"
#include "ui/panels.h"
#include "ui/parameter_view.h"
#include "ui/port_selection.h"
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/settings.h"
#include "ui/templates.h"
#include "ui/ui_state.h"
#include "ui/worker.h"

using toolkit::Control;
using toolkit::Window;

namespace {

Control main_control(int id) { return {ui_state().main_window, id}; }

struct ControlText {
    int id;
    const char* text;
};

// Set at start-up, in this order.
constexpr ControlText kFrenchTexts[] = {
    {kIdBaudLabel, "Vitesse de transmission:"},
    {kIdBusGroup, "Communication M-Bus"},
    {kIdConnectionTest, "Essai de connexion"},
    {kIdSearchGroup, "Recherche sur le M-bus"},
    {kIdSearchLabel, "Recherche automatique des adresses des dispositifs M-Bus"},
    {kIdSearchHint, "Sélectionner le compteur en cliquant sur l'adresse secondaire"},
    {kIdStartSearch, "Démarrer la recherche"},
    {kIdAbortSearch, "Abandonner la recherche"},
    {kIdStateLabel, "État"},
    {kIdMaskLabel, "Masque de recherche"},
    {kIdParameterGroup, "Module - Paramètres"},
    {kIdDeviceLabel, "Dispositif M-Bus:"},
    {kIdKindLabel, "Type:"},
    {kIdParameterHint, "Cliquer sur les paramètres à modifier"},
    {kIdReadParameters, "Accéder aux paramètres"},
};

constexpr const char* kFrenchTopMenus[] = {"Fichier", "Options", "Info..."};
constexpr ControlText kFrenchMenuItems[] = {
    {kCmdExportReadout, "Exporter la lecture..."},
    {kCmdQuit, "Quitter"},
    {kCmdRawData, "Données brutes M-Bus"},
    {kCmdAnalysis, "Analyse des données M-Bus"},
    {kCmdExtendedRates, "Vitesses de transmission étendues"},
    {kCmdFastTiming, "Temporisation rapide (EN 13757-2)"},
    {kCmdHexDigits, "Recherche avec chiffres hexadécimaux"},
    {kCmdRetriesAlways, "Répéter toujours les sondages sans réponse"},
    {kCmdPrimaryScan, "Recherche par adresse primaire"},
    {kCmdCommissioning, "Mise en service du bus..."},
};

struct ListColumn {
    int index;
    const char* heading;
    int width;
};
constexpr ListColumn kSearchColumns[] = {{0, "Secondaire", 190}, {1, "Primaire", 50}};
constexpr ListColumn kParameterColumns[] = {{0, "Paramètre", 150}, {1, "Valeur", 200}};

// The error boxes of the core come from the worker or the user-interface thread.
void show_core_error_box(void*, const char* caption, const char* text) {
    std::string utf8_caption = cp1252_to_utf8(caption);
    std::string utf8_text = cp1252_to_utf8(text);
    toolkit::send([&] { toolkit::message_box({}, utf8_text, utf8_caption, toolkit::BoxIcon::error); });
}

void create_panels() {
    UiState& ui = ui_state();
    struct PanelWindow {
        toolkit::Window* window;
        int template_id;
        toolkit::Handler handler;
    };
    const PanelWindow panels[] = {
        {&ui.baud_panel, kBaudPanelTemplate, baud_panel_proc},
        {&ui.address_panel, kAddressPanelTemplate, address_panel_proc},
        {&ui.offset_panel, kOffsetPanelTemplate, offset_panel_proc},
        {&ui.sensor_panel, kSensorPanelTemplate, sensor_panel_proc},
    };
    for (const PanelWindow& p : panels) {
        *p.window = toolkit::create_window(*find_template(p.template_id), ui.main_window, p.handler,
                                           toolkit::Frame::dialog_keys);
    }
}

void quit() {
    UiState& ui = ui_state();
    if (workers_alive() > 0) {
        // The worker may be inside the port or the debug channel: leave both to it and end
        // the process without running the destructors it may still use.
        debug_flush();
        std::_Exit(0);
    }
    if (ui.open_port) {
        serial_close(ui.open_port);
        ui.open_port = nullptr;
    }
    toolkit::delete_font(ui.normal_font);
    toolkit::delete_font(ui.bold_font);
    ui.normal_font = {};
    ui.bold_font = {};
    toolkit::destroy_window(ui.main_window);
}

void toggle_extended_rates() {
    UiState& ui = ui_state();
    bool checked = toolkit::menu_item_checked(ui.main_window, kCmdExtendedRates);
    toolkit::check_menu_item(ui.main_window, kCmdExtendedRates, !checked);
    ui.extended_rates = checked ? 0 : 1;
    adjust_baud_choices(main_control(kIdBaudList), ui.extended_rates);
}

// Both take effect with the next command and are stored at once, as the rate is.
void toggle_fast_timing() {
    UiState& ui = ui_state();
    bool fast = ui.bus_settings.timing != TimingMode::fast;
    ui.bus_settings.timing = fast ? TimingMode::fast : TimingMode::standard;
    toolkit::check_menu_item(ui.main_window, kCmdFastTiming, fast);
    settings_write_text(kSettingsFile, kSettingsSection, kTimingKey, timing_name(ui.bus_settings.timing));
    show_port_status();
}

void toggle_hex_digits() {
    UiState& ui = ui_state();
    ui.bus_settings.hex_digits = !ui.bus_settings.hex_digits;
    toolkit::check_menu_item(ui.main_window, kCmdHexDigits, ui.bus_settings.hex_digits);
    settings_write_int(kSettingsFile, kSearchSection, kHexDigitsKey, ui.bus_settings.hex_digits ? 1 : 0);
}

void toggle_retries_always() {
    UiState& ui = ui_state();
    ui.bus_settings.retries_always = !ui.bus_settings.retries_always;
    toolkit::check_menu_item(ui.main_window, kCmdRetriesAlways, ui.bus_settings.retries_always);
    settings_write_int(kSettingsFile, kSettingsSection, kRetriesAlwaysKey, ui.bus_settings.retries_always ? 1 : 0);
}

void choose_ports() {
    UiState& ui = ui_state();
    if (ui.open_port) {
        serial_close(ui.open_port);
        ui.open_port = nullptr;
    }
    show_port_selection();
    start_port_from_settings();
}

void start_search() {
    launch_slave_search();
    toolkit::start_timer(ui_state().main_window, kSearchTimer, kSearchTimerPeriodMs);
}

// A menu item stays enabled while a command runs, unlike the buttons: the choice is refused then.
void start_primary_scan() {
    if (ui_state().command_running.load() != 0) return;
    launch_primary_scan();
    toolkit::start_timer(ui_state().main_window, kSearchTimer, kSearchTimerPeriodMs);
}

void read_parameters() { launch_readout(); }

void open_raw_data() { open_raw_data_window(ui_state().main_window); }
void open_analysis() { open_analysis_window(ui_state().main_window); }
void export_readout() { export_last_readout(ui_state().main_window); }
void open_commissioning() { open_commissioning_window(ui_state().main_window); }

void show_info() {
    toolkit::run_modal(*find_template(kInfoDialogTemplate), ui_state().main_window, info_dialog_proc);
}

void baud_changed() {
    UiState& ui = ui_state();
    int old_rate = ui.baud_rate;
    int index = toolkit::combo_current(main_control(kIdBaudList));
    if (index >= 0 && index < kBaudRateCount) ui.baud_rate = kBaudRates[index];
    debug_format("baudrate changed: old = %d, new = %d", old_rate, ui.baud_rate);
    settings_write_int(kSettingsFile, kSettingsSection, kBaudKey, ui.baud_rate);
    start_port_from_settings();
    toolkit::activate_window(ui.main_window);
}

struct CommandAction {
    int id;
    void (*action)();
};
constexpr CommandAction kCommands[] = {
    {kCmdRawData, open_raw_data},
    {kCmdExtendedRates, toggle_extended_rates},
    {kCmdFastTiming, toggle_fast_timing},
    {kCmdHexDigits, toggle_hex_digits},
    {kCmdRetriesAlways, toggle_retries_always},
    {kCmdAnalysis, open_analysis},
    {kCmdExportReadout, export_readout},
    {kIdComPorts, choose_ports},
    {kIdConnectionTest, launch_connection_test},
    {kIdStartSearch, start_search},
    {kCmdPrimaryScan, start_primary_scan},
    {kCmdCommissioning, open_commissioning},
    {kIdAbortSearch, request_search_abort},
    {kIdReadParameters, read_parameters},
    {kCmdQuit, quit},
    {kCmdInfo, show_info},
};

intptr_t on_command(int id, int code) {
    if (id == kIdBaudList) {
        if (code == toolkit::kDropDownClosed) baud_changed();
        return 0;
    }
    for (const CommandAction& c : kCommands) {
        if (c.id == id) {
            c.action();
            return 0;
        }
    }
    return 0;
}

// secondary and primary in Windows-1252, as the command blocks take them.
void select_device(std::string_view secondary_text, std::string_view primary_text) {
    UiState& ui = ui_state();
    Text255 secondary;
    secondary.set(secondary_text);
    toolkit::set_text(main_control(kIdDeviceText), cp1252_to_utf8(secondary.view()));
    ui.selected_secondary_address.set(secondary.view());
    const char* kind = device_kind_of(secondary.c_str());
    toolkit::set_text(main_control(kIdDeviceKind), kind);
    ui.selected_primary_address.set(primary_text);
    build_parameter_rows(kind);
    launch_readout();
}

void search_list_clicked(int row) {
    UiState& ui = ui_state();
    select_device(utf8_to_cp1252(toolkit::list_cell(ui.search_list, row, 0)),
                  utf8_to_cp1252(toolkit::list_cell(ui.search_list, row, 1)));
}

// The fixed rows of the changeable parameters.
constexpr int kRateRow = 0;
constexpr int kSensorRow = 5;
constexpr int kOffsetRow = 6;

// Selects in a panel's list the entry that a parameter row shows; a text that matches no
// entry selects the first.
void select_entry_of_row(Control choice, int row, void (*convert)(FixedText<32>&, FixedText<255>&)) {
    FixedText<32> index;
    FixedText<255> value;
    index.clear();
    value.set(toolkit::list_cell(ui_state().parameter_list, row, 1));
    convert(index, value);
    int chosen = 0;
    parse_leading_int(index.c_str(), chosen);
    toolkit::combo_select(choice, chosen);
}

Window prefill_baud_panel() {
    UiState& ui = ui_state();
    Control choice{ui.baud_panel, kIdPanelChoice};
    adjust_baud_choices(choice, ui.extended_rates);
    select_entry_of_row(choice, kRateRow, convert_rate_choice);
    return ui.baud_panel;
}

Window prefill_address_panel() {
    UiState& ui = ui_state();
    toolkit::set_text({ui.address_panel, kIdPanelEdit}, cp1252_to_utf8(ui.selected_primary_address.view()));
    return ui.address_panel;
}

Window prefill_sensor_panel() {
    UiState& ui = ui_state();
    select_entry_of_row({ui.sensor_panel, kIdPanelChoice}, kSensorRow, convert_sensor_choice);
    return ui.sensor_panel;
}

Window prefill_offset_panel() {
    UiState& ui = ui_state();
    toolkit::set_text({ui.offset_panel, kIdPanelEdit}, toolkit::list_cell(ui.parameter_list, kOffsetRow, 1));
    return ui.offset_panel;
}

struct ChangeableParameter {
    const char* name;
    Window (*prefill)();
    int input_id;  // takes the keyboard focus when the panel shows
};
constexpr ChangeableParameter kChangeable[] = {
    {"Vitesse de transmission", prefill_baud_panel, kIdPanelChoice},
    {"Adresse primaire", prefill_address_panel, kIdPanelEdit},
    {"Type de capteur", prefill_sensor_panel, kIdPanelChoice},
    {"Décalage de température", prefill_offset_panel, kIdPanelEdit},
};

void parameter_list_clicked(int row) {
    UiState& ui = ui_state();
    std::string name = toolkit::list_cell(ui.parameter_list, row, 0);
    Text255 line;
    line.set(utf8_to_cp1252(name));
    debug_line(line.c_str());
    hide_parameter_panels();
    for (const ChangeableParameter& p : kChangeable) {
        if (name == p.name) {
            Window panel = p.prefill();
            hide_parameter_panels();
            toolkit::show_window(panel, true);
            // Typed text goes to the panel at once, not to the list that was clicked.
            toolkit::activate_window(panel);
            toolkit::set_focus({panel, p.input_id});
            return;
        }
    }
}

// Names in bold, values plain; the measured values of the maker's converters all plain.
intptr_t font_for_cell(int list_id, int column, intptr_t item_data) {
    UiState& ui = ui_state();
    if (list_id == kIdParameterList) {
        bool converter = device_kind(ui.selected_secondary_address.view()) != DeviceKind::meter;
        if (converter && item_data >= 2 && item_data < 5) return 0;
    }
    return column == 1 ? ui.normal_font.handle : ui.bold_font.handle;
}

}  // namespace

void select_main_window_rate(int32_t rate) {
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

void select_device_in_main_window(const std::string& secondary, const std::string& primary, int32_t rate) {
    if (rate != ui_state().baud_rate) select_main_window_rate(rate);
    select_device(secondary, primary);
}

void adjust_baud_choices(Control list, int extended) {
    int n = toolkit::combo_count(list);
    if (extended == 1 && n == kBasicBaudRateCount) {
        toolkit::combo_add(list, baud_texts()[6]);
        toolkit::combo_add(list, baud_texts()[7]);
    } else if (extended == 0 && n > kBasicBaudRateCount) {
        toolkit::combo_delete(list, n - 1);
        toolkit::combo_delete(list, n - 2);
    }
}

intptr_t main_window_proc(Window window, const toolkit::Message& message) {
    (void)window;
    UiState& ui = ui_state();
    switch (message.kind) {
        case toolkit::MessageKind::command:
            return on_command(message.id, message.code);
        case toolkit::MessageKind::list_item_changed:
            if (ui.command_running.load() == 1) return 0;
            if (message.id == kIdSearchList) search_list_clicked(message.row);
            if (message.id == kIdParameterList) parameter_list_clicked(message.row);
            return 0;
        case toolkit::MessageKind::draw_item:
            return font_for_cell(message.id, message.column, message.item_data);
        case toolkit::MessageKind::timer:
            if (message.id == kSearchTimer) refresh_search_list();
            return 0;
        case toolkit::MessageKind::close:
            quit();
            return 0;
        case toolkit::MessageKind::destroy:
            toolkit::post_quit(0);
            return 0;
        default:
            return 0;
    }
}

bool start_user_interface() {
    UiState& ui = ui_state();
    set_error_box_hook(show_core_error_box, nullptr);
    ui.main_window = toolkit::create_window(main_window_template(), {}, main_window_proc,
                                            toolkit::Frame::window);
    if (!ui.main_window) {
        toolkit::message_box({}, "Erreur", "", toolkit::BoxIcon::none);
        return false;
    }
    for (const ControlText& t : kFrenchTexts) toolkit::set_text(main_control(t.id), t.text);
    for (int i = 0; i < 3; ++i) toolkit::set_menu_top_text(ui.main_window, i, kFrenchTopMenus[i]);
    for (const ControlText& t : kFrenchMenuItems) toolkit::set_menu_item_text(ui.main_window, t.id, t.text);
    toolkit::show_window(ui.main_window, true);
    toolkit::activate_window(ui.main_window);

    ui.bus_settings = read_bus_settings(kSettingsFile);
    toolkit::check_menu_item(ui.main_window, kCmdFastTiming, ui.bus_settings.timing == TimingMode::fast);
    toolkit::check_menu_item(ui.main_window, kCmdHexDigits, ui.bus_settings.hex_digits);
    toolkit::check_menu_item(ui.main_window, kCmdRetriesAlways, ui.bus_settings.retries_always);
    start_port_from_settings();

    Control baud_list = main_control(kIdBaudList);
    for (int i = 0; i < kBasicBaudRateCount; ++i) toolkit::combo_add(baud_list, baud_texts()[i]);
    int chosen = baud_rate_index(ui.baud_rate);
    if (chosen >= 0 && chosen < kBasicBaudRateCount) toolkit::combo_select(baud_list, chosen);

    ui.search_list = main_control(kIdSearchList);
    ui.parameter_list = main_control(kIdParameterList);
    for (const ListColumn& c : kSearchColumns) list_insert_column(ui.search_list, c.index, c.heading, c.width);
    for (const ListColumn& c : kParameterColumns) list_insert_column(ui.parameter_list, c.index, c.heading, c.width);

    int height = -(toolkit::vertical_dpi(ui.main_window) * 8) / 72;
    ui.bold_font = toolkit::create_font("Microsoft Sans Serif", height, 700);
    ui.normal_font = toolkit::create_font("Microsoft Sans Serif", height, 400);

    create_panels();
    Control baud_choice{ui.baud_panel, kIdPanelChoice};
    for (int i = 0; i < kBasicBaudRateCount; ++i) toolkit::combo_add(baud_choice, baud_texts()[i]);
    Control sensor_choice{ui.sensor_panel, kIdPanelChoice};
    for (const char* text : sensor_texts()) toolkit::combo_add(sensor_choice, text);

    ui.progress_bar = main_control(kIdProgressBar);
    toolkit::progress_marquee(ui.progress_bar, 30);

    install_raw_data_sink();
    return true;
}

int run_user_interface() {
    if (!start_user_interface()) return 1;
    return toolkit::run_message_loop();
}
