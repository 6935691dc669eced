#pragma once
// UTF-8 <-> UTF-16 at the Windows calls, which take and give wide texts.
#include <string>

std::wstring utf8_to_wide(const char* text);
std::string wide_to_utf8(const wchar_t* text, int length = -1);
// The system's text for an error code (GetLastError), UTF-8, without the trailing line end.
std::string system_error_text(unsigned long code);
