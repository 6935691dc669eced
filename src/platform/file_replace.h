#pragma once
// The operating system's side of the settings file: reading it, and replacing it whole so that
// a crash leaves either the old file or the new one. File names are UTF-8.
#include <cstdio>
#include <string>

// What the name holds when it is there but is no regular file: "a folder", "a device", "a FIFO",
// "a socket"; nullptr for a regular file or a name that does not exist (links followed). A
// file read whole or replaced must be a regular one: a FIFO blocks the reader, and a rename
// over a device node would replace the node.
const char* non_regular_file_kind(const char* file);
// True when the process may not make files beyond a size (ulimit -f), which a failed write
// may have met.
bool file_size_limited();
// nullptr with errno set when the file cannot be opened (ENOENT: it does not exist).
std::FILE* open_file_for_reading(const char* file);
// Writes data to a temporary file in the same folder, flushes it to the disk and moves it
// over the file. exists: the file is there already and its permissions are kept. A read-only
// file is refused, and so is a name that holds no regular file; a symbolic link is kept and its target replaced; at most one temporary file
// ever exists beside it, the one that a writer killed midway left being taken over.
bool replace_file(const char* file, const std::string& data, bool exists);
// Whether replace_file could replace the file now: its checks made and its temporary file
// created and removed, the file itself untouched. False with errno set.
bool can_replace_file(const char* file);
