// The fixed data header of an RSP_UD telegram: secondary and primary address, access number,
// status.
#include "mbus/decode/decode_internal.h"

namespace {

// Where the access number sits: after the long header's address (0x72), or at once (0x7A).
constexpr int kLongHeaderAccessPosition = 15;
// The first byte after the CI field at 6. The short header starts here, and so do the records when
// there is no header at all.
constexpr int kShortHeaderPosition = 7;

// What each CI field a slave may answer with is, and which data header its records follow.
// Codes no row covers are named by none.
struct CiRow {
    CodeRange range;
    DataHeader header;
    const char* name;
};
// Rows must stay in rising code order, because find_row searches by halving.
constexpr CiRow kCiFields[] = {
    {{0x70, 0x70}, DataHeader::not_data, "an application error"},
    {{0x71, 0x71}, DataHeader::not_data, "an alarm report"},
    {{0x72, 0x72}, DataHeader::long_header, "variable data with the long header"},
    {{0x73, 0x73}, DataHeader::not_data,
     "fixed data (the older M-Bus documents) or a compact frame (EN 13757-3:2013), neither decoded"},
    {{0x74, 0x75}, DataHeader::not_data, "an alarm with a short or long header"},
    {{0x76, 0x76}, DataHeader::not_data,
     "variable data with the most significant byte first (mode 2 of the older M-Bus documents), which "
     "EN 13757-3 no longer defines and which is not decoded"},
    {{0x77, 0x77}, DataHeader::not_data,
     "fixed data with the most significant byte first (mode 2 of the older M-Bus documents), which "
     "EN 13757-3 no longer defines and which is not decoded"},
    {{0x78, 0x78}, DataHeader::none, "variable data without a header"},
    {{0x79, 0x79}, DataHeader::not_data, "a compact frame without a header, which is not decoded"},
    {{0x7A, 0x7A}, DataHeader::short_header, "variable data with the short header"},
    {{0x7B, 0x7B}, DataHeader::not_data, "a compact frame with the short header, which is not decoded"},
    {{0x7C, 0x7D}, DataHeader::not_data, "a COSEM (DLMS) answer, which is not decoded"},
};
// A row added out of order or overlapping another stops the build here instead of making lookups
// miss.
static_assert(ranges_ordered(std::span<const CiRow>(kCiFields)));

// The header lies before the checksum and the stop byte: in a frame too short to hold it, the
// missing fields read as 0 rather than as those two bytes.
TelegramView header_view(const uint8_t* telegram, int length) {
    // Cuts the last two bytes off the view. With length 20 the checksum is at 18 and the stop byte
    // at 19; the view ends at 18, so t[18], the high byte of the signature, reads 0. Lengths of 2
    // or less, negative ones included, give an empty view.
    return TelegramView{telegram, clamp_length(length) > 2 ? clamp_length(length) - 2 : 0};
}

// The status byte's bits, in bit order, as the header text shows them (every fragment ends
// in two blanks; nullptr: not shown) and as the typed header names them (nullptr: no name).
struct StatusBit {
    // A row applies when (status AND mask) == value. The two lowest bits form one number, so
    // exactly one of its four rows applies to a given status; the other rows each test a single
    // bit.
    uint8_t mask;
    uint8_t value;
    const char* text;
    const char* name;
};
constexpr StatusBit kStatusBits[] = {
    {0x03, 0x00, "no error  ", nullptr},
    {0x03, 0x01, "application busy  ", "application_busy"},
    {0x03, 0x02, "any application error  ", "application_error"},
    {0x03, 0x03, nullptr, "abnormal_condition"},
    {0x04, 0x04, "power low  ", "power_low"},
    {0x08, 0x08, "permanent error  ", "permanent_error"},
    {0x10, 0x10, "temporary error  ", "temporary_error"},
    {0x20, 0x20, nullptr, "manufacturer_bit_5"},
    {0x40, 0x40, nullptr, "manufacturer_bit_6"},
    {0x80, 0x80, nullptr, "manufacturer_bit_7"},
};

}  // namespace

// Unpacks three letters of five bits each, where 1 stands for A. 0x0443 splits into 1, 2 and 3 and
// gives "ABC"; code 0 gives "@@@". out needs room for the closing NUL.
void manufacturer_letters(uint16_t code, char out[4]) {
    out[0] = static_cast<char>(64 + (code >> 10));  // all six bits count: 0xFFFF gives 127
    out[1] = static_cast<char>(64 + ((code >> 5) & 31));
    out[2] = static_cast<char>(64 + (code & 31));
    out[3] = '\0';
}

// Builds "id-manufacturer-version-medium". The identification is sent lowest byte first, so it is
// read from 10 down to 7: bytes 78 56 34 12, then 43 04, 01 and 07 give "12345678-ABC-1-7". The CI
// field is not looked at here, so a caller must know whether the long header is present before it
// uses the secondary text.
void format_secondary_address(const uint8_t* telegram, int length, Text32& secondary, Text32& primary) {
    const TelegramView t = header_view(telegram, length);
    TextWriter<32> w(secondary);
    for (int position = 10; position >= 7; --position) w.put_hex2(t[position]);
    w.put('-');
    char letters[4];
    manufacturer_letters(static_cast<uint16_t>(t[11] | t[12] << 8), letters);
    w.put(letters);
    w.put('-');
    w.put_unsigned(t[13]);
    w.put('-');
    w.put_unsigned(t[14]);
    TextWriter<32> p(primary);
    p.put_unsigned(t[5]);
}

void decode_header(const uint8_t* telegram, int length, HeaderTexts& header) {
    const TelegramView t = header_view(telegram, length);
    const DataHeader kind = data_header_of(t[6]);
    format_secondary_address(telegram, length, header.secondary_address, header.primary_address);
    // These two layouts carry no address, so the text just built came from other bytes and is
    // dropped. The primary address stays, as it sits at 5 before the CI field.
    if (kind == DataHeader::none || kind == DataHeader::short_header) header.secondary_address.clear();
    if (kind == DataHeader::none) {
        // No header: no access number and no status were sent.
        header.access_number.clear();
        header.status.clear();
        return;
    }
    // The status byte directly follows the access number in both headers, so one position serves
    // for both.
    const int at = kind == DataHeader::short_header ? kShortHeaderPosition : kLongHeaderAccessPosition;
    TextWriter<32> access(header.access_number);
    access.put_unsigned(t[at]);
    TextWriter<255> status(header.status);
    const uint8_t s = t[at + 1];
    // Fragments are appended in table order. Status 0x04 gives "no error  power low  ", since its
    // two lowest bits are 0; status 0x03 matches only a row without text and leaves the status
    // empty.
    for (const StatusBit& bit : kStatusBits) {
        if ((s & bit.mask) == bit.value && bit.text) status.put(bit.text);
    }
}

namespace {

// Device types of EN 13757-3; codes no row covers are reserved.
constexpr NameRow kMediumNames[] = {
    {{0x00, 0x00}, "Other"},
    {{0x01, 0x01}, "Oil"},
    {{0x02, 0x02}, "Electricity"},
    {{0x03, 0x03}, "Gas"},
    {{0x04, 0x04}, "Heat (outlet)"},
    {{0x05, 0x05}, "Steam"},
    {{0x06, 0x06}, "Warm water (30-90 \xB0" "C)"},
    {{0x07, 0x07}, "Water"},
    {{0x08, 0x08}, "Heat cost allocator"},
    {{0x09, 0x09}, "Compressed air"},
    {{0x0A, 0x0A}, "Cooling load meter (outlet)"},
    {{0x0B, 0x0B}, "Cooling load meter (inlet)"},
    {{0x0C, 0x0C}, "Heat (inlet)"},
    {{0x0D, 0x0D}, "Heat / cooling load meter"},
    {{0x0E, 0x0E}, "Bus / system component"},
    {{0x0F, 0x0F}, "Unknown medium"},
    {{0x15, 0x15}, "Hot water (90 \xB0" "C and above)"},
    {{0x16, 0x16}, "Cold water"},
    {{0x17, 0x17}, "Dual register (hot/cold) water meter"},
    {{0x18, 0x18}, "Pressure"},
    {{0x19, 0x19}, "A/D converter"},
    {{0x1A, 0x1A}, "Smoke detector"},
    {{0x1B, 0x1B}, "Room sensor"},
    {{0x1C, 0x1C}, "Gas detector"},
    {{0x20, 0x20}, "Breaker (electricity)"},
    {{0x21, 0x21}, "Valve (gas or water)"},
    {{0x25, 0x25}, "Customer unit (display device)"},
    {{0x28, 0x28}, "Waste water"},
    {{0x29, 0x29}, "Garbage"},
    {{0x2A, 0x2A}, "Carbon dioxide"},
    {{0x31, 0x31}, "Communication controller"},
    {{0x32, 0x32}, "Unidirectional repeater"},
    {{0x33, 0x33}, "Bidirectional repeater"},
    {{0x36, 0x36}, "Radio converter (system side)"},
    {{0x37, 0x37}, "Radio converter (meter side)"},
};

// Application errors sent with CI 0x70; codes no row covers are reserved.
constexpr NameRow kApplicationErrors[] = {
    {{0, 0}, "unspecified error"},
    {{1, 1}, "unimplemented CI-field"},
    {{2, 2}, "buffer too long, truncated"},
    {{3, 3}, "too many records"},
    {{4, 4}, "premature end of record"},
    {{5, 5}, "more than 10 DIFEs"},
    {{6, 6}, "more than 10 VIFEs"},
    {{8, 8}, "application too busy for handling readout request"},
    {{9, 9}, "too many readouts"},
};

// name_of relies on the same order. Gaps are allowed: application error 7 falls between two rows
// and reads "reserved".
static_assert(ranges_ordered(std::span<const NameRow>(kMediumNames)) &&
              ranges_ordered(std::span<const NameRow>(kApplicationErrors)));

const char* name_of(std::span<const NameRow> rows, unsigned code) {
    const NameRow* row = find_row(rows, code);
    return row ? row->name : "reserved";
}

// Bits of the C field in an answer: 0x08 has neither set, 0x28 has ACD, 0x18 has DFC.
constexpr uint8_t kControlAcd = 0x20;
constexpr uint8_t kControlDfc = 0x10;
constexpr uint8_t kCiApplicationError = 0x70;

}  // namespace

// Names beyond capacity are dropped and not counted, so the result is the number of entries
// written. They point to string constants and need no freeing. Status 0x27 gives
// abnormal_condition, power_low and manufacturer_bit_5; status 0 gives none, because the "no
// error" row has no name.
int status_flag_names(uint8_t status, const char* names[], int capacity) {
    int count = 0;
    for (const StatusBit& bit : kStatusBits) {
        if ((status & bit.mask) == bit.value && bit.name && count < capacity) names[count++] = bit.name;
    }
    return count;
}

// A negative code turns into a very large unsigned one, which no row covers, and so reads
// "reserved".
const char* application_error_text(int code) {
    return name_of(kApplicationErrors, static_cast<unsigned>(code));
}

DataHeader data_header_of(uint8_t ci) {
    // This shortcut has to agree with the 0x72 row of kCiFields, which ci_field_name still looks
    // up.
    if (ci == 0x72) return DataHeader::long_header;  // nearly every answer: no search for it
    const CiRow* row = find_row(std::span<const CiRow>(kCiFields), ci);
    return row ? row->header : DataHeader::not_data;
}

const char* ci_field_name(uint8_t ci) {
    const CiRow* row = find_row(std::span<const CiRow>(kCiFields), ci);
    return row ? row->name : "";
}

int records_position(uint8_t ci) {
    switch (data_header_of(ci)) {
        case DataHeader::long_header: return kFirstRecordPosition;
        // Access number, status and the two signature bytes make 4, so the records begin at 11.
        case DataHeader::short_header: return kShortHeaderPosition + 4;
        case DataHeader::none: return kShortHeaderPosition;
        case DataHeader::not_data: break;
    }
    // 0 cannot be mistaken for a position, since records begin at 7 at the earliest.
    return 0;
}

// Fills the header in stages and returns as soon as the CI field rules out the rest. Everything is
// reset first, so fields that a layout does not carry read as zero or false; the flags tell
// whether a zero was sent or is merely absent.
void decode_typed_header(const uint8_t* telegram, int length, TypedHeader& header) {
    const TelegramView t = header_view(telegram, length);
    header = TypedHeader{};
    header.c_field = t[4];
    header.primary_address = t[5];
    header.ci_field = t[6];
    header.acd = (header.c_field & kControlAcd) != 0;
    header.dfc = (header.c_field & kControlDfc) != 0;
    // Set before the first return, so that neither text pointer is null whatever the CI field is.
    header.medium_name = "";
    header.error_text = "";
    // An application error carries a code where a data header would begin, so none of the header
    // fields below are read. A missing code counts as 0, "unspecified error".
    if (header.ci_field == kCiApplicationError) {
        header.application_error = true;
        header.error_code = t.length > 7 ? t[7] : 0;  // a frame without the byte sends none
        header.error_text = application_error_text(header.error_code);
        return;
    }
    const DataHeader kind = data_header_of(header.ci_field);
    header.variable_data = kind == DataHeader::long_header || kind == DataHeader::short_header || kind == DataHeader::none;
    if (kind == DataHeader::short_header) {
        header.short_header = true;
        header.access_number = t[kShortHeaderPosition];
        header.status = t[kShortHeaderPosition + 1];
        // Sent low byte first: 34 12 gives 0x1234.
        header.signature = static_cast<uint16_t>(t[kShortHeaderPosition + 2] | t[kShortHeaderPosition + 3] << 8);
    }
    // Short-header, headerless and non-data answers end here, with id and manufacturer empty and
    // medium_name "".
    if (kind != DataHeader::long_header) return;
    header.long_header = true;
    Text32 secondary, primary;
    format_secondary_address(telegram, length, secondary, primary);
    // The secondary text begins with exactly eight digits, two for each of four bytes. The ninth
    // char of id is still NUL from the reset above and ends the string.
    std::memcpy(header.id, secondary.buf, 8);
    manufacturer_letters(static_cast<uint16_t>(t[11] | t[12] << 8), header.manufacturer);
    header.version = t[13];
    header.medium = t[14];
    header.medium_name = medium_name_of(header.medium);
    header.access_number = t[15];
    header.status = t[16];
    header.signature = static_cast<uint16_t>(t[17] | t[18] << 8);
}

const char* medium_name_of(unsigned code) { return name_of(kMediumNames, code); }
