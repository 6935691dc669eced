// Makers' files: what a good file gives, every refusal naming its line and field, the loader's
// bounds, and a maker's record decoded from a telegram.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "decode_fixture.h"
#include "mbus/decode/makers.h"
#include "platform/text_parse.h"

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

// The text also covers what the parser must accept: a comment after a maker line, doubled spaces,
// a \r\n ending, quoted values with spaces and commas, and an empty quoted unit. A maker line
// holds for the records below it until the next one.
TEST(MakerFiles, AGoodFileGivesEveryRecordWithWhereItStands) {
    MakerTables tables;
    std::string error;
    ASSERT_TRUE(parse_maker_file(kGood, "good.makers", tables, error)) << error;
    ASSERT_EQ(tables.records.size(), 3u);
    const MakerRecord& first = tables.records[0];
    EXPECT_STREQ(first.manufacturer, "XYZ");
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(first.medium, 7);
    // Counted in bytes, not hex digits: FF0B is two.
    EXPECT_EQ(first.pattern_length, 2);
    EXPECT_EQ(first.scale, -2);
    EXPECT_EQ(first.quantity, "Frequency");
    EXPECT_EQ(first.name, "Mains frequency");
    EXPECT_STREQ(first.file, "good.makers");
    EXPECT_EQ(first.line, 5);
    EXPECT_EQ(tables.records[1].quantity, "Volume, maker's register");
    EXPECT_EQ(tables.records[1].wildcard[2], 1);
    // "maker ABC" gives neither version nor medium. -1 stands for that, a value no header byte can
    // take.
    EXPECT_EQ(tables.records[2].version, -1);
    EXPECT_EQ(tables.records[2].medium, -1);

    const uint8_t block[] = {0x93, 0xFF, 0x42};
    EXPECT_EQ(find_maker_record(tables, "XYZ", 1, 7, block, 3), &tables.records[1]);
    EXPECT_EQ(find_maker_record(tables, "XYZ", 2, 7, block, 3), nullptr) << "another version";
    // 93 FF agrees with the start of the pattern, but a pattern of three bytes does not match a
    // block of two.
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
             Case{"tarvostudio-makers 1\nmeter XYZ\n", "line 2: meter: a line starts with maker, record, block or field"},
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
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=N colour=red\n", "line 3: colour: not a field of a record line"},
             Case{"record FF0B quantity=\"\" unit=Hz scale=0 name=N\n", "line 3: quantity: must not be empty"},
             Case{"record FF0B quantity=\"Q unit=Hz scale=0 name=N\n", "line 3: quantity: the quote is not closed"},
             Case{"record FF0B quantity=Q\tx unit=Hz scale=0 name=N\n", "line 3: x: not a field of a record line"},
             Case{"record FF0B quantity=\"a\x01\" unit=Hz scale=0 name=N\n", "line 3: quantity: holds a control character"},
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=\"\xC3\x28\"\n", "line 3: not UTF-8"},
             // a good record, then a bad one: nothing of the file is kept
             Case{"record FF0B quantity=Q unit=Hz scale=0 name=N\nrecord FF0C quantity=Q unit=Hz name=N\n",
                  "line 4: scale: missing"},
             // block layouts
             Case{"tarvostudio-makers 1\nblock\n", "line 2: block: no maker line before it"},
             Case{"field at=0 type=int8 quantity=Q unit=\"\" scale=0 name=N\n", "line 3: field: no block line before it"},
             Case{"block length=4\nrecord FF0B quantity=Q unit=Hz scale=0 name=N\n",
                  "line 4: block: no field line after it (line 3)"},
             Case{"block length=4\n", "line 3: block: no field line after it (line 3)"},
             Case{"block length=0\n", "line 3: length: a whole number from 1 to 255"},
             Case{"block lead=0102 lead=03\n", "line 3: lead: given twice"},
             Case{"block lead=01G2\n", "line 3: lead: \"G2\" is neither a hex byte nor ??"},
             Case{"block length=1 lead=0102\n", "line 3: lead: longer than the block"},
             Case{"block model=3\n", "line 3: model: not a field of a block line"},
             Case{"block length=4\nfield at=2 type=int32 quantity=Q unit=W scale=0 name=N\n",
                  "line 4: at: the field runs past the block's 4 bytes"},
             Case{"block\nfield at=254 type=int16 quantity=Q unit=W scale=0 name=N\n",
                  "line 4: at: the field runs past the block's 255 bytes"},
             Case{"block\nfield at=0 type=int12 quantity=Q unit=W scale=0 name=N\n",
                  "line 4: type: int8 to int64, uint8 to uint32, real32, or bcd2 to bcd12"},
             Case{"block\nfield at=-1 type=int8 quantity=Q unit=W scale=0 name=N\n",
                  "line 4: at: a whole number from 0 to 254"},
             Case{"block\nfield at=0 type=int8 quantity=Q unit=W name=N\n", "line 4: scale: missing"},
             Case{"block\nfield type=int8 quantity=Q unit=W scale=0 name=N\n", "line 4: at: missing"},
         }) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // rfind with position 0 is a prefix test. The other cases bring their own first line, or
        // lack it on purpose, and go to the parser unchanged.
        if (text.rfind("record", 0) == 0 || text.rfind("block", 0) == 0 || text.rfind("field", 0) == 0) {
            text = head + text;
        }
        // New for each case, so the empty checks below speak for this text alone. They matter most
        // where a good record precedes the bad one: it must not stay behind.
        MakerTables tables;
        std::string error;
        EXPECT_FALSE(parse_maker_file(text, "bad.makers", tables, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(tables.records.empty());
        EXPECT_TRUE(tables.blocks.empty());
        EXPECT_TRUE(tables.files.empty());
    }
    (void)record;
}

TEST(MakerFiles, ItsBoundsAreKept) {
    MakerTables tables;
    std::string error;
    // The two bytes "# " come on top of kMaxMakerLineBytes, so the line is over the bound; being a
    // comment does not exempt it. The expected messages spell the limits as numbers, so a changed
    // constant needs its message changed here too.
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
    EXPECT_EQ(error, "line " + std::to_string(kMaxMakerRecordsPerFile + 3) + ": record: more than 512 records and fields in one file");
    // The size is judged before the content: the message has no line number and does not mention
    // the missing format line.
    EXPECT_FALSE(parse_maker_file(std::string(kMaxMakerFileBytes + 1, '#'), "big.makers", tables, error));
    EXPECT_EQ(error, "larger than 65536 bytes");
    // The same tables went through all four refusals, so none of them left a record.
    EXPECT_TRUE(tables.records.empty());
}

// The folders in order, each file by name; a refused file is named and the others are kept.
TEST(MakerFiles, TheLoaderReadsEveryFolderAndNamesTheFilesItRefuses) {
    const std::string user = make_scratch_dir("makers-user");
    const std::string shipped = make_scratch_dir("makers-shipped");
    ASSERT_FALSE(user.empty() || shipped.empty());
    // Binary mode keeps the newlines as given. The unnamed stream closes at the end of the
    // statement, so the file is complete before the loader opens it.
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    write(std::filesystem::path(user) / "mine.makers",
          "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B quantity=Mine unit=Hz scale=0 name=Mine\n");
    // Several fields are missing here; the message names quantity alone, so the first one found
    // missing ends the check.
    write(std::filesystem::path(user) / "broken.makers", "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B\n");
    // Parsed as a maker file this text would be refused, so the two errors expected below also
    // show that it was passed over.
    write(std::filesystem::path(user) / "notes.txt", "not a maker file\n");
    write(std::filesystem::path(shipped) / "shipped.makers",
          "tarvostudio-makers 1\nmaker XYZ\nrecord FF0B quantity=Shipped unit=Hz scale=0 name=Shipped\n"
          "record FF0C quantity=Other unit=Hz scale=0 name=Other\n");
    write(std::filesystem::path(shipped) / "huge.makers", std::string(kMaxMakerFileBytes + 10, '#'));
    std::vector<std::string> errors;
    // The absent folder in the middle adds no error and does not keep the shipped one from being
    // read.
    auto tables = load_maker_folders({user, std::filesystem::path(user) / "absent", shipped}, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (std::filesystem::path(user) / "broken.makers").string() +
                             ": line 3: quantity: missing; the file is not used");
    EXPECT_EQ(errors[1], (std::filesystem::path(shipped) / "huge.makers").string() +
                             ": larger than 65536 bytes; the file is not used");
    // One from mine.makers and two from shipped.makers. Both FF0B records are kept; the lookup
    // chooses between them by their order.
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
    // DIF 02 announces a 16-bit integer and 0C eight BCD digits, both low byte first: 88 13 is
    // 0x1388 = 5000, and 78 56 34 12 is 12345678. The middle record, FF 0C, has no line in kGood.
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
    // With scale=-2 the typed value is 5000 / 100 = 50 Hz. The display texts below keep 5000 and
    // put the factor into the unit, 0.01 Hz.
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
    // With no maker record to name it, the data is shown as raw hex bytes, each followed by a
    // space.
    EXPECT_EQ(r.display_value, "01 00 ");

    ASSERT_TRUE(decode_typed_record(2, table, t.data(), t.length(), r));
    decimal_text(r.value, value);
    EXPECT_EQ(value, "12345.678");
    EXPECT_STREQ(r.quantity, "Volume, maker's register");

    // Another maker's telegram with the same bytes is not the file's.
    ExactTelegram other(rsp_ud_frame("02 FF 0B 88 13", "78 56 34 12 32 50 01 07 00 00 00 00"));
    // The header's manufacturer bytes 32 50 are 0x5032, which holds the five-bit letters 20, 1 and
    // 18: TAR instead of XYZ. Version 1 and medium 7 still fit, so the manufacturer alone prevents
    // the match.
    split_records(other.data(), other.length(), table, 8, count);
    ASSERT_TRUE(decode_typed_record(0, table, other.data(), other.length(), r));
    EXPECT_STREQ(r.quantity, "Manufacturer specific");
    install_maker_tables(nullptr);
}

// A block layout: the maker's data after DIF 0F, each field a record of its own after it, read
// by its type and scaled, and named by the file's line; the DIF 0F record itself stays as it was.
TEST(MakerFiles, ABlockLayoutGivesTheValuesOfTheMakersData) {
    auto tables = std::make_shared<MakerTables>();
    std::string error;
    // Two layouts for one maker. The first asks for 15 bytes that start with A5; the second, a
    // bare "block", asks for neither length nor lead and so fits the same data too.
    ASSERT_TRUE(parse_maker_file("tarvostudio-makers 1\n"
                                 "maker XYZ medium=7\n"
                                 "block length=15 lead=A5??\n"
                                 "field at=2 type=int16 quantity=\"Flow temperature\" unit=\"\xC2\xB0" "C\" scale=-2 name=\"Flow temp.\"\n"
                                 "field at=4 type=uint32 quantity=Counter unit=\"\" scale=0 name=Pulses\n"
                                 "field at=8 type=bcd4 quantity=\"Error code\" unit=\"\" scale=0 name=Error\n"
                                 "field at=10 type=real32 quantity=Power unit=W scale=3 name=Power\n"
                                 "block\n"
                                 "field at=0 type=uint8 quantity=Status unit=\"\" scale=0 name=Status\n"
                                 "field at=20 type=uint8 quantity=Far unit=\"\" scale=0 name=Far\n",
                                 "layout.makers", *tables, error))
        << error;
    ASSERT_EQ(tables->blocks.size(), 2u);
    install_maker_tables(tables);
    // 0C 13: an EN record first. Then 0F and 15 bytes: A5 01 | 34 F2 (-3532) | FF FF FF FF
    // (4294967295) | 42 01 (BCD 0142) | 00 00 48 41 (12.5) | 00
    const std::string records = "0C 13 78 56 34 12 0F A5 01 34 F2 FF FF FF FF 42 01 00 00 48 41 00";
    const DecodedTelegram d = decode_all(rsp_ud_frame(records));
    // The EN record, the DIF 0F record and four fields. The first layout that matches is used
    // alone; if the two were merged, Status would appear as well.
    ASSERT_EQ(d.records.size(), 6u);
    EXPECT_EQ(d.records[1].description, "telegram end") << "the DIF 0F record itself is unchanged";
    struct Row {
        const char *description, *value, *unit, *info;
    };
    // Display side: the value stays unscaled and the unit carries the factor, so 12.5 with scale=3
    // reads 12.500000 in 1000 W. The degree sign, C2 B0 in the file's UTF-8, comes out as the
    // single byte B0. The number in the info text is the field's at=, counted from the first byte
    // after DIF 0F, lead included.
    const Row rows[] = {
        {"Flow temp.", "-3532", "0.01 \xB0" "C", "manufacturer data at 2"},
        {"Pulses", "4294967295", "", "manufacturer data at 4"},
        {"Error", "142", "", "manufacturer data at 8"},
        {"Power", "12.500000", "1000 W", "manufacturer data at 10"},
    };
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].description);
        const DecodedRecord& r = d.records[2 + k];
        EXPECT_EQ(r.description, rows[k].description);
        EXPECT_EQ(r.value, rows[k].value);
        EXPECT_EQ(r.unit, rows[k].unit);
        EXPECT_EQ(r.info, rows[k].info);
    }

    ExactTelegram t(rsp_ud_frame(records));
    RecordSpan table[16];
    int count = 0;
    split_records(t.data(), t.length(), table, 16, count);
    // The split itself adds the spans of the fields, so the tables must be installed before
    // split_records is called, and the caller's array needs room for the extra entries.
    ASSERT_EQ(count, 6);
    struct Typed {
        const char *quantity, *unit, *value, *data;
        int line;
    };
    // Typed side: the scale is applied, -3532 / 100 = -35.32 and 12.5 * 1000 = 12500, and the unit
    // is the plain one. The last column is the line in layout.makers; header, maker and block
    // lines come first, so the fields start at 4.
    const Typed typed[] = {
        {"Flow temperature", "\xB0" "C", "-35.32", "34 F2", 4},
        {"Counter", "", "4294967295", "FF FF FF FF", 5},
        {"Error code", "", "142", "42 01", 6},
        {"Power", "W", "12500", "00 00 48 41", 7},
    };
    for (std::size_t k = 0; k < std::size(typed); ++k) {
        SCOPED_TRACE(typed[k].quantity);
        TypedRecord r;
        ASSERT_TRUE(decode_typed_record(static_cast<int>(2 + k), table, t.data(), t.length(), r));
        EXPECT_STREQ(r.quantity, typed[k].quantity);
        EXPECT_EQ(r.unit, typed[k].unit);
        Text32 value;
        decimal_text(r.value, value);
        EXPECT_EQ(value, typed[k].value);
        // The layout describes the field, not the telegram: it has no DIF fields and an empty VIF
        // block of its own.
        EXPECT_FALSE(r.has_fields);
        EXPECT_EQ(r.vif.length, 0);
        // The position is an offset into the whole telegram, not into the maker's data, so it is
        // added to t.data().
        EXPECT_EQ(hex_text(t.data() + r.data.position, r.data.length), typed[k].data);
        EXPECT_EQ(r.meaning.source, MeaningSource::maker_file);
        EXPECT_EQ(r.meaning.line, typed[k].line);
    }

    // Another length or lead is another block: the second layout, whose far field is left out.
    struct Other {
        const char* records;
        const char* status;
    };
    // The first telegram has the lead A5 but 3 bytes instead of 15; the second has 15 bytes but
    // the lead A6. Both miss the first layout and fall to the bare one, whose uint8 at 0 reads
    // 0xA5 = 165 or 0xA6 = 166.
    for (const Other& other : {Other{"0C 13 78 56 34 12 0F A5 01 34", "165"},
                               Other{"0C 13 78 56 34 12 0F A6 01 34 F2 FF FF FF FF 42 01 00 00 48 41 00", "166"}}) {
        SCOPED_TRACE(other.records);
        const DecodedTelegram o = decode_all(rsp_ud_frame(other.records));
        // The EN record, the DIF 0F record and Status. The field at=20 lies beyond 3 bytes as well
        // as 15, and is dropped without costing the other field of its layout.
        ASSERT_EQ(o.records.size(), 3u);
        EXPECT_EQ(o.records[2].description, "Status");
        EXPECT_EQ(o.records[2].value, other.status);
    }
    // Another maker's telegram: no layout.
    EXPECT_EQ(decode_all(rsp_ud_frame(records, "78 56 34 12 32 50 01 07 00 00 00 00")).records.size(), 2u);
    install_maker_tables(nullptr);
    // Decoding uses the tables installed at the time of the call: the same bytes that gave six
    // records now give the EN record and the DIF 0F record.
    EXPECT_EQ(decode_all(rsp_ud_frame(records)).records.size(), 2u);
}

}  // namespace
