// Makers' files: what a good file gives, every refusal naming its line and field, the loader's
// bounds, and a maker's record decoded from a telegram.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "decode_fixture.h"
#include "mbus/decode/makers.h"

namespace {

constexpr const char* kGood =
    "# a comment line, then blank lines\n"
    "\n"
    "tarvostudio-makers 1\n"
    "maker XYZ version=1 medium=7  # the default header's maker\n"
    "record FF0B quantity=\"Frequency\" unit=Hz scale=-2 name=\"Mains frequency\"\n"
    "record 93FF??  quantity=\"Volume, maker's register\" unit=\"m3\" scale=-3 name=\"Volume (maker)\"\r\n"
    "maker ABC\n"
    "record 7F quantity=Count unit=\"\" scale=0 name=Count\n";

TEST(MakerFiles, AGoodFileGivesEveryRecordWithWhereItStands) {
    MakerTables tables;
    std::string error;
    ASSERT_TRUE(parse_maker_file(kGood, "good.makers", tables, error)) << error;
    ASSERT_EQ(tables.records.size(), 3u);
    const MakerRecord& first = tables.records[0];
    EXPECT_STREQ(first.manufacturer, "XYZ");
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(first.medium, 7);
    EXPECT_EQ(first.pattern_length, 2);
    EXPECT_EQ(first.scale, -2);
    EXPECT_EQ(first.quantity, "Frequency");
    EXPECT_EQ(first.name, "Mains frequency");
    EXPECT_STREQ(first.file, "good.makers");
    EXPECT_EQ(first.line, 5);
    EXPECT_EQ(tables.records[1].quantity, "Volume, maker's register");
    EXPECT_EQ(tables.records[1].wildcard[2], 1);
    EXPECT_EQ(tables.records[2].version, -1);
    EXPECT_EQ(tables.records[2].medium, -1);

    const uint8_t block[] = {0x93, 0xFF, 0x42};
    EXPECT_EQ(find_maker_record(tables, "XYZ", 1, 7, block, 3), &tables.records[1]);
    EXPECT_EQ(find_maker_record(tables, "XYZ", 2, 7, block, 3), nullptr) << "another version";
    EXPECT_EQ(find_maker_record(tables, "XYZ", 1, 7, block, 2), nullptr) << "a shorter block";
    const uint8_t count[] = {0x7F};
    EXPECT_EQ(find_maker_record(tables, "ABC", 200, 3, count, 1), &tables.records[2]) << "any version and medium";
}

TEST(MakerFiles, ABadLineRefusesTheWholeFileNamingLineAndField) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::string head = "tarvostudio-makers 1\nmaker XYZ\n";
    const std::string record = "record FF0B quantity=Q unit=Hz scale=0 name=N";
    for (const Case& c : {
             Case{"maker XYZ\n", "line 1: format: the first line must be \"tarvostudio-makers 1\""},
             Case{"tarvostudio-makers 2\n", "line 1: format: the first line must be \"tarvostudio-makers 1\""},
             Case{"", "line 1: format: the first line must be \"tarvostudio-makers 1\""},
             Case{"tarvostudio-makers 1\nrecord FF0B quantity=Q unit=Hz scale=0 name=N\n",
                  "line 2: record: no maker line before it"},
             Case{"tarvostudio-makers 1\nmaker xyz\n", "line 2: maker: three capital letters, as the header's "
                                                       "manufacturer code reads"},
             Case{"tarvostudio-makers 1\nmaker XYZ version=256\n", "line 2: version: a whole number from 0 to 255"},
             Case{"tarvostudio-makers 1\nmaker XYZ model=3\n", "line 2: model: not a field of a maker line"},
             Case{"tarvostudio-makers 1\nmeter XYZ\n", "line 2: meter: a line starts with maker or record"},
             Case{"record 0B quantity=Q unit=Hz scale=0 name=N\n",
                  "line 3: vif: not a maker's block: it needs VIF 7F, or VIF or VIFE FF before its last byte"},
             Case{"record 93FF quantity=Q unit=Hz scale=0 name=N\n",
                  "line 3: vif: its last byte must end the block (bit 7 clear)"},
             Case{"record FF0B0C quantity=Q unit=Hz scale=0 name=N\n",
                  "line 3: vif: every byte but the last must announce another (bit 7 set)"},
             Case{"record FF0G quantity=Q unit=Hz scale=0 name=N\n",
                  "line 3: vif: \"0G\" is neither a hex byte nor ??"},
             Case{"record FFFFFFFFFFFFFFFFFFFFFFFF0B quantity=Q unit=Hz scale=0 name=N\n",
                  "line 3: vif: the VIF block must be 1 to 12 bytes in hex"},
             Case{"record quantity=Q unit=Hz scale=0 name=N\n", "line 3: vif: the record's VIF block in hex comes first"},
             Case{"record FF0B quantity=Q unit=Hz scale=13 name=N\n", "line 3: scale: a whole number from -12 to 12"},
             Case{"record FF0B quantity=Q unit=Hz scale=1.5 name=N\n", "line 3: scale: a whole number from -12 to 12"},
             Case{"record FF0B quantity=Q unit=Hz name=N\n", "line 3: scale: missing"},
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=N scale=1\n", "line 3: scale: given twice"},
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=N colour=red\n", "line 3: colour: not a field of a record"},
             Case{"record FF0B quantity=\"\" unit=Hz scale=0 name=N\n", "line 3: quantity: must not be empty"},
             Case{"record FF0B quantity=\"Q unit=Hz scale=0 name=N\n", "line 3: quantity: the quote is not closed"},
             Case{"record FF0B quantity=Q\tx unit=Hz scale=0 name=N\n", "line 3: x: not a field of a record"},
             Case{"record FF0B quantity=\"a\x01\" unit=Hz scale=0 name=N\n", "line 3: quantity: holds a control character"},
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=\"\xC3\x28\"\n", "line 3: not UTF-8"},
             // a good record, then a bad one: nothing of the file is kept
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=N\nrecord FF0C quantity=Q unit=Hz name=N\n",
                  "line 4: scale: missing"},
         }) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        if (text.rfind("record", 0) == 0) text = head + text;
        MakerTables tables;
        std::string error;
        EXPECT_FALSE(parse_maker_file(text, "bad.makers", tables, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(tables.records.empty());
        EXPECT_TRUE(tables.files.empty());
    }
    (void)record;
}

TEST(MakerFiles, ItsBoundsAreKept) {
    MakerTables tables;
    std::string error;
    std::string long_line = "tarvostudio-makers 1\n# " + std::string(kMaxMakerLineBytes, 'x') + "\n";
    EXPECT_FALSE(parse_maker_file(long_line, "long.makers", tables, error));
    EXPECT_EQ(error, "line 2: longer than 400 bytes");
    std::string long_name = "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B quantity=Q unit=Hz scale=0 name=" +
                            std::string(kMaxMakerTextBytes + 1, 'n') + "\n";
    EXPECT_FALSE(parse_maker_file(long_name, "name.makers", tables, error));
    EXPECT_EQ(error, "line 3: name: longer than 64 bytes");
    std::string many = "tarvostudio-makers 1\nmaker XYZ\n";
    for (int i = 0; i <= kMaxMakerRecordsPerFile; ++i) many += "record FF0B quantity=Q unit=Hz scale=0 name=N\n";
    EXPECT_FALSE(parse_maker_file(many, "many.makers", tables, error));
    EXPECT_EQ(error, "line " + std::to_string(kMaxMakerRecordsPerFile + 3) + ": record: more than 512 records in one file");
    EXPECT_FALSE(parse_maker_file(std::string(kMaxMakerFileBytes + 1, '#'), "big.makers", tables, error));
    EXPECT_EQ(error, "larger than 65536 bytes");
    EXPECT_TRUE(tables.records.empty());
}

// The folders in order, each file by name; a refused file is named and the others are kept.
TEST(MakerFiles, TheLoaderReadsEveryFolderAndNamesTheFilesItRefuses) {
    const std::string user = make_scratch_dir("makers-user");
    const std::string shipped = make_scratch_dir("makers-shipped");
    ASSERT_FALSE(user.empty() || shipped.empty());
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    write(std::filesystem::path(user) / "mine.makers",
          "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B quantity=Mine unit=Hz scale=0 name=Mine\n");
    write(std::filesystem::path(user) / "broken.makers", "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B\n");
    write(std::filesystem::path(user) / "notes.txt", "not a maker file\n");
    write(std::filesystem::path(shipped) / "shipped.makers",
          "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B quantity=Shipped unit=Hz scale=0 name=Shipped\n"
          "record FF0C quantity=Other unit=Hz scale=0 name=Other\n");
    write(std::filesystem::path(shipped) / "huge.makers", std::string(kMaxMakerFileBytes + 10, '#'));
    std::vector<std::string> errors;
    auto tables = load_maker_folders({user, std::filesystem::path(user) / "absent", shipped}, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (std::filesystem::path(user) / "broken.makers").string() +
                             ": line 3: quantity: missing; the file is not used");
    EXPECT_EQ(errors[1], (std::filesystem::path(shipped) / "huge.makers").string() +
                             ": larger than 65536 bytes; the file is not used");
    ASSERT_EQ(tables->records.size(), 3u);
    const uint8_t block[] = {0xFF, 0x0B};
    // The user's file comes first, so it wins over the shipped one.
    EXPECT_EQ(find_maker_record(*tables, "XYZ", 1, 7, block, 2)->quantity, "Mine");
    std::filesystem::remove_all(user);
    std::filesystem::remove_all(shipped);
}

// A record known to a file: its name, its unit with the scale, its value scaled, its source.
TEST(MakerFiles, AMakersRecordIsDecodedByTheFileThatKnowsIt) {
    auto tables = std::make_shared<MakerTables>();
    std::string error;
    ASSERT_TRUE(parse_maker_file(kGood, "good.makers", *tables, error)) << error;
    install_maker_tables(tables);
    ExactTelegram t(rsp_ud_frame("02 FF 0B 88 13 02 FF 0C 01 00 0C 93 FF 42 78 56 34 12"));
    RecordSpan table[8];
    int count = 0;
    split_records(t.data(), t.length(), table, 8, count);
    ASSERT_EQ(count, 3);
    TypedRecord r;
    ASSERT_TRUE(decode_typed_record(0, table, t.data(), t.length(), r));
    EXPECT_STREQ(r.quantity, "Frequency");
    EXPECT_EQ(r.unit, "Hz");
    Text32 value;
    decimal_text(r.value, value);
    EXPECT_EQ(value, "50");
    EXPECT_EQ(r.description, "Mains frequency");
    EXPECT_EQ(r.display_value, "5000");
    EXPECT_EQ(r.display_unit, "0.01 Hz");
    EXPECT_EQ(r.info, "value actual / device 0 / tariff 0 / storage 0");
    Text255 source;
    meaning_text(r.meaning, source);
    EXPECT_EQ(source, "maker file good.makers, line 5");

    ASSERT_TRUE(decode_typed_record(1, table, t.data(), t.length(), r));
    meaning_text(r.meaning, source);
    EXPECT_EQ(source, "unknown: manufacturer-specific, and no maker file knows this block");
    EXPECT_EQ(r.display_value, "01 00 ");

    ASSERT_TRUE(decode_typed_record(2, table, t.data(), t.length(), r));
    decimal_text(r.value, value);
    EXPECT_EQ(value, "12345.678");
    EXPECT_STREQ(r.quantity, "Volume, maker's register");

    // Another maker's telegram with the same bytes is not the file's.
    ExactTelegram other(rsp_ud_frame("02 FF 0B 88 13", "78 56 34 12 32 50 01 07 00 00 00 00"));
    split_records(other.data(), other.length(), table, 8, count);
    ASSERT_TRUE(decode_typed_record(0, table, other.data(), other.length(), r));
    EXPECT_STREQ(r.quantity, "Manufacturer specific");
    install_maker_tables(nullptr);
}

}  // namespace
