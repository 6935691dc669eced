/*
 * Runs the four small windows in which a new baud rate, primary address, temperature offset or
 * sensor type is entered. Each handler hands its messages to panel_proc together with a constant
 * record of texts and functions. On the button or Enter, a send function checks the input and
 * either shows an error box or launches the command. The conversions between list texts and
 * positions, with which the main window preselects an entry, are here too.
 */
#include "ui/panels.h"

#include <span>
#include <string>

#include "mbus/commands/parameter_input.h"
#include "ui/choices.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"

namespace {

constexpr const char* kMessageCaption = "Tarvo Message";
constexpr const char* kAddressMessage = "Adresses primaires valables seulement dans la plage de 1 à 250";
// Both texts as the device maker wrote them, "laplage" and "plagede" included.
constexpr const char* kDegreesMessage =
    "Décalage de la résistance seulement valable dans laplage de -6,4 et +6,4°C";
constexpr const char* kTenthsMessage =
    "Décalage de la température seulement valable dans la plagede -6,4 et +6,4°C";
constexpr const char* kChooseRateMessage = "Choisissez une vitesse de transmission dans la liste.";
constexpr const char* kChooseSensorMessage = "Choisissez un type de capteur dans la liste.";

void show_message(const char* text) {
    toolkit::message_box(ui_state().main_window, text, kMessageCaption, toolkit::BoxIcon::error);
}

// send_id serves twice: init_panel labels the button with it, and panel_proc recognises the
// button's command by it.
struct PanelTexts {
    int label_id;
    const char* label;
    int send_id;
};

intptr_t init_panel(toolkit::Window window, const PanelTexts& texts) {
    toolkit::set_text({window, texts.label_id}, texts.label);
    toolkit::set_text({window, texts.send_id}, "Envoyer paramètres");
    return 1;
}

// What a panel does with a message: its texts at init, send on its button or Enter, cancel
// on Escape.
struct PanelActions {
    PanelTexts texts;
    void (*send)(toolkit::Window window);
    void (*cancel)();
};

// Returns 1 for a message it has dealt with and 0 for others. A send refused because a command is
// running also counts as dealt with.
intptr_t panel_proc(toolkit::Window window, const toolkit::Message& message, const PanelActions& actions) {
    if (message.kind == toolkit::MessageKind::init) return init_panel(window, actions.texts);
    if (message.kind != toolkit::MessageKind::command) return 0;
    if (message.id == actions.texts.send_id || message.id == toolkit::kCommandOk) {
        // Enter reaches the panel even while its button is disabled: one command at a time.
        if (ui_state().command_running.load() == 0) actions.send(window);
        return 1;
    }
    if (message.id == toolkit::kCommandCancel) {
        // Only the baud panel has a cancel function; in the others Escape is consumed without
        // effect.
        if (actions.cancel) actions.cancel();
        return 1;
    }
    return 0;
}

// The entry of the choice list that the box shows, -1 when its text is none of them (typed
// by the user, or a rate the list does not hold).
int shown_choice(toolkit::Control choice) {
    std::string shown = toolkit::get_text(choice);
    int current = toolkit::combo_current(choice);
    // The current position counts only if its text is still the one shown, since typing can change
    // the text without choosing an entry. Otherwise a typed text that equals an entry is found by
    // the search below.
    if (current >= 0 && toolkit::combo_item_text(choice, current) == shown) return current;
    int count = toolkit::combo_count(choice);
    for (int i = 0; i < count; ++i) {
        if (toolkit::combo_item_text(choice, i) == shown) return i;
    }
    return -1;
}

void send_baud(toolkit::Window window) {
    int index = shown_choice({window, kIdPanelChoice});
    if (index < 0 || index >= kBaudRateCount) {
        show_message(kChooseRateMessage);
        return;
    }
    // The list position selects the rate, so the list must be in the order of kBaudRates.
    launch_set_baudrate(kBaudRates[index]);
}

void cancel_baud() { toolkit::message_box({}, "Annuler", "TEST", toolkit::BoxIcon::none); }

void send_address(toolkit::Window window) {
    // The toolkit delivers UTF-8, while the core's parser is given Windows-1252. Nothing is
    // launched for a text it refuses.
    std::string text = utf8_to_cp1252(toolkit::get_text({window, kIdPanelEdit}));
    int address = 0;
    if (!parse_primary_address(text.c_str(), address)) {
        show_message(kAddressMessage);
        return;
    }
    launch_set_primary_address(address);
}

void send_offset(toolkit::Window window) {
    int32_t tenths = 0;
    // No error branch is needed here, as offset_panel_value has already shown the message. The
    // value is in tenths, so 2.5 degrees is sent as 25.
    if (offset_panel_value(toolkit::get_text({window, kIdPanelEdit}).c_str(), tenths)) {
        launch_set_temperature_offset(tenths);
    }
}

void send_sensor(toolkit::Window window) {
    int index = shown_choice({window, kIdPanelChoice});
    if (index < 0 || index >= kSensorTypeCount) {
        show_message(kChooseSensorMessage);
        return;
    }
    // The position is itself the value sent, without a table in between.
    launch_set_sensor_type(index);
}

constexpr PanelActions kBaudPanel = {
    {kIdBaudPanelLabel, "Nouvelle vitesse de transmission:", kIdBaudPanelSend}, send_baud, cancel_baud};
constexpr PanelActions kAddressPanel = {
    {kIdAddressPanelLabel, "Nouvelle adresse primaire:", kIdAddressPanelSend}, send_address, nullptr};
constexpr PanelActions kOffsetPanel = {
    {kIdOffsetPanelLabel, "Nouveau décalage de température:", kIdOffsetPanelSend}, send_offset, nullptr};
constexpr PanelActions kSensorPanel = {
    {kIdSensorPanelLabel, "Nouveau type de capteur:", kIdSensorPanelSend}, send_sensor, nullptr};

// Both directions between a list text and its position in the list.
void convert_choice(std::span<const char* const> texts, FixedText<32>& index_text,
                    FixedText<255>& value_text) {
    // An empty value text selects the direction from position to text: "2" writes the third text.
    // An index that is unreadable or out of range leaves the value empty.
    if (value_text.empty()) {
        int index = -1;
        if (read_leading_int(index_text.c_str(), index) && index >= 0 &&
            index < static_cast<int>(texts.size())) {
            value_text.set(texts[static_cast<std::size_t>(index)]);
        }
        return;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The comparison is exact. Without a match index_text keeps its old content, so a caller
        // must clear it first to notice the failure, as select_entry_of_row does.
        if (value_text == texts[i]) {
            index_text.format("%d", static_cast<int>(i));
            return;
        }
    }
}

}  // namespace

intptr_t baud_panel_proc(toolkit::Window window, const toolkit::Message& message) {
    return panel_proc(window, message, kBaudPanel);
}

intptr_t address_panel_proc(toolkit::Window window, const toolkit::Message& message) {
    return panel_proc(window, message, kAddressPanel);
}

intptr_t offset_panel_proc(toolkit::Window window, const toolkit::Message& message) {
    return panel_proc(window, message, kOffsetPanel);
}

intptr_t sensor_panel_proc(toolkit::Window window, const toolkit::Message& message) {
    return panel_proc(window, message, kSensorPanel);
}

void convert_rate_choice(FixedText<32>& index_text, FixedText<255>& value_text) {
    convert_choice(baud_texts(), index_text, value_text);
}

void convert_sensor_choice(FixedText<32>& index_text, FixedText<255>& value_text) {
    convert_choice(sensor_texts(), index_text, value_text);
}

// A null text is read as an empty one. tenths is written only when the result is true, so the
// caller's value survives a refusal.
bool offset_panel_value(const char* text, int32_t& tenths) {
    std::string cp1252 = utf8_to_cp1252(text ? text : "");
    int value = 0;
    switch (parse_temperature_offset(cp1252.c_str(), value)) {
        case offset_accepted:
            tenths = value;
            return true;
        case offset_degrees_out_of_range:
            show_message(kDegreesMessage);
            return false;
        case offset_tenths_out_of_range:
        case offset_not_a_number:
            // A text without a number would otherwise set the offset to 0.0 degrees.
            show_message(kTenthsMessage);
            return false;
    }
    return false;
}
