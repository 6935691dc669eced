// Application reset, date and time, and the checked SND_UD of given records.
#include "mbus/commands/user_data.h"

#include <cstring>

#include "mbus/commands/executor_state.h"
#include "mbus/decode/decode.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

namespace {

// The CI fields a master sends to a meter's application (EN 13757-3), mode 1 and mode 2.
constexpr ApplicationCi kApplicationCis[] = {
    {0x50, 0x50, "application reset", CiData::subcode, nullptr},
    {0x51, 0x51, "data send", CiData::records, nullptr},
    {0x52, 0x52, "selection", CiData::refused, "the selection is the command's own first step"},
    {0x55, 0x55, "data send, most significant byte first", CiData::records, nullptr},
    {0x56, 0x56, "selection, most significant byte first", CiData::refused,
     "the selection is the command's own first step"},
    {0xB8, 0xBF, "baud rate switch", CiData::refused,
     "the line must follow the device to its new rate, as the baud-rate setting does"},
};

// Where the records of a data send lie when read as a telegram: after a fixed data header.
constexpr int kRecordsAt = kFirstRecordPosition;
constexpr int kMaxDifes = 10;

// The bytes of the record that starts data, split by the decoder; 0 with the fault when it
// does not lie whole inside the data. Filler (2F), the global readout request (7F) and the
// reserved special functions stand alone, as a meter reads them, with no VIF after them;
// manufacturer data (0F, 1F) takes the rest, none or any bytes, with no VIF either.
int record_bytes(const uint8_t* data, int length, const char*& fault) {
    const uint8_t dif = data[0];
    if ((dif & 0x0F) == 0x0F) return (dif & 0x7F) >= 0x20 ? 1 : length;
    uint8_t telegram[kRecordsAt + kMaxUserDataBytes + 2] = {};
    telegram[6] = 0x72;  // read as variable data after the long header
    std::memcpy(telegram + kRecordsAt, data, static_cast<std::size_t>(length));
    const int end = kRecordsAt + length;
    RecordSpan spans[1];
    int count = 0;
    split_records(telegram, end + 2, spans, 1, count);
    const RecordSpan& span = spans[0];
    const int dif_end = span.dif_position + span.dif_length;
    if (dif_end > end || (telegram[dif_end - 1] & 0x80) != 0) {
        fault = span.dif_length > kMaxDifes ? "more than ten DIFEs" : "its DIF block runs past the end";
    } else if (span.vif_position >= end) {
        fault = "no VIF follows";
    } else if (span.vif_position + span.vif_length > end ||
               (telegram[span.vif_position + span.vif_length - 1] & 0x80) != 0) {
        fault = "its VIF block runs past the end";
    } else if (span.data_position + span.data_length > end) {
        fault = "its data field runs past the end";
    } else {
        return span.data_position + span.data_length - kRecordsAt;
    }
    return 0;
}

// Why the records cannot be split whole; empty when they can. Byte numbers count from 1.
void check_records(const uint8_t* data, int length, Text255& reason) {
    for (int at = 0; at < length;) {
        const char* fault = nullptr;
        const int bytes = record_bytes(data + at, length - at, fault);
        if (bytes == 0) {
            reason.format("record at data byte %d (DIF %02X): %s of the records", at + 1, data[at], fault);
            return;
        }
        at += bytes;
    }
}

}  // namespace

const ApplicationCi* find_application_ci(uint8_t ci) {
    for (const ApplicationCi& row : kApplicationCis) {
        if (ci >= row.first && ci <= row.last) return &row;
    }
    return nullptr;
}

const char* sendable_cis() { return "50 (application reset), 51 and 55 (data send)"; }

bool check_user_data(uint8_t ci, const uint8_t* data, int length, Text255& reason) {
    reason.set("");
    const ApplicationCi* row = find_application_ci(ci);
    if (!row) {
        reason.format("CI %02X is not a master-to-slave application CI; SND_UD sends %s", ci, sendable_cis());
    } else if (row->data == CiData::refused) {
        reason.format("CI %02X (%s) is not sent this way: %s", ci, row->name, row->instead);
    } else if (length > kMaxUserDataBytes) {
        reason.format("%d data bytes make a frame of %d bytes, over the %d of a long frame: data byte %d is the "
                      "first too many",
                      length, length + 9, kMaxFrameLength, kMaxUserDataBytes + 1);
    } else if (row->data == CiData::subcode && length > 1) {
        reason.format("an application reset carries at most one sub-code byte: data byte 2 (%02X) is one too many",
                      data[1]);
    } else if (row->data == CiData::records) {
        check_records(data, length, reason);
    }
    return reason.empty();
}

int32_t date_time_parameter(const MeterDateTime& time) {
    uint8_t bytes[kDateTimeBytes];
    encode_date_time(time, bytes);
    uint32_t packed = 0;
    for (int i = kDateTimeBytes - 1; i >= 0; --i) packed = (packed << 8) | bytes[i];
    return static_cast<int32_t>(packed);
}

int user_data_address(const CommandBlock& block) {
    return block.by_primary ? block.primary_address & 0xFF : kAddressSelected;
}

void build_user_data_frame(LinkContext& link, const CommandBlock& block) {
    const int address = user_data_address(block);
    const CommandKind kind = block.kind;
    if (kind == CommandKind::application_reset) {
        build_application_reset(link, address, block.parameter);
    } else if (kind == CommandKind::set_date_time) {
        uint8_t type_f[kDateTimeBytes];
        for (int i = 0; i < kDateTimeBytes; ++i) type_f[i] = static_cast<uint8_t>(static_cast<uint32_t>(block.parameter) >> (8 * i));
        uint8_t record[kDateTimeRecordBytes];
        date_time_record(type_f, record);
        build_snd_ud(link, address, kCiDataSend, record, kDateTimeRecordBytes);
    } else {
        build_snd_ud(link, address, block.user_data.ci, block.user_data.data, block.user_data.length);
    }
}

const char* verifying_command_for(const uint8_t* data, int length) {
    const char* fault = nullptr;
    for (int at = 0, size = 0; at < length; at += size) {
        size = record_bytes(data + at, length - at, fault);
        if (size <= 0) return nullptr;
        if ((data[at] & 0x0F) == 0x0F) continue;  // no VIF
        int vif = at + 1;
        while (vif < at + size && (data[vif - 1] & 0x80) != 0) ++vif;
        if (vif >= at + size) continue;
        if ((data[vif] & 0x7F) == 0x7A) return "set-address";
        if (data[vif] == 0xFD && vif + 1 < at + size && (data[vif + 1] & 0x7F) == 0x1C) return "set-baud";
    }
    return nullptr;
}

void send_before_readout(const UserData& data, LinkContext& link, int address, UserDataOutcome& outcome) {
    outcome = {};
    if (data.ci == 0) return;
    build_snd_ud(link, address, data.ci, data.data, data.length);
    transact(link);
    outcome = {UserDataStep::sent, classify_answer(link)};
}

namespace {

const char* answer_name(AnswerKind answer) {
    switch (answer) {
        case acknowledged: return "acknowledged";
        case no_answer: return "no answer";
        case other_answer: break;
    }
    return "another answer";
}

// Selects the device unless it is reached by primary address; sends the command's frame only
// to a device that acknowledged its selection. The response step judges the last exchange.
void select_and_send(CommandBlock& block, ExecutorState& state) {
    LinkContext& link = state.link;
    const char* command = block.command.c_str();
    Text32 device;
    if (block.by_primary) {
        device.format("primary address %d", block.primary_address & 0xFF);
    } else {
        device.set(block.secondary_address.c_str());
        build_select_secondary(link, device.c_str(), nullptr);
        transact(link);
        if (classify_answer(link) != acknowledged) {
            state.user_data = {UserDataStep::not_selected, classify_answer(link)};
            debug_format("%s: slave %s unavailable, nothing sent", command, device.c_str());
            return;
        }
    }
    build_user_data_frame(link, block);
    transact(link);
    state.user_data = {UserDataStep::sent, link.answer_mode == send_only ? acknowledged : classify_answer(link)};
    debug_format("%s: CI %02X with %d data bytes to %s: %s", command, link.tx[6], link.tx[1] - 3, device.c_str(),
                 link.answer_mode == send_only ? "sent, no answer expected" : answer_name(classify_answer(link)));
}

}  // namespace

void run_application_reset(CommandBlock& block, ExecutorState& state) { select_and_send(block, state); }
void run_set_date_time(CommandBlock& block, ExecutorState& state) { select_and_send(block, state); }

// The data is checked again here, so that no front end can send what the check refuses.
void run_send_user_data(CommandBlock& block, ExecutorState& state) {
    Text255 reason;
    state.user_data = {};
    const UserData& data = block.user_data;
    if (data.length < 0 || !check_user_data(data.ci, data.data, data.length, reason)) {
        debug_format("SND_UD: nothing sent: %s", reason.c_str());
        return;
    }
    select_and_send(block, state);
}
