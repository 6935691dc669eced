// Lines that are not devices: the dispatch to their operations and the failure lines.
#include <gtest/gtest.h>

#include <cerrno>

#include "serial/serial_port.h"
#include "test_support.h"

namespace {

struct FakeLine {
    int write_result = 0;  // -1 fails with `error`
    int read_result = 0;
    int error = 0;
    int read_capacity = 0;
    int closes = 0;
    Bytes written;
};

const SerialLineOps kFakeOps = {
    [](void* c, const uint8_t* bytes, int count) {
        auto* line = static_cast<FakeLine*>(c);
        line->written.assign(bytes, bytes + count);
        if (line->write_result < 0) errno = line->error;
        return line->write_result;
    },
    [](void* c, uint8_t* buffer, int capacity) {
        auto* line = static_cast<FakeLine*>(c);
        line->read_capacity = capacity;
        for (int i = 0; i < line->read_result; ++i) buffer[i] = static_cast<uint8_t>(0xA0 + i);
        if (line->read_result < 0) errno = line->error;
        return line->read_result;
    },
    [](void* c) { ++static_cast<FakeLine*>(c)->closes; },
};

const uint8_t kFrame[] = {0x10, 0x40, 0xFE, 0x3E, 0x16};

TEST(AttachedLine, WriteResultsAndTheirDebugLines) {
    const struct {
        int result;
        int error;
        bool ok;
        std::vector<std::string> lines;
    } cases[] = {
        {5, 0, true, {}},
        {3, 0, true, {"Bytes zu senden = 5 / gesendet = 3\n"}},
        {-1, EIO, false, {"Bytes zu senden = 5 / gesendet = 0\n", "Error in WriteFile- Function.\nError nr. 5\n"}},
        // A line that fails without an error number reports 0, not a stale one.
        {-1, 0, false, {"Bytes zu senden = 5 / gesendet = 0\n", "Error in WriteFile- Function.\nError nr. 0\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        FakeLine line;
        line.write_result = c.result;
        line.error = c.error;
        SerialHandle port = serial_attach(&kFakeOps, &line);
        ASSERT_NE(port, nullptr);
        DebugCapture debug;
        errno = ENOENT;
        EXPECT_EQ(serial_write(port, kFrame, 5), c.ok);
        EXPECT_EQ(debug.lines, c.lines);
        EXPECT_TRUE(same_bytes("10 40 FE 3E 16", line.written));
        serial_close(port);
        EXPECT_EQ(line.closes, 1);
    }
}

TEST(AttachedLine, ReadResultsAndTheirDebugLines) {
    FakeLine line;
    SerialHandle port = serial_attach(&kFakeOps, &line);
    uint8_t buf[kSerialReadSize];
    int count = -1;
    DebugCapture debug;

    line.read_result = 3;
    EXPECT_TRUE(serial_read(port, buf, &count));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(same_bytes("A0 A1 A2", buf, count));
    EXPECT_EQ(line.read_capacity, kSerialReadSize);

    line.read_result = 0;
    EXPECT_TRUE(serial_read(port, buf, &count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(debug.lines.empty());

    line.read_result = -1;
    line.error = EIO;
    count = 7;
    EXPECT_FALSE(serial_read(port, buf, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(debug.lines, std::vector<std::string>{"Error in ReadFile- Function.\nError nr. 5\n"});
    serial_close(port);
}

TEST(AttachedLine, NoPortFailsWithTheFailureLinesAndCountZero) {
    DebugCapture debug;
    EXPECT_FALSE(serial_write(nullptr, kFrame, 5));
    uint8_t buf[kSerialReadSize];
    int count = 7;
    EXPECT_FALSE(serial_read(nullptr, buf, &count));
    EXPECT_EQ(count, 0);
    const std::vector<std::string> expected = {
        "Bytes zu senden = 5 / gesendet = 0\n",
        "Error in WriteFile- Function.\n" + kNoPortErrorNr,
        "Error in ReadFile- Function.\n" + kNoPortErrorNr,
    };
    EXPECT_EQ(debug.lines, expected);
    serial_close(nullptr);
}

TEST(AttachedLine, ALineClaimingMoreThanTheBufferIsAFailure) {
    FakeLine line;
    line.read_result = kSerialReadSize;  // the most a read may give
    SerialHandle port = serial_attach(&kFakeOps, &line);
    uint8_t buf[kSerialReadSize];
    int count = 0;
    EXPECT_TRUE(serial_read(port, buf, &count));
    EXPECT_EQ(count, kSerialReadSize);
    serial_close(port);
    EXPECT_EQ(line.closes, 1);

    const SerialLineOps liar = {kFakeOps.write, [](void*, uint8_t*, int capacity) { return capacity + 1; },
                                nullptr};
    port = serial_attach(&liar, &line);
    DebugCapture debug;
    EXPECT_FALSE(serial_read(port, buf, &count));
    EXPECT_EQ(count, 0);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0].rfind("Error in ReadFile- Function.\nError nr. ", 0), 0u);
    serial_close(port);  // no close operation: nothing to call
    EXPECT_EQ(line.closes, 1);
}

TEST(AttachedLine, AttachWithoutOperationsGivesNoPort) {
    EXPECT_EQ(serial_attach(nullptr, nullptr), nullptr);
    const SerialLineOps half = {nullptr, kFakeOps.read, nullptr};
    EXPECT_EQ(serial_attach(&half, nullptr), nullptr);
}

}  // namespace
