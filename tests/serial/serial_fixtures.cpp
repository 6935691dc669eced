#include "serial_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/hooks.h"
#include "test_support.h"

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
    path = make_scratch_dir("tarvo-serial");
    if (path.empty()) return;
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
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return got;
}
