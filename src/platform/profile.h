#pragma once
// Private-profile settings files ("[section]" lines and "key=value" lines), read and written
// as Windows does: names compared without case, every other section, key and comment kept,
// and a write replaces the file atomically (temporary file, then rename).
#include <string>
#include <vector>

// The key's value read as an integer: leading blanks skipped, an optional minus sign, the
// decimal digits up to the first other character, saturated to the int range. The default
// when the file, section or key is missing or the value holds no digits.
int profile_read_int(const char* file, const char* section, const char* key, int fallback);
// The key's text, or the default when missing.
std::string profile_read_string(const char* file, const char* section, const char* key,
                                const char* fallback);
// False, with errno's code in error, when the file is there but cannot be read (a directory,
// no right to read it); a missing file is readable and holds no keys.
bool profile_can_read(const char* file, int& error);
// Creates the file and the section when missing. False when the file cannot be written.
bool profile_write_string(const char* file, const char* section, const char* key, const char* value);
bool profile_write_int(const char* file, const char* section, const char* key, int value);

// Reads an integer as the settings file does (saturating; false when no digit is found).
bool parse_leading_int(const char* text, int& value);

// One line of a section as written, for a file that refuses what it does not know: a key with
// its value (a comment dropped: from a ";" or "#" after a blank), or a line that is no key (key
// empty, value the line). line counts from 1.
struct ProfileEntry {
    std::string key;
    std::string value;
    int line = 0;
};
// The lines of every section of that name, in file order, blank lines and comment lines left
// out. False, with errno's code in error, when the file cannot be read (a missing file too).
bool profile_read_section(const char* file, const char* section, std::vector<ProfileEntry>& entries,
                          bool& found, int& error);
