#pragma once
#include <string>
// The child process of the quit test: main.cpp runs it instead of the tests when the
// variable names a way to quit ("menu" or "close box").
inline constexpr const char* kQuitChildVariable = "TARVO_UI_QUIT_CHILD";
int run_quit_child(const char* route);
// What the child marked in the file: "running" when its command ran, then how it ended.
std::string read_quit_marker(const std::string& path);
