// The raw-data window's text area on Win32: appending leaves the user's selection and a
// scrolled-back view alone, and the view follows the end when it showed the end. (Qt's
// twin in data_windows_test.cpp looks at the QPlainTextEdit itself.)
#include <windows.h>

#include <string>

#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

class RawDataScrollTest : public ViewsTest {
protected:
    HWND raw_edit() const {
        HWND frame = FindWindowW(nullptr, L"Données brutes M-Bus");
        return frame ? GetDlgItem(frame, kIdRawText) : nullptr;
    }
    static bool at_end(HWND edit) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        GetScrollInfo(edit, SB_VERT, &info);
        return info.nPos + static_cast<int>(info.nPage) > info.nMax;
    }
};

TEST_F(RawDataScrollTest, AppendingLeavesTheSelectionAndAScrolledViewAlone) {
    start_without_bus();
    toolkit::choose_menu(main_window(), kCmdRawData);
    toolkit::Control area{ui_state().raw_data_window, kIdRawText};
    HWND edit = raw_edit();
    ASSERT_NE(edit, nullptr);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string line = "RX:  " + std::to_string(i) + " \r\n";
        toolkit::append_text(area, line);
        expected += "RX:  " + std::to_string(i) + " \n";
    }
    SendMessageW(edit, EM_SETSEL, 0, 7);  // "RX:  0 "
    SendMessageW(edit, WM_VSCROLL, SB_TOP, 0);

    toolkit::append_text(area, "TX:  AA BB \r\n");
    expected += "TX:  AA BB \n";
    EXPECT_EQ(toolkit::get_text(area), expected);
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 7u);
    EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

    // At the end the view follows the new lines.
    SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
    ASSERT_TRUE(at_end(edit));
    for (int i = 0; i < 20; ++i) toolkit::append_text(area, "TX:  CC \r\n");
    EXPECT_TRUE(at_end(edit));
    EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 150);
}

}  // namespace
