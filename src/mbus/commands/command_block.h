#pragma once
// The request and outcome of one bus command, and the executor that runs it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "mbus/commands/readout.h"
#include "mbus/commands/stop_token.h"
#include "mbus/commands/user_data.h"
#include "mbus/decode/decode.h"
#include "mbus/link/frame.h"
#include "mbus/link/telegrams.h"
#include "serial/serial_port.h"

inline constexpr int kMaxSlaves = 250;
inline constexpr int kMaxDuplicates = 16;
inline constexpr int kMaxUnreadAddresses = 251;  // every primary address 0..250
inline constexpr int kMaxRows = 250;
inline constexpr int kMaxTelegrams = 250;

// The search_state of a SearchResult.
inline constexpr int32_t kSearchNotStarted = 0;
inline constexpr int32_t kSearchRunning = 1;
inline constexpr int32_t kSearchEnded = 2;

// Why an address of the primary scan answered yet gave no device to list; each front end words
// it in its own language.
enum class UnreadReason : int32_t {
    no_data,       // answered SND_NKE, but REQ_UD2 drew nothing
    garbled,       // every answer failed the check: most often several devices at the address
    not_a_device,  // a sound answer whose manufacturer field is no three letters
    unconfirmed,   // nothing acknowledges the answer's own secondary address: merged answers
};
inline constexpr int kUnreadReasons = 4;

struct UnreadAddress {
    int32_t address;
    UnreadReason reason;
    Text32 secondary;  // unconfirmed: the address the answer named
};

// Why a search began to repeat its silent probes: the first sign that answers get lost on
// the line (repeat_cause_text words it).
enum class RepeatCause : int32_t {
    none,               // no sign seen: no probe after the first was repeated
    always,             // repeats asked for every silent probe
    failed_frame,       // a device's answer failed its check, and passed on the next read
    not_an_answer,      // bytes that pass the checks but name no device
    answered_on_repeat, // a probe answered only when sent again
    empty_branch,       // a probe drew answers, yet every narrower probe under it was silent
    lost_answer,        // a probe answered before went silent, or a device answered under a silent one
    late_answer,        // bytes waited on the line before a request: an answer past its window
};

struct SearchResult {
    int32_t found_count;
    Text32 last_secondary_address;
    Text32 last_primary_address;
    Text32 search_mask_text;  // the walk's probe; empty in the primary scan
    int32_t scan_address;     // the primary scan's address at the step; each front end words it
    int32_t search_state;  // kSearchNotStarted, kSearchRunning, kSearchEnded
    Text32 found_secondary[kMaxSlaves];
    Text32 found_primary[kMaxSlaves];
    int32_t probes;        // selections (or addresses) tried so far, for the tool's summary
    int32_t repeated_probes;     // silent probes sent again
    int32_t answered_on_repeat;  // of those, the ones answered only on a repeat
    RepeatCause repeat_cause;    // what switched the repeats on; none: they stayed off
    int32_t repeats_from_probe;  // the probe (1 = first) at which they were switched on
    int32_t probed_again;        // silent probes given one more look at the end, once repeats came on
    int32_t answered_again;      // of those, the ones answered
    int32_t last_try_answers;   // of those, answered only on their last try: more may be lost
    int32_t sibling_probes;     // probes of the siblings of hits under a wildcard
    int32_t search_level;  // the walk's level at the probe: 0..7 a digit, 8..11 the mask bytes 4..7
    // Secondary addresses that several devices answer to: they cannot be told apart.
    int32_t duplicate_count;
    Text32 duplicates[kMaxDuplicates];
    // Masks that answered with no device found below them (the first kMaxDuplicates kept): the
    // search may have missed devices there. Of those, the ones whose digit went over 0..9 only.
    int32_t empty_branch_count;
    Text32 empty_branches[kMaxDuplicates];
    int32_t empty_decimal_branches;
    // Devices that acknowledged the selection of their whole address yet sent no data.
    int32_t mute_count;
    Text32 mute[kMaxDuplicates];
    // Masks whose data request collided (two or more devices) with fewer devices found below.
    int32_t collided_count;
    Text32 collided[kMaxDuplicates];
    // An answer named a number with digits a..e while the walk tried 0..9 only: where the
    // search may be incomplete, --hex-digits may find more.
    int32_t hex_digits_seen;
    // Collisions whose branch was not walked: past a bound given by the bus size, the line
    // rather than the devices makes such answers (noise, late or chunked answers).
    int32_t branches_cut;
    // The primary scan's addresses that answered without a device it could list, in order.
    int32_t unread_count;
    UnreadAddress unread[kMaxUnreadAddresses];
};

// A telegram as received. Every valid frame fits whole; only a refused answer longer than any
// frame keeps its first kMaxFrameLength bytes.
struct ReceivedTelegram {
    int32_t length;
    uint8_t bytes[kMaxFrameLength];
};

// The telegrams are the readout's truth: the rows are their display texts, made from the kept
// bytes (readout_export.h), and the typed printers and the read-back decode the same bytes.
struct ReadoutResult {
    HeaderTexts header;
    RecordRow rows[kMaxRows];
    int32_t telegram_count;  // valid telegrams kept in telegrams
    ReceivedTelegram telegrams[kMaxTelegrams];
    ReceivedTelegram refused;  // the answer that failed the check and ended the readout; length 0 if none
};

static_assert(std::is_trivially_copyable_v<ReadoutResult>, "a zeroed block is a plain assignment");

union ResultStore {
    SearchResult search;
    ReadoutResult readout;
};

// The commands: the seven of the user interface's blocks in their order, then the
// command-line tool's own.
enum class CommandKind : int {
    connection_test,
    search,
    readout,
    set_baud_rate,
    set_primary_address,
    set_temperature_offset,
    set_sensor_type,
    primary_scan,
    readout_primary,  // by primary address
    application_reset,
    set_date_time,
    send_user_data,
};
inline constexpr int kCommandKinds = 12;

// How a command ended, filled by run_command: what every caller reads after the run. All
// zero is "nothing asked, nothing heard", as a zeroed block starts.
struct CommandOutcome {
    // The command ended on a telegram that expects one acknowledgement (a setting, the
    // connection test, a selection that drew no answer), and what answered it.
    bool acknowledgement_asked;
    AnswerKind answer;
    bool heard;  // bytes came in its last exchange, or a data telegram was read
    ReceivedTelegram last_answer;  // the bytes of its last exchange
    // The line failed under the command, which then ended: line_fault_text names it.
    LineFault line_fault;
    ReadoutOutcome readout;      // "GET_DATA", "GET_DATA_PRIMARY"
    UserDataOutcome user_data;   // how far a SND_UD of the command got
};
// "OK", "No Answer" or "Unknown" for an acknowledgement asked; "" otherwise.
const char* response_text(const CommandOutcome& outcome);
// The line failed under the command: the one rule for "the line is lost", whichever way it
// failed (gone, or never quiet), since every later command would fail the same way.
inline bool line_lost(const CommandOutcome& outcome) { return outcome.line_fault != LineFault::none; }
inline bool acknowledged_ok(const CommandOutcome& outcome) {
    return outcome.acknowledgement_asked && outcome.answer == acknowledged;
}

// Application data for a device: a CI field (0: none) and the bytes after it.
struct UserData {
    uint8_t ci;
    int32_t length;
    uint8_t data[kMaxUserDataBytes];
};

struct CommandBlock {
    SerialHandle port;
    int32_t baud_rate;
    Text32 secondary_address;
    // What run_command runs, by its kind; command is its name, for the debug channel.
    // set_command sets both, before the block is shared with another thread.
    Text32 command;
    CommandKind kind;
    // The new value of a setting command: primary address, rate in bit/s, temperature offset
    // in tenths of a degree Celsius, or sensor-type index; for "GET_DATA" the most data
    // telegrams to read (0: all); for "PRIMARY_SCAN" its address range (primary_scan.h); for
    // "APPLICATION_RESET" the sub-code (0..255, or kNoSubcode); for "SET_DATE_TIME" the four
    // type F bytes, the first in the lowest bits (user_data.h); unused by "HALLO",
    // "SLAVE_SEARCH" and "SND_UD".
    int32_t parameter;
    Text32 response;  // response_text of the outcome, for the debug channel and the messages
    CommandOutcome outcome;
    ResultStore result;
    // How the bus is driven; a zeroed block is the standard timing without repeats.
    TimingMode timing;
    int32_t extra_wait_ms;  // fast timing: 0..kExtraWaitMaxMs more for the first answer byte
    int32_t retries;        // search: a silent probe is sent again up to this many times
    int32_t hex_digits;     // search: digit levels also try a..e
    // search: repeat every silent probe from the first on, not only once answers were lost
    int32_t retries_always;
    // search: a hit under a wildcard of the number has the siblings of its last two digits
    // probed, where a merged answer of one batch could hide the others
    int32_t siblings;
    // The SND_UD commands: by_primary, the device at primary_address (0..255) without a
    // selection; otherwise the one selected by secondary_address.
    bool by_primary;
    int32_t primary_address;
    // "SND_UD": what it sends. "GET_DATA", "GET_DATA_PRIMARY": sent to the device right before
    // the first REQ_UD2, in the same selection (an application reset, say); ci 0: nothing.
    UserData user_data;
    // The search and the scan end after their current step once this is requested; nullptr:
    // nothing stops them. The token belongs to whoever starts the run.
    const StopToken* stop;
};

struct ExecutorState;

struct CommandEntry {
    CommandKind kind;
    const char* name;                              // as the block's command field names it
    void (*body)(CommandBlock&, ExecutorState&);
    bool response_step;  // false: the readout reports through its result alone
    bool addressed;      // takes the selected device's secondary address
    bool follow_up;      // a readout follows once it is acknowledged
    bool publishes;      // its result is a SearchResult, published while it runs
};
// The table of the commands, indexed by kind.
const CommandEntry& command_entry(CommandKind kind);
// The command named exactly so, or nullptr.
const CommandEntry* find_command(const char* name);
// Gives the block its command: the kind and the name that goes with it.
void set_command(CommandBlock& block, CommandKind kind);

// Runs the block's kind to its end on the executor state given (one command at a time on a
// state); fills outcome, response and result.
void run_command(CommandBlock& block, ExecutorState& state);
// The same on a state of its own, for callers that need nothing from the state afterwards.
void run_command(CommandBlock& block);
// True for the commands whose result is a SearchResult, published while they run: the
// secondary search and the primary-address scan. By the block's kind, no name compared.
bool publishes_search(const CommandBlock& block);

// Taken by the search for every publication of a step and by every reader of it.
std::mutex& search_publication_lock();
