#pragma once
// Where the running program's file is, to find the files installed with it.
#include <filesystem>

// The folder of the running program, empty when the platform does not say.
std::filesystem::path program_folder();
