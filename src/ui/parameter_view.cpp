#include "ui/parameter_view.h"

#include <charconv>
#include <cstring>
#include <span>
#include <string>

#include "mbus/commands/device_kind.h"
#include "mbus/commands/parameter_input.h"
#include "platform/kind_table.h"
#include "platform/text.h"
#include "ui/choices.h"
#include "ui/data_windows.h"
#include "ui/search_list.h"
#include "ui/ui_state.h"

namespace {

constexpr const char* kTemperatureRows[] = {
    "Vitesse de transmission",   "Adresse primaire", "Résistance",
    "Décalage de la résistance", "Température",      "Type de capteur",
    "Décalage de température",
};
constexpr const char* kPulseRows[] = {
    "Vitesse de transmission", "Adresse primaire", "Relevé actuel du compteur",
    "Estampe chronologique",   "Relevé du compteur freeze",
};
constexpr const char* kOtherRows[] = {"Vitesse de transmission", "Adresse primaire"};

// How a measured row shows the value text of its record: as read, as a number times the
// scale with one decimal and the unit, or as the text of a sensor code.
enum class Shown { as_read, number, sensor };

struct MeasuredRow {
    int row;
    int record;
    Shown shown;
    double scale;
    const char* unit;
};
constexpr MeasuredRow kTemperatureValues[] = {
    {2, 0, Shown::number, 1.0, "Ohm"},
    {3, 1, Shown::number, 0.1, "Ohm"},
    {4, 2, Shown::number, 0.1, "°C"},
    {5, 3, Shown::sensor, 0.0, nullptr},
    {6, 4, Shown::number, 0.1, "°C"},
};
constexpr MeasuredRow kPulseValues[] = {
    {2, 0, Shown::as_read, 0.0, nullptr},
    {3, 1, Shown::as_read, 0.0, nullptr},
    {4, 2, Shown::as_read, 0.0, nullptr},
};

// What the view shows of each kind, indexed by kind.
struct KindView {
    DeviceKind kind;
    const char* text;
    std::span<const char* const> names;
    std::span<const MeasuredRow> values;
};
constexpr KindView kKindViews[] = {
    {DeviceKind::temperature_converter, kKindTemperature, kTemperatureRows, kTemperatureValues},
    {DeviceKind::pulse_converter, kKindPulse, kPulseRows, kPulseValues},
    {DeviceKind::meter, kKindOther, kOtherRows, {}},
};

static_assert(rows_in_kind_order(kKindViews, kDeviceKinds), "kKindViews is indexed by DeviceKind");

const KindView& view_of(DeviceKind kind) { return kKindViews[static_cast<int>(kind)]; }

// The decimal number at the start of the text (blanks, sign, digits, point, fraction,
// exponent), 0 when there is none. Independent of the C locale's decimal point.
double read_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
    if (*text == '+') ++text;
    double value = 0.0;
    std::from_chars(text, text + std::strlen(text), value, std::chars_format::general);
    return value;
}

// "%.1f" followed by one blank and the unit, with "." as the decimal point.
std::string one_decimal(double value, const char* unit) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    return text + " " + unit;
}

std::string sensor_text(const char* value) {
    int code = 0;
    if (!read_leading_int(value, code)) code = 0;  // a text without digits reads as 0
    if (code < 0 || code >= kSensorTypeCount) return {};
    return sensor_texts()[code];
}

std::string shown_value(const Text255& value, const MeasuredRow& m) {
    switch (m.shown) {
        case Shown::as_read:
            return cp1252_to_utf8(value.view());
        case Shown::number:
            return one_decimal(read_number(value.c_str()) * m.scale, m.unit);
        case Shown::sensor:
            return sensor_text(value.c_str());
    }
    return {};
}

// The rows the readout stored: those before the first with telegram number 0.
int stored_rows(const ReadoutResult& readout) {
    int n = 0;
    while (n < kMaxRows && readout.rows[n].telegram_number != 0) ++n;
    return n;
}

void set_value(int row, std::string_view text) {
    toolkit::Control list = ui_state().parameter_list;
    // A search start removes the rows; a readout launched afterwards fills none.
    if (row < toolkit::list_row_count(list)) toolkit::list_set_cell(list, row, 1, text);
}

}  // namespace

const char* device_kind_of(const char* secondary_address) { return view_of(device_kind(secondary_address)).text; }

void build_parameter_rows(const char* kind) {
    toolkit::Control list = ui_state().parameter_list;
    toolkit::list_delete_all(list);
    hide_parameter_panels();
    for (const KindView& k : kKindViews) {
        if (std::strcmp(kind, k.text) != 0) continue;
        for (int row = 0; row < static_cast<int>(k.names.size()); ++row) list_insert_row(list, row);
        for (int row = 0; row < static_cast<int>(k.names.size()); ++row) {
            toolkit::list_set_cell(list, row, 0, k.names[row]);
        }
    }
}

void fill_parameter_values() {
    UiState& ui = ui_state();
    const CommandBlock* block = ui.current_command.load();
    if (!block || block->kind != CommandKind::readout) return;
    const ReadoutResult& readout = block->result.readout;
    const KindView& kind = view_of(device_kind(block->secondary_address.view()));

    set_value(0, std::to_string(ui.baud_rate));
    set_value(1, cp1252_to_utf8(readout.header.primary_address.view()));

    // Only what the readout stored: a device that did not answer shows no invented values.
    int stored = stored_rows(readout);
    for (const MeasuredRow& m : kind.values) {
        if (m.record < stored) set_value(m.row, shown_value(readout.rows[m.record].value, m));
    }
    fill_analysis_list(readout);
}

void hide_parameter_panels() {
    UiState& ui = ui_state();
    for (toolkit::Window panel : {ui.baud_panel, ui.address_panel, ui.offset_panel, ui.sensor_panel}) {
        toolkit::show_window(panel, false);
    }
}
