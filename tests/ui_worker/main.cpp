// The launch and worker logic with the headless toolkit; the test's thread is the
// user-interface thread.
#include <gtest/gtest.h>

#include "platform/debug.h"
#include "ui/toolkit/toolkit.h"

int main(int argc, char** argv) {
    debug_configure_from_env();
    testing::InitGoogleTest(&argc, argv);
    toolkit::initialise(argc, argv);
    return RUN_ALL_TESTS();
}
