// The keyboard in the main window: moving the focus with Tab is no choice of a row.
#include <atomic>

#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "ui_backend.h"
#include "views_fixture.h"

namespace {

std::atomic<int> g_bus_lines{0};
void count_line(void*, const char*) { ++g_bus_lines; }

class KeyboardTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        start_on_line(9600);
        search();
        ASSERT_EQ(toolkit::list_row_count(ui_state().search_list), 5);
        toolkit::activate_window(main_window());
    }

    // Tabs through the window twice over; says which lists held the focus on the way.
    void tab_around(bool& search_list_focused, bool& parameter_list_focused) {
        g_bus_lines = 0;
        sim_set_log(bus_, count_line, nullptr);
        for (int i = 0; i < 40; ++i) {
            toolkit::press_key_tab(main_window());
            toolkit::process_events(0);
            search_list_focused |= toolkit::has_focus(ui_state().search_list);
            parameter_list_focused |= toolkit::has_focus(ui_state().parameter_list);
        }
        toolkit::process_events(50);
        sim_set_log(bus_, nullptr, nullptr);
    }

    void expect_nothing_started(const char* when) {
        SCOPED_TRACE(when);
        UiState& ui = ui_state();
        EXPECT_EQ(ui.command_running.load(), 0);
        EXPECT_EQ(workers_alive(), 0);
        EXPECT_EQ(g_bus_lines.load(), 0) << "lines written to the bus";
        for (toolkit::Window panel : {ui.baud_panel, ui.address_panel, ui.offset_panel, ui.sensor_panel}) {
            EXPECT_FALSE(toolkit::window_shown(panel));
        }
    }
};

TEST_F(KeyboardTest, TabIntoTheListsAfterASearchReadsNoDevice) {
    bool search_focused = false, parameter_focused = false;
    tab_around(search_focused, parameter_focused);
    if (main_window_tabs()) {
        EXPECT_TRUE(search_focused) << "Tab never reached the search list";
    }
    expect_nothing_started("after a search");
    EXPECT_EQ(toolkit::get_text(main(kIdDeviceText)), "");
    EXPECT_EQ(toolkit::list_row_count(ui_state().parameter_list), 0);
}

TEST_F(KeyboardTest, TabIntoTheParameterListAfterAReadoutOpensNoPanel) {
    click_device("21040117-PLM-30-0");
    ASSERT_EQ(toolkit::list_row_count(ui_state().parameter_list), 7);
    // A fresh list without a current row, as after a readout the list is built anew.
    bool search_focused = false, parameter_focused = false;
    tab_around(search_focused, parameter_focused);
    if (main_window_tabs()) {
        EXPECT_TRUE(parameter_focused) << "Tab never reached the parameter list";
    }
    expect_nothing_started("after a readout");
    screenshot(main_window(), "main_after_tabs");

    // A click still chooses.
    click_parameter(0);
    EXPECT_TRUE(toolkit::window_shown(ui_state().baud_panel));
}

// Typed text goes to the panel that a click opened: its input holds the keyboard focus.
TEST_F(KeyboardTest, EachPanelOpensWithTheFocusInItsInput) {
    click_device("21040117-PLM-30-0");
    UiState& ui = ui_state();
    struct Case {
        int row;
        toolkit::Window panel;
        int input;
    };
    const Case cases[] = {
        {0, ui.baud_panel, kIdPanelChoice},
        {1, ui.address_panel, kIdPanelEdit},
        {5, ui.sensor_panel, kIdPanelChoice},
        {6, ui.offset_panel, kIdPanelEdit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        toolkit::set_focus(ui.parameter_list);
        click_parameter(c.row);
        toolkit::process_events(0);
        ASSERT_TRUE(toolkit::window_shown(c.panel));
        EXPECT_TRUE(toolkit::has_focus({c.panel, c.input}));
        EXPECT_FALSE(toolkit::has_focus(ui.parameter_list));
    }
}

}  // namespace
