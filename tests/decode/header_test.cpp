/*
 * Checks the texts made from the fixed header of a telegram: secondary and primary address, access
 * number and status. The table-driven tests put chosen header bytes into a frame without records
 * and decode it with decode_all. The others call the header functions directly, with altered, cut
 * or very short frames, to show which bytes the texts depend on.
 */
#include <gtest/gtest.h>

#include "decode_fixture.h"

namespace {

struct StatusCase {
    uint8_t status;
    const char* text;
};

class StatusText : public ::testing::TestWithParam<StatusCase> {};

// The status texts are joined in a fixed order and each ends in two blanks, the last one too, so
// the expected strings keep their trailing blanks.
TEST_P(StatusText, FragmentsInOrderWithTwoBlanks) {
    char header[64];
    // The status is the tenth header byte, right after the access number; the other bytes stay at
    // the default.
    std::snprintf(header, sizeof header, "78 56 34 12 3A 63 01 07 00 %02X 00 00", GetParam().status);
    DecodedTelegram t = decode_all(rsp_ud_frame("", header));
    EXPECT_TRUE(same_text(GetParam().text, t.header.status.c_str()));
}

// The low two bits choose one text, and the value 3 gives none. Bits 2, 3 and 4 each add a text of
// their own: 0x06 is 2 plus bit 2, "any application error" and "power low". Bits 5 to 7 add
// nothing, so 0xE0 still reads "no error".
INSTANTIATE_TEST_SUITE_P(Status, StatusText,
                         ::testing::Values(StatusCase{0x00, "no error  "}, StatusCase{0x01, "application busy  "},
                                           StatusCase{0x06, "any application error  power low  "},
                                           StatusCase{0x03, ""},
                                           StatusCase{0x1F, "power low  permanent error  temporary error  "},
                                           StatusCase{0x08, "no error  permanent error  "},
                                           StatusCase{0xE0, "no error  "}));

struct AddressCase {
    const char* header;
    const char* secondary;
    const char* primary;
    const char* access;
};

class SecondaryAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SecondaryAddress, Texts) {
    const AddressCase& c = GetParam();
    DecodedTelegram t = decode_all(rsp_ud_frame("", c.header));
    EXPECT_TRUE(same_text(c.secondary, t.header.secondary_address.c_str()));
    EXPECT_TRUE(same_text(c.access, t.header.access_number.c_str()));
    // The primary address comes from the frame's address field, which rsp_ud_frame sets to 5, and
    // not from the header bytes of the case.
    EXPECT_TRUE(same_text("5", t.header.primary_address.c_str()));
}

// Identification digits are read from the last byte back, while version and medium are printed in
// decimal: FF 0C gives 255-12.
INSTANTIATE_TEST_SUITE_P(
    Header, SecondaryAddress,
    ::testing::Values(AddressCase{"78 56 34 12 3A 63 01 07 00 00 00 00", "12345678-XYZ-1-7", "5", "0"},
                      // a non-BCD digit reads as a lowercase letter
                      AddressCase{"0A 00 00 00 3A 63 01 07 2A 00 00 00", "0000000a-XYZ-1-7", "5", "42"},
                      AddressCase{"78 56 34 12 00 00 01 07 FF 00 00 00", "12345678-@@@-1-7", "5", "255"},
                      // bit 15 of the code shifts the first character 32 places up
                      AddressCase{"78 56 34 12 FF FF 01 07 00 00 00 00", "12345678-\x7F__-1-7", "5", "0"},
                      AddressCase{"78 56 34 12 3A 63 FF 0C 00 00 00 00", "12345678-XYZ-255-12", "5", "0"}));

TEST(Header, ManufacturerLetters) {
    // Three letters and the terminating null.
    char out[4];
    // 0x633A holds the 5-bit groups 24, 25 and 26; adding 64 gives 88, 89 and 90, "XYZ". A zero
    // group therefore reads as '@'.
    manufacturer_letters(0x633A, out);
    EXPECT_STREQ("XYZ", out);
    manufacturer_letters(0x0000, out);
    EXPECT_STREQ("@@@", out);
    manufacturer_letters(0xFFFF, out);
    EXPECT_STREQ("\x7F__", out);
}

TEST(Header, PrimaryAddressAndFormatSecondaryAddress) {
    Bytes frame = rsp_ud_frame("0C1378563412");
    // Position 5 is the address field, after 68 L L 68 and the control byte. The checksum is not
    // recomputed, and the expected texts do not depend on it.
    frame[5] = 253;
    ExactTelegram t(frame);
    Text32 secondary, primary;
    format_secondary_address(t.data(), t.length(), secondary, primary);
    EXPECT_EQ(secondary, "12345678-XYZ-1-7");
    EXPECT_EQ(primary, "253");
}

TEST(Header, LengthOfAFullFrameMakesNoDifference) {
    Bytes frame = rsp_ud_frame("0C1378563412 2F2F2F2F");
    HeaderTexts reference;
    decode_header(frame.data(), static_cast<int>(frame.size()), reference);
    // The length byte keeps its old value; only the buffer grows, padded with filler.
    frame.resize(255, 0x2F);
    // 19 is the shortest cut that contains all header bytes, at positions 7 to 18.
    for (int length = 19; length <= 255; ++length) {
        ExactTelegram t(Bytes(frame.begin(), frame.begin() + length));
        HeaderTexts h;
        decode_header(t.data(), t.length(), h);
        ASSERT_EQ(h.secondary_address, reference.secondary_address) << "length " << length;
        ASSERT_EQ(h.status, reference.status) << "length " << length;
        ASSERT_EQ(h.access_number, reference.access_number) << "length " << length;
    }
}

// A frame with L from 3 to 14 passes the link check but holds no whole header: the fields it
// lacks read as 0, never as the checksum or the stop byte, and nothing is read past it.
TEST(Header, ShortFramesReadMissingFieldsAsZero) {
    struct Case {
        const char* frame;
        const char* secondary;
        const char* access;
        const char* status;
    };
    // The frames end before the header, after the identification, after the access number and
    // after the status. In the third, position 16 holds the checksum 29; read as a status it would
    // give "application busy" and "permanent error" instead of "no error".
    const Case cases[] = {
        {"68 03 03 68 08 05 72 7F 16", "00000000-@@@-0-0", "0", "no error  "},
        {"68 07 07 68 08 05 72 78 56 34 12 19 16", "12345678-@@@-0-0", "0", "no error  "},
        {"68 0C 0C 68 08 05 72 78 56 34 12 3A 63 01 07 2A 29 16", "12345678-XYZ-1-7", "42", "no error  "},
        {"68 0D 0D 68 08 05 72 78 56 34 12 3A 63 01 07 2A 06 2F 16", "12345678-XYZ-1-7", "42",
         "any application error  power low  "},
    };
    for (const Case& c : cases) {
        // The buffer ends at the stop byte, so AddressSanitizer can catch a read past it.
        ExactTelegram t(hex(c.frame));
        HeaderTexts h;
        decode_header(t.data(), t.length(), h);
        EXPECT_TRUE(same_text(c.secondary, h.secondary_address.c_str())) << c.frame;
        EXPECT_TRUE(same_text("5", h.primary_address.c_str())) << c.frame;
        EXPECT_TRUE(same_text(c.access, h.access_number.c_str())) << c.frame;
        EXPECT_TRUE(same_text(c.status, h.status.c_str())) << c.frame;
    }
}

}  // namespace
