// Memory of `tarvo-cli decode` against the size of its input: each form decodes the same file
// of N telegrams in a child process, whose peak resident size is reported. A streamed form
// stays flat as N grows.
//
//   decode_memory_bench [N]...      (default 2000 20000 200000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/decode_command.h"

namespace {

// A heat meter's telegram of 19 records (141 bytes, 423 characters in hex).
constexpr const char* kTelegram =
    "68 87 87 68 08 05 72 78 56 34 12 32 50 01 04 2A 00 00 00 0C 78 78 56 34 12 04 06 E8 03 00 00 "
    "0C 14 27 04 85 02 0B 2D 12 00 00 0B 3B 13 05 00 0A 5A 34 12 0A 5E 12 03 0B 61 45 01 00 04 6D "
    "2F 0D 4C 11 02 FD 17 00 00 44 06 10 27 00 00 42 6C 65 0C 84 10 06 05 00 00 00 05 FB 5A 00 00 "
    "C0 3F 01 FD 1B 01 0D FD 0C 04 31 2E 32 56 03 FD 48 FF FF FF 01 13 2A 01 13 2B 01 13 2C 01 13 "
    "2D 01 13 2E 01 13 2F 01 13 30 01 13 31 01 13 32 01 13 33 01 13 34 01 13 35";

std::string checked_telegram() {
    // The checksum over C .. the last record byte, then the stop byte.
    std::string hex = kTelegram;
    std::vector<int> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    const int l = static_cast<int>(bytes.size()) - 4;
    bytes[1] = bytes[2] = l;
    unsigned sum = 0;
    for (std::size_t i = 4; i < bytes.size(); ++i) sum += static_cast<unsigned>(bytes[i]);
    std::string line;
    char text[4];
    for (int b : bytes) {
        std::snprintf(text, sizeof text, "%02X ", b);
        line += text;
    }
    std::snprintf(text, sizeof text, "%02X", sum & 0xFF);
    return line + text + " 16";
}

// Peak resident kilobytes of a child that decodes the file in the form.
long peak_kb(const std::string& path, DecodeFormat format) {
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream sink("/dev/null");
        std::ofstream errors("/dev/null");
        _exit(run_decode_file(path, sink, errors, format));
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "decode failed (status %d)\n", status);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {2000, 20000, 200000};
    const std::string line = checked_telegram();
    const std::string path = "/tmp/decode_memory_bench_" + std::to_string(getpid()) + ".hex";
    std::printf("%-10s %-9s %-12s %-12s %-12s\n", "telegrams", "input MB", "--json KB", "--json-lines KB", "--csv KB");
    for (long n : sizes) {
        {
            std::ofstream out(path);
            for (long k = 0; k < n; ++k) out << line << '\n';
        }
        const double mb = static_cast<double>(n) * static_cast<double>(line.size() + 1) / 1e6;
        std::printf("%-10ld %-9.1f %-12ld %-15ld %-12ld\n", n, mb, peak_kb(path, DecodeFormat::json),
                    peak_kb(path, DecodeFormat::json_lines), peak_kb(path, DecodeFormat::csv));
    }
    std::remove(path.c_str());
    return 0;
}
