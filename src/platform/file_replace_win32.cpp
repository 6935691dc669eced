// The settings file on Windows: names are UTF-8 in the program and UTF-16 at the calls.
#include "platform/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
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

// The one temporary file beside the target, held without sharing: a second writer waits for
// it a little and then gives up rather than writing into it.
HANDLE open_temporary(const std::wstring& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return h;
        Sleep(10);
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

const char* non_regular_file_kind(const char* file) {
    const std::wstring name = utf8_to_wide(file);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "a folder";
    // NUL, CON, COM1 and pipes: opened without access only to ask their type.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type == FILE_TYPE_CHAR) return "a device";
    if (type == FILE_TYPE_PIPE) return "a pipe";
    return nullptr;
}

bool file_size_limited() { return false; }  // Windows has no such limit per process

std::FILE* open_file_for_reading(const char* file) {
    const std::wstring name = utf8_to_wide(file);
    // Windows refuses to open a folder as a denied access; it is no file, as on POSIX.
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    return _wfopen(name.c_str(), L"rb");
}

namespace {

// The checks of a replace and its temporary file, opened.
HANDLE open_for_replace(const char* file, std::wstring& target, std::wstring& temp) {
    target = utf8_to_wide(file);
    if (target.empty()) return INVALID_HANDLE_VALUE;
    if (non_regular_file_kind(file)) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    // MoveFileExW would replace a read-only file as well.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    temp = target + L".tmp";
    return open_temporary(temp);
}

}  // namespace

bool can_replace_file(const char* file) {
    std::wstring target, temp;
    HANDLE h = open_for_replace(file, target, temp);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    DeleteFileW(temp.c_str());
    return true;
}

bool replace_file(const char* file, const std::string& data, bool) {
    std::wstring target, temp;
    HANDLE h = open_for_replace(file, target, temp);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(h, data) && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}
