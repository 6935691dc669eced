#pragma once
// The info dialog with the version and the legal text.
#include <cstdint>
#include <string>

#include "ui/toolkit/toolkit.h"

// In the current directory; the name is UTF-8, as file names are on Linux.
inline constexpr const char* kLegalFileName = "Informations légales.txt";

intptr_t info_dialog_proc(toolkit::Window window, const toolkit::Message& message);
// The legal text as UTF-8, or the text that says the file is missing.
std::string load_legal_text();
// A file's bytes as the dialog shows them: up to the first zero byte, UTF-8 when they are
// valid UTF-8, else Windows-1252; a line feed alone ends a line as carriage return and line
// feed do.
std::string legal_text_of(std::string bytes);
// The picture beside the legal text: installed beside the program's share folder, or in
// the source tree for a build that is not installed. Empty when neither exists.
std::string info_picture_path();
