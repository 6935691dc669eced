// tarvostudio: the window program.
#include <cstdio>

#include "platform/debug.h"
#include "ui/main_window.h"
#include "ui/toolkit/toolkit.h"

int main(int argc, char** argv) {
    debug_configure_from_env();
    if (!toolkit::initialise(argc, argv)) {
        std::fprintf(stderr, "tarvostudio: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    int code = run_user_interface();
    debug_flush();
    return code;
}
