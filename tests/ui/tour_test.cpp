// A tour of every window as the user meets it, on the demo bus in-process: connection test,
// search, the readout of the temperature converter, each panel, the raw-data and analysis
// windows, the port selection and the info dialog, with a screenshot of each to compare the
// backends by eye (ui_backend.h says where they go).
#include "ui/info_dialog.h"
#include "ui/port_selection.h"
#include "ui/resource_ids.h"
#include "ui/templates.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

constexpr const char* kTemperatureConverter = "21040117-PLM-30-0";

class TourTest : public ViewsTest {};

TEST_F(TourTest, EveryWindowAfterAReadoutOfTheTemperatureConverter) {
    start_on_line(9600);
    UiState& ui = ui_state();
    toolkit::choose_menu(main_window(), kCmdRawData);
    toolkit::choose_menu(main_window(), kCmdAnalysis);
    toolkit::activate_window(main_window());
    toolkit::click(main(kIdConnectionTest));
    wait_idle();
    EXPECT_EQ(toolkit::get_text(main(kIdConnectionResult)), "OK");
    search();
    EXPECT_EQ(toolkit::list_row_count(ui.search_list), 5);
    click_device(kTemperatureConverter);
    EXPECT_EQ(values(), (std::vector<std::string>{"9600", "1", "1095.0 Ohm", "1.5 Ohm", "21.2 °C",
                                                  "PT1000 (-30...+130°C)", "-1.2 °C"}));
    screenshot(main_window(), "tour_main_after_readout");

    struct Panel {
        int row;
        toolkit::Window UiState::*panel;
        const char* name;
    };
    const Panel panels[] = {
        {0, &UiState::baud_panel, "tour_panel_baud"},
        {1, &UiState::address_panel, "tour_panel_address"},
        {5, &UiState::sensor_panel, "tour_panel_sensor"},
        {6, &UiState::offset_panel, "tour_panel_offset"},
    };
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.name);
        click_parameter(p.row);
        EXPECT_TRUE(toolkit::window_shown(ui.*p.panel));
        screenshot(main_window(), p.name);
    }

    ASSERT_TRUE(toolkit::window_exists(ui.raw_data_window));
    EXPECT_FALSE(toolkit::get_text({ui.raw_data_window, kIdRawText}).empty());
    screenshot(ui.raw_data_window, "tour_raw_data_window");
    ASSERT_TRUE(toolkit::window_exists(ui.analysis_window));
    EXPECT_EQ(toolkit::list_row_count({ui.analysis_window, kIdAnalysisList}), 7);
    screenshot(ui.analysis_window, "tour_analysis_window");

    show_port_selection();
    screenshot(ui.port_selection_window, "tour_port_selection");
    toolkit::end_dialog(ui.port_selection_window, 2);

    toolkit::Window info = toolkit::create_window(*find_template(kInfoDialogTemplate), main_window(),
                                                  info_dialog_proc, toolkit::Frame::dialog_keys);
    toolkit::show_window(info, true);
    screenshot(info, "tour_info_dialog");
    toolkit::destroy_window(info);

    // The commissioning window surveys the demo bus at the main window's rate.
    toolkit::choose_menu(main_window(), kCmdCommissioning);
    ASSERT_TRUE(toolkit::window_exists(ui.commissioning_window));
    for (int i = 0; i < 8; ++i) toolkit::set_check({ui.commissioning_window, kIdFirstRateBox + i}, i == 5);
    toolkit::click({ui.commissioning_window, kIdSurvey});
    wait_idle();
    EXPECT_EQ(toolkit::list_row_count({ui.commissioning_window, kIdCommissioningList}), 5);
    screenshot(ui.commissioning_window, "tour_commissioning_window");
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
}

}  // namespace
