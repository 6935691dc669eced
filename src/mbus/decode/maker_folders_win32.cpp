// Where makers' files are looked for on Windows: beside the program, in makers\, where the
// archive ships them and where a user adds their own.
#include "mbus/decode/makers.h"
#include "platform/program_path.h"

std::vector<std::filesystem::path> maker_folders() {
    const std::filesystem::path program = program_folder();
    if (program.empty()) return {};
    return {program / "makers"};
}
