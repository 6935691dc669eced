// Where makers' files are looked for on Linux: the user's configuration folder, then the
// installed share folder (or the source tree's, in a build that is not installed).
#include <cstdlib>

#include "mbus/decode/makers.h"
#include "platform/program_path.h"

std::vector<std::filesystem::path> maker_folders() {
    std::vector<std::filesystem::path> folders;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // XDG: a relative XDG_CONFIG_HOME is to be ignored.
    if (config && config[0] == '/') {
        folders.push_back(std::filesystem::path(config) / "tarvostudio" / "makers");
    } else if (home && home[0] != '\0') {
        folders.push_back(std::filesystem::path(home) / ".config" / "tarvostudio" / "makers");
    }
    const std::filesystem::path program = program_folder();
    std::error_code error;
    const std::filesystem::path installed = program.parent_path() / "share" / "tarvostudio" / "makers";
    if (!program.empty() && std::filesystem::is_directory(installed, error)) {
        folders.push_back(installed);
        return folders;
    }
#ifdef TARVO_MAKERS_DIR
    folders.push_back(TARVO_MAKERS_DIR);
#endif
    return folders;
}
