// The settings file on Windows: names are UTF-8 in the program and UTF-16 at the calls.
#include "platform/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/wide_text.h"

namespace {

bool write_all(HANDLE file, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, data.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

std::FILE* open_file_for_reading(const char* file) {
    return _wfopen(utf8_to_wide(file).c_str(), L"rb");
}

bool replace_file(const char* file, const std::string& data, bool) {
    static std::atomic<unsigned> counter{0};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp%lu.%u", GetCurrentProcessId(), counter++);
    std::wstring target = utf8_to_wide(file);
    std::wstring temp = utf8_to_wide((std::string(file) + suffix).c_str());
    if (target.empty()) return false;
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(h, data) && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}
