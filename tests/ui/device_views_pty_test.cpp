// The baud panel on the simulated bus behind a pseudo-terminal.
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

constexpr const char* kTemperatureConverter = "21040117-PLM-30-0";

// Real time behind a pseudo-terminal: the baud change re-opens the port at the new rate.
// 19200 while the extended rates are off: the program turns them on and follows the device.
class BaudPanelOnPtyTest : public ViewsTest {
protected:
    SimPort sim_;
};

TEST_F(BaudPanelOnPtyTest, TheDeviceAndTheProgramMoveTo19200) {
    ASSERT_TRUE(sim_.start(dir_, 9600));
    write_settings({sim_.settings_line(1)}, "[COM]\nport=1\nbaudrate=9600\n");
    start();
    UiState& ui = ui_state();
    // A found device as a search lists it.
    list_insert_row(ui.search_list, 0);
    toolkit::list_set_cell(ui.search_list, 0, 0, kTemperatureConverter);
    toolkit::list_set_cell(ui.search_list, 0, 1, "1");
    click_device(kTemperatureConverter);
    ASSERT_EQ(values()[0], "9600");
    ASSERT_EQ(values()[1], "1");

    toolkit::choose_menu(main_window(), kCmdExtendedRates);
    click_parameter(0);
    ASSERT_TRUE(toolkit::window_shown(ui.baud_panel));
    EXPECT_EQ(toolkit::combo_current({ui.baud_panel, kIdPanelChoice}), 5);
    screenshot(main_window(), "panel_baud_prefilled");
    toolkit::combo_select({ui.baud_panel, kIdPanelChoice}, 6);
    toolkit::choose_menu(main_window(), kCmdExtendedRates);  // off again before the send
    toolkit::click({ui.baud_panel, kIdBaudPanelSend});
    wait_idle(20000);

    EXPECT_EQ(values()[0], "19200");
    EXPECT_EQ(values()[1], "1");  // the device answered at the new rate
    EXPECT_EQ(ui.baud_rate, 19200);
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdExtendedRates));
    EXPECT_EQ(toolkit::combo_current(main(kIdBaudList)), 6);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 19200 8 EVEN 1");
    EXPECT_NE(read_settings().find("baudrate=19200"), std::string::npos);
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
}

}  // namespace
