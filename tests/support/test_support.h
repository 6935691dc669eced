#pragma once
// Fixtures shared by the tests: a virtual clock, a captured debug channel, hex helpers and a
// scripted serial line.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/serial_port.h"

struct CommandBlock;
// A stand-in runner's answer: the outcome that response_text words as response ("OK", "No
// Answer", "Unknown"), and the response itself.
void answer_as(CommandBlock& block, const std::string& response);

using Bytes = std::vector<uint8_t>;

// "68 0B 0B 68" (blanks and colons ignored) to bytes; an odd or non-hex text fails the test.
Bytes hex(const std::string& text);
std::string to_hex(const Bytes& bytes);
std::string to_hex(const uint8_t* bytes, int count);

#include <gtest/gtest.h>
// Golden comparison that names the first byte that differs: EXPECT_TRUE(same_bytes(...)).
::testing::AssertionResult same_bytes(const std::string& expected_hex, const uint8_t* actual, int count);
::testing::AssertionResult same_bytes(const std::string& expected_hex, const Bytes& actual);

// The error number a write or read without a port reports: EBADF, and ERROR_INVALID_HANDLE on
// Windows.
#ifdef _WIN32
inline const std::string kNoPortErrorNr = "Error nr. 6\n";
#else
inline const std::string kNoPortErrorNr = "Error nr. 9\n";
#endif

// A new empty folder under the system's temporary folder, named prefix-<unique>; empty (and
// the test failed) when none can be made.
std::string make_scratch_dir(const char* prefix);

// One CSV line's fields (RFC 4180: quotes undone, doubled quotes one), its line end removed.
std::vector<std::string> csv_fields(const std::string& line);

// A long frame 68 L L 68 <body> checksum 16 around the body bytes (C, A, CI and data).
Bytes long_frame_around(const Bytes& body);

// Installs itself as the clock for its lifetime; sleeps advance the time at once.
class VirtualClock {
public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    int64_t now = 0;
    std::vector<int> sleeps;  // every sleep_ms in order

private:
    ClockHooks hooks_;
};

// Collects every debug line for its lifetime.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines;
    bool contains(const std::string& line) const;
};

// A serial line that answers each write with a script of chunks: read k after the write
// returns chunk k, and nothing once the chunks are used up. Writes are recorded.
class ScriptedLine {
public:
    ScriptedLine();
    ~ScriptedLine();
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    // The answer to the next write that has none yet.
    void answer(std::vector<Bytes> chunks);
    void answer_ack() { answer({hex("E5")}); }
    void answer_silence() { answer({}); }
    // An answer paced by the clock: each chunk becomes readable at its time in ms after the
    // write, and a read returns every chunk that is due, as a driver's buffer does.
    struct TimedChunk {
        int at_ms;
        Bytes bytes;
    };
    void answer_timed(std::vector<TimedChunk> chunks);

    SerialHandle handle() const { return handle_; }
    std::vector<Bytes> writes;
    std::vector<int> reads_per_write;  // reads made after each write
    bool fail_reads = false;
    int fail_writes_with = 0;  // an errno value: every write fails with it, nothing is recorded

private:
    static int write_op(void* context, const uint8_t* bytes, int count);
    static int read_op(void* context, uint8_t* buffer, int capacity);

    std::vector<std::vector<Bytes>> answers_;
    std::vector<std::vector<TimedChunk>> timed_;  // per write; empty: the untimed script
    std::vector<Bytes> current_;
    std::vector<TimedChunk> current_timed_;
    int64_t written_at_ = 0;
    std::size_t next_chunk_ = 0;
    SerialHandle handle_ = nullptr;
};
