// tarvostudio: the window program.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mbus/decode/makers.h"
#include "platform/debug.h"
#include "platform/program.h"
#include "ui/main_window.h"
#include "ui/toolkit/toolkit.h"

namespace {

constexpr const char* kHelp = R"(Usage: %s [--help] [--version] [Qt options]
Tarvostudio: configures M-Bus meters and converter modules over a serial line.

The program works in its current folder: it reads and writes the port and the bus rate
in Tarvo.ini there, and shows "Informations légales.txt" from there in its info dialog.

Options:
  -h, --help     print this help and exit
  --version      print the program's name and version and exit
Qt's own options (such as -platform NAME, -style NAME, -reverse) are passed on to Qt.

Environment:
  TARVO_DEBUG=0          no debug lines
  TARVO_DEBUG_FILE=PATH  append the debug lines to PATH instead of standard error
)";

// Qt's options that the program hands on: those followed by a value, then flags.
constexpr std::string_view kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                                "qwindowgeometry", "qwindowicon", "qwindowtitle", "display",
                                                "geometry", "style", "stylesheet", "session", "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

enum class Start { window, exit_ok, usage_error };

Start check_arguments(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(kHelp, name.c_str());
            return Start::exit_ok;
        }
        if (arg == "--version") {
            std::printf("%s\n", version_line(name).c_str());
            return Start::exit_ok;
        }
        // Qt takes its options with one dash or two, and "-style=NAME" as well.
        std::string_view option = arg.substr(0, arg.find('='));
        if (option.size() > 1 && option[0] == '-') option.remove_prefix(option[1] == '-' ? 2 : 1);
        bool joined = arg.find('=') != std::string_view::npos;
        if (arg.size() > 1 && arg[0] == '-' && listed(kQtFlags, option) && !joined) continue;
        if (arg.size() > 1 && arg[0] == '-' && listed(kQtValueOptions, option)) {
            if (joined) continue;
            if (i + 1 < argc) {
                ++i;
                continue;
            }
            std::fprintf(stderr, "%s: option '%s' needs a value\nUsage: %s [--help] [--version] [Qt options]\n",
                         name.c_str(), argv[i], name.c_str());
            return Start::usage_error;
        }
        const char* what = arg.size() > 1 && arg[0] == '-' ? "unknown option" : "unexpected argument";
        std::fprintf(stderr, "%s: %s '%s'\nUsage: %s [--help] [--version] [Qt options]\n", name.c_str(), what,
                     argv[i], name.c_str());
        return Start::usage_error;
    }
    return Start::window;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = program_file_name(argc > 0 ? argv[0] : nullptr, "tarvostudio");
    switch (check_arguments(argc, argv, name)) {
        case Start::exit_ok:
            return 0;
        case Start::usage_error:
            return 2;
        case Start::window:
            break;
    }
    debug_configure_from_env();
    // Before the worker can decode anything; a refused file is named on the debug channel.
    for (const std::string& refusal : load_installed_maker_tables()) {
        debug_format("Makers: file refused: %s", refusal.c_str());
    }
    if (!toolkit::initialise(argc, argv)) {
        std::fprintf(stderr, "%s: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                     name.c_str());
        return 1;
    }
    int code = run_user_interface();
    debug_flush();
    return code;
}
