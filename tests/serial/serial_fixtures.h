#pragma once
// A pseudo-terminal pair, a recorded error box and a scratch current directory for the
// serial tests.
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_port.h"

// The master side stays with the test; the slave's path is what the tool opens.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master = -1;
    std::string slave_path;

    void master_write(const std::vector<unsigned char>& bytes);
    // Everything the master receives within about half a second.
    std::vector<unsigned char> master_read(std::size_t expected);
};

// Records every error box for its lifetime instead of showing it.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
};

// A fresh temporary directory as the current directory; the old one comes back after.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path;
    void write_file(const std::string& name, const std::string& content) const;

private:
    std::string old_cwd_;
};

// Reads what a handle receives, trying for about half a second before giving up.
std::vector<unsigned char> read_port(SerialHandle port, std::size_t expected);
