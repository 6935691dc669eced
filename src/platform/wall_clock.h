#pragma once
// The calendar time, for the time stamps of the files and documents the tool writes.
#include <string>

// Now, UTC, ISO 8601 to the second: "2027-01-02T03:04:05Z".
std::string utc_now_iso8601();
