#pragma once
// The commands that send application data to a meter (EN 13757-3): "APPLICATION_RESET" (CI
// 0x50 with an optional sub-code), "SET_DATE_TIME" (CI 0x51 with a type F date and time) and
// "SND_UD" (a CI and records given by the user, checked before anything is sent). Each selects
// the device by its secondary address first, or sends to block.primary_address when
// block.by_primary.
#include <cstdint>

#include "mbus/link/frame.h"
#include "mbus/link/telegrams.h"
#include "mbus/decode/decode.h"

struct CommandBlock;
struct UserData;

// How far the last of these commands got, for the front ends' report.
enum class UserDataStep : uint8_t { nothing_sent, not_selected, sent };
struct UserDataOutcome {
    UserDataStep step = UserDataStep::nothing_sent;
    AnswerKind answer = no_answer;  // to the selection when not_selected, else to the SND_UD
};

// What a CI a master sends to a meter's application carries, and whether "SND_UD" sends it.
enum class CiData : uint8_t {
    subcode,  // none or one sub-code byte
    records,  // data records, checked with the decoder
    refused,  // another command does it properly
};
struct ApplicationCi {
    uint8_t first;
    uint8_t last;
    const char* name;
    CiData data;
    const char* instead;  // refused: what to use instead
};
// The row of a master-to-slave application CI; nullptr for any other CI.
const ApplicationCi* find_application_ci(uint8_t ci);
// "50, 51, 55": the CIs "SND_UD" sends, for messages.
const char* sendable_cis();

// Whether "SND_UD" may send the data with this CI: the CI is one it sends, the data is what
// that CI carries (records split whole by the decoder), the frame fits a long frame. false
// with the reason, naming the byte, when not.
bool check_user_data(uint8_t ci, const uint8_t* data, int length, Text255& reason);

// "SET_DATE_TIME"'s parameter for a date and time: its four type F bytes, the first lowest.
int32_t date_time_parameter(const MeterDateTime& time);

// The frame a command sends after the selection, built into link as the command builds it:
// what --dry-run shows. Only for the three commands of this file.
void build_user_data_frame(LinkContext& link, const CommandBlock& block);
// The command that sends and verifies what checked records of a data send change: "set-address"
// for a primary address record (VIF 7A), "set-baud" for a rate record (VIF FD, VIFE 1C);
// nullptr when they change neither.
const char* verifying_command_for(const uint8_t* data, int length);
// The address the SND_UD goes to: 253 after the selection, else the primary address.
int user_data_address(const CommandBlock& block);
// The readouts' SND_UD before their first REQ_UD2, to the address they read.
void send_before_readout(const UserData& data, LinkContext& link, int address, UserDataOutcome& outcome);
