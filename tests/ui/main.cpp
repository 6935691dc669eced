// The window tests, on either toolkit backend (ui_backend.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/debug.h"
#include "quit_child.h"
#include "ui_backend.h"
#include "ui/toolkit/toolkit.h"

#if defined(__SANITIZE_ADDRESS__)
// Font lookups keep caches for the life of the process that fontconfig never frees; the
// program's own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is built without ThreadSanitizer: what its own code allocates and frees is not
// watched (the hand-over of a send is stated in the toolkit); every access of ours is.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

int main(int argc, char** argv) {
    prepare_test_environment();
    debug_configure_from_env();
    testing::InitGoogleTest(&argc, argv);
    if (!toolkit::initialise(argc, argv)) return 2;
    if (const char* route = std::getenv(kQuitChildVariable)) return run_quit_child(route);
    return RUN_ALL_TESTS();
}
