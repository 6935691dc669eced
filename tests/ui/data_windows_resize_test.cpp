// The raw-data and analysis windows follow their frame: on both backends, through the toolkit only.
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

using DataWindowsResizeTest = ViewsTest;

// Both data windows can be made larger: the text or list fills the window, the clear button
// stays in its corner, and the next window of the session opens at the size the last one had.
TEST_F(DataWindowsResizeTest, TheDataWindowsGrowWithTheirFrame) {
    start_without_bus();
    UiState& ui = ui_state();
    struct Case {
        const char* what;
        int menu;
        toolkit::Window UiState::*window;
        int filling;   // the control that fills the window
        int corner;    // a control that keeps to the bottom-right corner, 0 for none
    };
    const Case cases[] = {
        {"raw data", kCmdRawData, &UiState::raw_data_window, kIdRawText, kIdRawClear},
        {"analysis", kCmdAnalysis, &UiState::analysis_window, kIdAnalysisList, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit::choose_menu(main_window(), c.menu);
        toolkit::Window w = ui.*c.window;
        ASSERT_TRUE(toolkit::window_exists(w));
        toolkit::process_events(0);
        const toolkit::PixelSize frame = toolkit::window_size(w);
        const toolkit::PixelSize filling = toolkit::control_size({w, c.filling});
        const toolkit::PixelSize corner = toolkit::control_size({w, c.corner});

        toolkit::resize_window(w, {frame.width + 300, frame.height + 200});
        toolkit::process_events(0);
        EXPECT_EQ(toolkit::window_size(w), (toolkit::PixelSize{frame.width + 300, frame.height + 200}));
        EXPECT_EQ(toolkit::control_size({w, c.filling}), (toolkit::PixelSize{filling.width + 300, filling.height + 200}));
        if (c.corner) {
            EXPECT_EQ(toolkit::control_size({w, c.corner}), corner);
        }
        screenshot(w, c.menu == kCmdRawData ? "raw_data_window_grown" : "analysis_window_grown");

        // Never smaller than the template.
        toolkit::resize_window(w, {frame.width / 2, frame.height / 2});
        toolkit::process_events(0);
        EXPECT_EQ(toolkit::window_size(w), frame);

        toolkit::resize_window(w, {frame.width + 120, frame.height + 80});
        toolkit::process_events(0);
        toolkit::press_key_escape(w);
        toolkit::process_events(0);
        toolkit::choose_menu(main_window(), c.menu);
        toolkit::Window again = ui.*c.window;
        toolkit::process_events(0);
        EXPECT_EQ(toolkit::window_size(again), (toolkit::PixelSize{frame.width + 120, frame.height + 80}));
        EXPECT_EQ(toolkit::control_size({again, c.filling}),
                  (toolkit::PixelSize{filling.width + 120, filling.height + 80}));
        toolkit::press_key_escape(again);
    }
}

}  // namespace
