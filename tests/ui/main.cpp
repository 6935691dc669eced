// The window tests run under a French locale, as the program's users do, on Qt's offscreen
// platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/debug.h"
#include "quit_child.h"
#include "ui/toolkit/toolkit.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    debug_configure_from_env();
    testing::InitGoogleTest(&argc, argv);
    if (!toolkit::initialise(argc, argv)) return 2;
    if (const char* route = std::getenv(kQuitChildVariable)) return run_quit_child(route);
    return RUN_ALL_TESTS();
}
