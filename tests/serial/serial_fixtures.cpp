#include "serial_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/hooks.h"

PtyPair::PtyPair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ADD_FAILURE() << "ptsname: " << std::strerror(errno);
        return;
    }
    slave_path = name;
}

PtyPair::~PtyPair() {
    if (master >= 0) ::close(master);
}

void PtyPair::master_write(const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<unsigned char> PtyPair::master_read(std::size_t expected) {
    std::vector<unsigned char> got;
    for (int i = 0; i < 50 && got.size() < expected; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        unsigned char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
}

BoxRecorder::BoxRecorder() {
    set_error_box_hook(
        [](void* c, const char* caption, const char* text) {
            static_cast<BoxRecorder*>(c)->boxes.emplace_back(caption, text);
        },
        this);
}

BoxRecorder::~BoxRecorder() { set_error_box_hook(nullptr, nullptr); }

ScratchDir::ScratchDir() {
    old_cwd_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-serial-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    path = pattern;
    std::filesystem::current_path(path);
}

ScratchDir::~ScratchDir() {
    std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

void ScratchDir::write_file(const std::string& name, const std::string& content) const {
    std::ofstream(path + "/" + name, std::ios::binary) << content;
}

std::vector<unsigned char> read_port(SerialHandle port, std::size_t expected) {
    std::vector<unsigned char> got;
    for (int i = 0; i < 50 && got.size() < expected; ++i) {
        uint8_t buf[kSerialReadSize];
        int count = -1;
        EXPECT_TRUE(serial_read(port, buf, &count));
        if (count > 0) {
            got.insert(got.end(), buf, buf + count);
        } else {
            ::usleep(10000);
        }
    }
    return got;
}
