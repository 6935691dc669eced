#pragma once
// Whether this build has the database of readings: a build without SQLite lacks it.
#include <ostream>
#include <string>

// " (SQLite 3.53.2)" for the version line of a build that has it, else "".
std::string store_version_note();
// True where it has; else says so on err, naming what was asked for ("--sqlite", "history").
bool store_available(std::ostream& err, const char* what);
// Opens the database for writing and closes it again, so that a file that cannot hold the
// readings is refused before the bus is used; says why on err.
bool store_can_write(const std::string& path, std::ostream& err);
