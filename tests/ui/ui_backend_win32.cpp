// The window tests on Win32, on the display that wine or Windows gives them.
#include <windows.h>

#include <string>

#include "ui_backend.h"

void prepare_test_environment() {}

// DestroyWindow has done it all.
void settle_closed_windows() {}

// A quit posted outside the message loop is dropped (toolkit::post_quit), so there is none.
void rearm_event_loops() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

bool main_window_tabs() { return false; }

// Beside the build. A build folder named as on Unix is one that wine runs: its drive Z: is the
// Unix root.
std::string screenshot_folder() {
    std::string build = TARVO_BINARY_DIR;
    return (build.front() == '/' ? "Z:" + build : build) + "/screenshots";
}
