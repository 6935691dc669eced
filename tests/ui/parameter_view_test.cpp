// The module parameter view: kinds, rows per kind, and the values after a readout.
#include "mbus/commands/parameter_input.h"
#include "ui/choices.h"
#include "ui/data_windows.h"
#include "ui/main_window.h"
#include "ui/parameter_view.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

using Texts = std::vector<std::string>;

const Texts kTemperatureNames = {
    "Vitesse de transmission", "Adresse primaire", "Résistance", "Décalage de la résistance",
    "Température", "Type de capteur", "Décalage de température",
};
const Texts kPulseNames = {
    "Vitesse de transmission", "Adresse primaire", "Relevé actuel du compteur",
    "Estampe chronologique", "Relevé du compteur freeze",
};
const Texts kOtherNames = {"Vitesse de transmission", "Adresse primaire"};

TEST(DeviceKind, FromTheSecondaryAddressTextAlone) {
    struct Case {
        const char* secondary;
        const char* kind;
    };
    const Case cases[] = {
        {"12345678-PLM-30-2", "Z/U-Zizizezuv"},
        {"12345678-PLM-10-2", "V0/O-Zideradev"},
        {"12345678-ABC-30-2", "Appareil tiers"},
        {"12345678-plm-30-2", "Appareil tiers"},   // exact bytes
        {"12345678-PLM-300-2", "Z/U-Zizizezuv"},   // "PLM-30" anywhere
        {"12345678-PLM-10-30", "V0/O-Zideradev"},
        {"", "Appareil tiers"},
    };
    for (const Case& c : cases) EXPECT_STREQ(device_kind_of(c.secondary), c.kind) << c.secondary;
}

// The core's sensor texts are Windows-1252, the window's UTF-8: they name the same sensors,
// so a read-out code, its row text and the panel's entry agree.
TEST(SensorChoices, TheWindowTextsAreTheCoreTexts) {
    for (int code = 0; code < kSensorTypeCount; ++code) {
        int parsed = -1;
        EXPECT_TRUE(parse_sensor_type(utf8_to_cp1252(sensor_texts()[code]).c_str(), parsed)) << sensor_texts()[code];
        EXPECT_EQ(parsed, code) << sensor_texts()[code];
    }
}

class ParameterViewTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        start_without_bus();
    }
    // A finished readout of the device as the readout leaves its block.
    void read_out(const char* secondary, const char* primary, const Texts& record_values) {
        block_ = CommandBlock{};
        set_command(block_, CommandKind::readout);
        block_.secondary_address.set(secondary);
        block_.result.readout.header.primary_address.set(primary);
        for (std::size_t k = 0; k < record_values.size(); ++k) {
            RecordRow& row = block_.result.readout.rows[k];
            row.telegram_number = 1;
            row.record_number = static_cast<int>(k) + 1;
            row.value.set(record_values[k].c_str());
        }
        ui_state().current_command = &block_;
    }
    // The click on a found device builds the rows; the readout's return fills them.
    Texts shown_after(const char* secondary, const char* primary, const Texts& record_values) {
        ui_state().selected_secondary_address.set(secondary);
        build_parameter_rows(device_kind_of(secondary));
        read_out(secondary, primary, record_values);
        fill_parameter_values();
        return values();
    }
    static CommandBlock block_;
};
CommandBlock ParameterViewTest::block_;

TEST_F(ParameterViewTest, EachKindHasItsRowsWithEmptyValuesAndItsIndexAsItemData) {
    struct Case {
        const char* kind;
        const Texts* names;
    };
    const Case cases[] = {{kKindTemperature, &kTemperatureNames}, {kKindPulse, &kPulseNames}, {kKindOther, &kOtherNames}};
    UiState& ui = ui_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        toolkit::show_window(ui.offset_panel, true);
        build_parameter_rows(c.kind);
        EXPECT_EQ(names(), *c.names);
        EXPECT_EQ(values(), Texts(c.names->size(), ""));
        for (int row = 0; row < static_cast<int>(c.names->size()); ++row) {
            EXPECT_EQ(toolkit::list_item_data(ui.parameter_list, row), row);
        }
        EXPECT_FALSE(toolkit::window_shown(ui.offset_panel));
    }
    build_parameter_rows("Z/U");  // no kind: no rows
    EXPECT_TRUE(names().empty());
}

TEST_F(ParameterViewTest, ValuesOfEachKindWithTheirFormatsAndScales) {
    struct Case {
        const char* secondary;
        const char* primary;
        Texts records;
        Texts shown;
    };
    const Case cases[] = {
        {"21040117-PLM-30-0", "1", {"1095", "15", "212", "3", "-12", "9"},
         {"9600", "1", "1095.0 Ohm", "1.5 Ohm", "21.2 °C", "PT1000 (-30...+130°C)", "-1.2 °C"}},
        {"21040117-PLM-30-0", "1", {" 1.25e3", "-0.4", "abc", "11", "64"},
         {"9600", "1", "1250.0 Ohm", "-0.0 Ohm", "0.0 °C", "PT1000 (0...+400°C)", "6.4 °C"}},
        // A code without digits reads as 0; one outside 0..11 shows nothing.
        {"21040117-PLM-30-0", "1", {"0", "0", "0", "none", "0"},
         {"9600", "1", "0.0 Ohm", "0.0 Ohm", "0.0 °C", "Valeur de résistance", "0.0 °C"}},
        {"21040117-PLM-30-0", "1", {"0", "0", "0", "12", "0"},
         {"9600", "1", "0.0 Ohm", "0.0 Ohm", "0.0 °C", "", "0.0 °C"}},
        {"21730342-PLM-10-2", "2", {"48213", "2024-05-14 09:30", "47000 \xB0" "C"},
         {"9600", "2", "48213", "2024-05-14 09:30", "47000 °C"}},
        {"45712309-QQX-20-4", "3", {"45678", "123456"}, {"9600", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondary + std::string(" ") + c.records[0]);
        EXPECT_EQ(shown_after(c.secondary, c.primary, c.records), c.shown);
    }
    screenshot(main_window(), "parameters_filled_without_bus");
}

// A readout without answer stores no rows: the converter's rows stay empty instead of
// showing 0.0 Ohm, 0.0 °C and a sensor type that nobody read.
TEST_F(ParameterViewTest, OnlyWhatTheReadoutStoredIsShown) {
    EXPECT_EQ(shown_after("21040117-PLM-30-0", "", {}), Texts({"9600", "", "", "", "", "", ""}));
    EXPECT_EQ(shown_after("21040117-PLM-30-0", "1", {"1095", "15"}),
              Texts({"9600", "1", "1095.0 Ohm", "1.5 Ohm", "", "", ""}));
    EXPECT_EQ(shown_after("21730342-PLM-10-2", "", {}), Texts({"9600", "", "", "", ""}));

    // The table ends at the first row with telegram number 0.
    ui_state().selected_secondary_address.set("21040117-PLM-30-0");
    build_parameter_rows(kKindTemperature);
    read_out("21040117-PLM-30-0", "1", {"1095", "15", "212", "3", "-12"});
    block_.result.readout.rows[2].telegram_number = 0;
    fill_parameter_values();
    EXPECT_EQ(values(), Texts({"9600", "1", "1095.0 Ohm", "1.5 Ohm", "", "", ""}));
}

TEST_F(ParameterViewTest, TheRateRowShowsTheProgramsRateAndAnEmptiedListStaysEmpty) {
    ui_state().baud_rate = 38400;
    EXPECT_EQ(shown_after("48801166-QQW-33-7", "4", {"12345"})[0], "38400");
    // After a search start removed the rows, a readout fills nothing.
    toolkit::list_delete_all(ui_state().parameter_list);
    read_out("48801166-QQW-33-7", "4", {"12345"});
    fill_parameter_values();
    EXPECT_TRUE(values().empty());
}

TEST_F(ParameterViewTest, TheReadoutAlsoFillsTheAnalysisWindow) {
    toolkit::choose_menu(main_window(), kCmdAnalysis);
    toolkit::Control analysis = ui_state().analysis_list;
    shown_after("48801166-QQW-33-7", "4", {"12345", "2024-01-01"});
    ASSERT_EQ(toolkit::list_row_count(analysis), 2);
    EXPECT_EQ(toolkit::list_cell(analysis, 1, 4), "2024-01-01");
}

// The sensor row's text selects the same entry in the sensor panel for every code.
TEST_F(ParameterViewTest, TheSensorRowSelectsItsEntryInTheSensorPanel) {
    UiState& ui = ui_state();
    for (int code = 0; code < kSensorTypeCount; ++code) {
        SCOPED_TRACE(code);
        shown_after("21040117-PLM-30-0", "1", {"1095", "15", "212", std::to_string(code), "-12"});
        click_parameter(5);
        EXPECT_TRUE(toolkit::window_shown(ui.sensor_panel));
        EXPECT_EQ(toolkit::combo_current({ui.sensor_panel, kIdPanelChoice}), code);
    }
}

// Names bold and values plain, the measured values of the converters plain, as the rows
// built here carry their index for the drawing to ask about.
TEST_F(ParameterViewTest, NamesBoldValuesPlainMeasuredRowsPlain) {
    UiState& ui = ui_state();
    shown_after("21040117-PLM-30-0", "1", {"1095", "15", "212", "3", "-12"});
    auto font = [&](int row, int column) {
        toolkit::Message m{toolkit::MessageKind::draw_item, kIdParameterList, 0, row, column};
        m.item_data = toolkit::list_item_data(ui.parameter_list, row);
        return static_cast<uint32_t>(main_window_proc(main_window(), m));
    };
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        bool measured = row >= 2 && row <= 4;
        EXPECT_EQ(font(row, 0), measured ? 0 : ui.bold_font.handle);
        EXPECT_EQ(font(row, 1), measured ? 0 : ui.normal_font.handle);
    }
}

}  // namespace
