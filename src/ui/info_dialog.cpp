#include "ui/info_dialog.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/program_path.h"
#include "platform/text.h"
#include "ui/resource_ids.h"

namespace {

constexpr const char* kPictureFile = "info-picture.png";

bool read_whole_file(const char* name, std::string& bytes) {
    std::FILE* file = std::fopen(name, "rb");
    if (!file) return false;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    // A read that fails part way shows what came before, as a short read would.
    std::fclose(file);
    return true;
}

std::string with_crlf_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The path as UTF-8, as the toolkit takes texts.
std::string utf8_path(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string legal_text_of(std::string bytes) {
    // The text ends at its first zero byte, as a text read into a zeroed block does.
    std::size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    std::string utf8 = is_valid_utf8(bytes) ? bytes : cp1252_to_utf8(bytes);
    return with_crlf_line_ends(utf8);
}

std::string load_legal_text() {
    std::string bytes;
    if (!read_whole_file(kLegalFileName, bytes)) {
        char text[128];
        std::snprintf(text, sizeof text, "%s - File not found!", kLegalFileName);
        return text;
    }
    return legal_text_of(std::move(bytes));
}

std::string info_picture_path() {
    std::error_code error;
    std::filesystem::path folder = program_folder();
    if (!folder.empty()) {
        // Installed under share/ (Linux), or beside the program (the Windows archive).
        for (const std::filesystem::path& installed :
             {folder.parent_path() / "share" / "tarvostudio" / kPictureFile, folder / kPictureFile}) {
            if (std::filesystem::is_regular_file(installed, error)) return utf8_path(installed);
        }
    }
#ifdef TARVO_DATA_DIR
    std::filesystem::path source = std::filesystem::path(TARVO_DATA_DIR) / kPictureFile;
    if (std::filesystem::is_regular_file(source, error)) return utf8_path(source);
#endif
    return {};
}

intptr_t info_dialog_proc(toolkit::Window window, const toolkit::Message& message) {
    if (message.kind == toolkit::MessageKind::init) {
        toolkit::set_caption(window, "Info...");
        toolkit::set_text({window, kIdVersionText}, "Version du logiciel 1.0");
        toolkit::set_text({window, kIdLegalText}, load_legal_text());
        std::string picture = info_picture_path();
        if (!picture.empty()) toolkit::set_picture_file({window, kIdInfoPicture}, picture.c_str());
        return 1;
    }
    // Only OK and Enter end the dialog; Escape leaves it open.
    if (message.kind == toolkit::MessageKind::command && message.id == toolkit::kCommandOk) {
        toolkit::end_dialog(window, 0);
        return 1;
    }
    return 0;
}
