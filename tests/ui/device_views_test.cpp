// Clicking the devices of the simulated bus and changing their parameters from the panels:
// the views as the user sees them after each readout.
#include <algorithm>

#include "ui/choices.h"
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

using Texts = std::vector<std::string>;

constexpr const char* kTemperatureConverter = "21040117-PLM-30-0";
constexpr const char* kPulseConverter = "21730342-PLM-10-2";

// Returns one entry for each row, empty cells included, so the size of the result is also the
// number of records in the analysis window.
Texts analysis_column(int column) {
    Texts out;
    toolkit::Control list = ui_state().analysis_list;
    for (int row = 0; row < toolkit::list_row_count(list); ++row) out.push_back(toolkit::list_cell(list, row, column));
    return out;
}

class DeviceViewsTest : public ViewsTest {
protected:
    // The search comes last, so the analysis window is already open when a test clicks a device.
    // The assertion is fatal: if the search does not list five devices, the test body does not
    // run.
    void SetUp() override {
        ViewsTest::SetUp();
        start_on_line(9600);
        toolkit::choose_menu(main_window(), kCmdAnalysis);
        search();
        ASSERT_EQ(toolkit::list_row_count(ui_state().search_list), 5);
    }
};

// All five devices are clicked in one session, so each readout also has to replace the rows and
// records that the device before it left behind.
TEST_F(DeviceViewsTest, EachDemoDeviceFillsItsRows) {
    struct Case {
        const char* secondary;
        const char* kind;
        Texts names_and_values;  // of the rows that do not come from the device's records
        int records;             // in the analysis window
    };
    // The offset is already part of the temperature shown: 21.2 °C with an offset of -1.2 °C means
    // 22.4 °C without it. The address panel test relies on the same sum.
    const Case cases[] = {
        {kTemperatureConverter, "Z/U-Zizizezuv",
         {"Vitesse de transmission=9600", "Adresse primaire=1", "Résistance=1095.0 Ohm",
          "Décalage de la résistance=1.5 Ohm", "Température=21.2 °C", "Type de capteur=PT1000 (-30...+130°C)",
          "Décalage de température=-1.2 °C"},
         7},
        {kPulseConverter, "V0/O-Zideradev", {"Vitesse de transmission=9600", "Adresse primaire=2"}, 5},
        {"45712309-QQX-20-4", "Appareil tiers", {"Vitesse de transmission=9600", "Adresse primaire=3"}, 18},
        {"48801166-QQW-33-7", "Appareil tiers", {"Vitesse de transmission=9600", "Adresse primaire=4"}, 6},
        {"7b041520-QQG-5-3", "Appareil tiers", {"Vitesse de transmission=9600", "Adresse primaire=5"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondary);
        click_device(c.secondary);
        EXPECT_EQ(toolkit::get_text(main(kIdDeviceText)), c.secondary);
        EXPECT_EQ(toolkit::get_text(main(kIdDeviceKind)), c.kind);
        Texts shown;
        // Each row becomes one "name=value" text, so a value that lands beside the wrong name
        // fails the comparison.
        for (std::size_t row = 0; row < names().size(); ++row) shown.push_back(names()[row] + "=" + values()[row]);
        Texts records = analysis_column(4);
        EXPECT_EQ(static_cast<int>(records.size()), c.records);
        // Compared through std::string because kind is a plain pointer, and == on two pointers
        // would compare addresses instead of text.
        if (std::string(c.kind) == "V0/O-Zideradev") {
            // The three counter rows show the first three records' values as decoded.
            ASSERT_EQ(shown.size(), 5u);
            // Fatal, because records[0] to records[2] are read below and a shorter list would be
            // indexed past its end.
            ASSERT_GE(records.size(), 3u);
            EXPECT_EQ(Texts(shown.begin(), shown.begin() + 2), c.names_and_values);
            EXPECT_EQ(values()[2], records[0]);
            EXPECT_EQ(values()[3], records[1]);
            EXPECT_EQ(values()[4], records[2]);
            // Two empty texts would also be equal, so this makes sure that the comparisons above
            // had a decoded value to look at.
            EXPECT_FALSE(records[1].empty());
        } else {
            // The whole lists are compared, so a missing, extra or reordered row fails as well as
            // a wrong value.
            EXPECT_EQ(shown, c.names_and_values);
        }
        // This compares pointers. It works because the table holds the constant itself; a row that
        // spelled out the same text could miss its screenshot.
        if (c.secondary == kTemperatureConverter) screenshot(main_window(), "parameters_temperature_converter");
        if (c.secondary == kPulseConverter) screenshot(main_window(), "parameters_pulse_converter");
    }
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
}

// Each panel sends its value, the device takes it, and the readout that follows shows it.
TEST_F(DeviceViewsTest, AddressOffsetAndSensorPanelsChangeTheDevice) {
    UiState& ui = ui_state();
    click_device(kTemperatureConverter);

    // Rows are addressed by position: 1 is the primary address, 5 the sensor type and 6 the
    // temperature offset, in the order of the table above.
    click_parameter(1);
    ASSERT_TRUE(toolkit::window_shown(ui.address_panel));
    EXPECT_EQ(toolkit::get_text({ui.address_panel, kIdPanelEdit}), "1");
    toolkit::type_text({ui.address_panel, kIdPanelEdit}, "7");
    toolkit::click({ui.address_panel, kIdAddressPanelSend});
    wait_idle();
    EXPECT_EQ(values()[1], "7");
    EXPECT_TRUE(toolkit::window_shown(ui.address_panel));  // until the next click
    screenshot(main_window(), "panel_address_after_change");

    click_parameter(6);
    ASSERT_TRUE(toolkit::window_shown(ui.offset_panel));
    EXPECT_FALSE(toolkit::window_shown(ui.address_panel));
    EXPECT_EQ(toolkit::get_text({ui.offset_panel, kIdPanelEdit}), "-1.2 °C");
    // Typed with a comma on purpose: the panel takes it, and the readout shows the value with a
    // point.
    toolkit::type_text({ui.offset_panel, kIdPanelEdit}, "2,5");
    toolkit::click({ui.offset_panel, kIdOffsetPanelSend});
    wait_idle();
    EXPECT_EQ(values()[6], "2.5 °C");
    // Before the change 21.2 included -1.2, so the bare temperature is 22.4, and 22.4 + 2.5 gives
    // 24.9.
    EXPECT_EQ(values()[4], "24.9 °C");  // the device's temperature includes its offset
    screenshot(main_window(), "panel_offset_after_change");

    click_parameter(5);
    ASSERT_TRUE(toolkit::window_shown(ui.sensor_panel));
    // Entry 3 is the PT1000 (-30...+130°C) that the device reported, so the panel opens on the
    // current value.
    EXPECT_EQ(toolkit::combo_current({ui.sensor_panel, kIdPanelChoice}), 3);
    screenshot(main_window(), "panel_sensor_prefilled");
    toolkit::combo_select({ui.sensor_panel, kIdPanelChoice}, 5);
    toolkit::click({ui.sensor_panel, kIdSensorPanelSend});
    wait_idle();
    EXPECT_EQ(values()[5], "NI1000 (-30...+130°C)");

    click_parameter(2);  // not changeable: every panel hides
    for (toolkit::Window panel : {ui.baud_panel, ui.address_panel, ui.offset_panel, ui.sensor_panel}) {
        EXPECT_FALSE(toolkit::window_shown(panel));
    }
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
}

TEST_F(DeviceViewsTest, ANewSearchEmptiesTheViewButTheDeviceCanStillBeRead) {
    click_device(kTemperatureConverter);
    search();
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(toolkit::get_text(main(kIdDeviceText)), kTemperatureConverter);
    EXPECT_EQ(analysis_column(0).size(), 7u);  // the analysis window keeps the records
    // The button reads the device without bringing the parameter rows back. The analysis window
    // still holds 7 records; a readout that appended to the list would leave 14.
    toolkit::click(main(kIdReadParameters));
    wait_idle();
    EXPECT_TRUE(values().empty());
    EXPECT_EQ(analysis_column(0).size(), 7u);
}

}  // namespace
