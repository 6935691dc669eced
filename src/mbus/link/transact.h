#pragma once
// One exchange on the bus: send, settle, collect the answer within the baud-dependent time.
#include "mbus/link/frame.h"

int reply_timeout_ms(int baud_rate, int answer_length);
// Fast timing: how long after a request's last bit its answer's first byte may come, without
// the extra wait.
int answer_window_ms(int baud_rate);
void settling_delay(int baud_rate);

// The timing figures the exchanges wait by, for planning with them. Times are whole ms,
// rounded up as the link waits them; a rate of 0 is the lowest.
inline constexpr int kBitsPerByte = 11;  // start, 8 data, parity, stop
// A slave starts its answer between 11 bit times and 330 bit times + 50 ms after the request.
inline constexpr int kAnswerStartEarliestBits = 11;
inline constexpr int kAnswerStartLatestBits = 330;
inline constexpr int kAnswerStartLatestMs = 50;
inline constexpr int kStandardReadAttempts = 10;  // reads T / 10 apart after the settling delay
inline constexpr int kFastPollMs = 1;             // fast timing looks at the line this often
int bit_time_ms(int bits, int baud_rate);
int wire_time_ms(int bytes, int baud_rate);
// Fast timing, from a request's first bit to the last moment its answer's first byte may
// come, on the bus's own line and without the extra wait.
int answer_window_ms(int baud_rate, int request_bytes);
// Fast timing: the pause that ends an answer, and the wait after a request without one.
int bus_gap_ms(int baud_rate);
// Fast timing: the wait after a complete long frame for the bytes of a second sender.
int frame_tail_ms(int baud_rate);
// Standard timing: the delay after every write.
int settling_ms(int baud_rate);
void log_hex(const uint8_t* bytes, int count);

// Also kept in link.line_outcome.
LineOutcome transact(LinkContext& link);
AnswerKind classify_answer(const LinkContext& link);
// Length of the answer by its own form, once its first bytes tell it; 0 before or never.
int answer_form_length(const LinkContext& link);
// What ended the exchanges, in words for the user; nullptr for LineFault::none.
const char* line_fault_text(LineFault fault, SerialHandle port);

// The checks of a received RSP_UD, one bit each.
enum Ud2Check : unsigned {
    ud2_nothing_received = 1u << 0,
    ud2_header = 1u << 1,
    ud2_checksum = 1u << 2,
    ud2_end_byte = 1u << 3,
    ud2_length = 1u << 4,
    ud2_too_short = 1u << 5,  // L < 15: no room for the fixed data header
};
// The checks that failed; none: the telegram is sound.
struct Ud2Faults {
    unsigned bits = 0;
    bool ok() const { return bits == 0; }
    bool has(Ud2Check check) const { return (bits & check) != 0; }
};
// The data headers a check takes: a search and a scan name devices by the long header's
// address (CI 0x72); a readout takes the short header (CI 0x7A) and none (CI 0x78) too.
enum class DataHeaders { long_only, any };
// Runs every check and writes nothing. C may carry ACD and DFC (0x18, 0x28, 0x38).
Ud2Faults ud2_faults(const LinkContext& link, DataHeaders accepted = DataHeaders::long_only);
// A sound long frame that is the slave's application error (CI 0x70) instead of data.
bool is_application_error_answer(const LinkContext& link);
// The debug lines that say what failed, in order, the closing summary included.
inline constexpr int kUd2LinesMax = 7;
int ud2_fault_lines(Ud2Faults faults, const char* lines[kUd2LinesMax]);
// ud2_faults with its lines on the debug channel.
Ud2Faults check_ud2(const LinkContext& link, DataHeaders accepted = DataHeaders::long_only);
