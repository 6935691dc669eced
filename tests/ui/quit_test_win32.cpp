// Quitting while a command runs ends the process at once, without closing the port under
// the worker. Each run is a child process (this program again, see main.cpp).
#include <windows.h>

#include <string>

#include "quit_child.h"
#include "ui_fixture.h"

namespace {

// Starts this executable again for each way to quit, passing route and marker path through its own
// environment, which the child inherits. The child has 20 seconds to end; then its exit status and
// its marks are compared.
class QuitTest : public UiTest {};

TEST_F(QuitTest, WhileACommandRunsEndsAtOnceWithoutClosingThePort) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    for (const char* route : {"menu", "close box"}) {
        SCOPED_TRACE(route);
        std::string marker = dir_ + "/marker-" + route;
        SetEnvironmentVariableA(kQuitChildVariable, route);
        SetEnvironmentVariableA("TARVO_QUIT_MARKER", marker.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        // CreateProcessW may write to the command line, so it gets a modifiable string; the quotes
        // keep a path with spaces in one piece.
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &child);
        // Removed before the start is checked, so a failed start does not leave the variables to
        // later tests.
        SetEnvironmentVariableA(kQuitChildVariable, nullptr);
        SetEnvironmentVariableA("TARVO_QUIT_MARKER", nullptr);
        ASSERT_TRUE(started);
        DWORD waited = WaitForSingleObject(child.hProcess, 20000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 9);
        DWORD status = 0;
        GetExitCodeProcess(child.hProcess, &status);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        // Checked after both handles are closed, because a failed ASSERT leaves the function.
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program did not end";
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(read_quit_marker(marker), "running\n");
    }
}

}  // namespace
