/*
 * Checks that a bus inventory survives the way from memory to JSON text and back, and that a bad
 * one is refused with its line, field and reason. Most tests work on text alone, through
 * inventory_json and parse_inventory; the last ones go through real files. The refusal cases
 * mostly start from one valid text and change a single thing in it, so the line numbers they
 * expect depend on that text's layout. What can be told from a secondary address, such as the
 * kind, is worked out again on reading and not taken from the text.
 */
#include "store/inventory_file.h"
#include "mbus/link/telegrams.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Neither device names a kind, so any kind seen in the tests was derived from the secondary
// address. The first has a note with a non-ASCII letter, the second an empty one, and primary
// address 0 stands beside a real one.
Inventory two_devices() {
    Inventory inventory;
    inventory.made_at = "2027-01-02T03:04:05Z";
    inventory.port = "/dev/ttyUSB0";
    inventory.rates = {2400, 9600};
    inventory.devices = {{"21040117-PLM-30-0", 0, 2400, "", "Keller, Zähler links", 0, {}},
                         {"45712309-QQX-20-4", 3, 9600, "", "", 0, {}}};
    return inventory;
}

// A valid file with one device; the cases below change one thing in it.
const std::string kValid = R"({
  "format": 1,
  "type": "tarvo-bus-inventory",
  "made_at": "2027-01-02T03:04:05Z",
  "port": "/dev/ttyUSB0",
  "rates": [2400],
  "devices": [
    {
      "secondary": "21040117-PLM-30-0",
      "primary": 0,
      "baud": 2400,
      "note": ""
    }
  ]
}
)";

// Replaces the first match only, so the text looked for must be unique or come first: "\"baud\":
// 2400" reaches the device, while a bare 2400 would hit the list of rates. A text that is not
// found fails the test, so a case can't pass by accident on an unchanged file.
std::string with(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(InventoryFile, WrittenTextReadsBackTheSameInventory) {
    Inventory written = two_devices();
    Inventory read;
    InventoryError error;
    ASSERT_TRUE(parse_inventory(inventory_json(written), read, error)) << error.reason;
    EXPECT_EQ(read.made_at, written.made_at);
    EXPECT_EQ(read.port, written.port);
    EXPECT_EQ(read.rates, written.rates);
    ASSERT_EQ(read.devices.size(), 2u);
    EXPECT_EQ(read.devices[0].secondary, "21040117-PLM-30-0");
    EXPECT_EQ(read.devices[0].note, "Keller, Zähler links");
    // The kind was left empty in memory; it comes from the maker and version in the secondary
    // address.
    EXPECT_EQ(read.devices[0].kind, "temperature-converter");
    EXPECT_EQ(read.devices[1].primary, 3);
    EXPECT_EQ(read.devices[1].baud, 9600);
    EXPECT_EQ(read.devices[1].kind, "meter");
}

// A change in progress reads back as written; a device as listed writes no state at all.
TEST(InventoryFile, TheStateOfAChangeReadsBackAndAPlainDeviceWritesNone) {
    Inventory written = two_devices();
    written.devices[0].state = kInventoryPending;
    written.devices[0].pending_primary = 7;
    written.devices[1].state = kInventoryNotFound;
    const std::string text = inventory_json(written);
    // Spans the line break on purpose: it fixes the order of the two fields and the indentation of
    // six spaces, not just their presence.
    EXPECT_NE(text.find("\"state\": \"pending\",\n      \"pending_primary\": 7"), std::string::npos) << text;
    EXPECT_EQ(text.find("pending_baud"), std::string::npos) << text;
    Inventory read;
    InventoryError error;
    ASSERT_TRUE(parse_inventory(text, read, error)) << error.reason;
    EXPECT_EQ(read.devices[0].state, kInventoryPending);
    EXPECT_EQ(read.devices[0].pending_primary, 7);
    EXPECT_EQ(read.devices[1].state, kInventoryNotFound);
    // -1 means that no new address is pending; 0 could not say that, since it is a valid primary
    // address.
    EXPECT_EQ(read.devices[1].pending_primary, -1);
    // The search covers the whole text, so neither device may write the field.
    EXPECT_EQ(inventory_json(two_devices()).find("state"), std::string::npos);
}

// The writer splits the secondary address into fields for other readers: 45712309-QQX-20-4 gives
// the ID, the maker and, from medium 4, the name "Heat (outlet)". They repeat the address and are
// not a second source.
TEST(InventoryFile, EveryDeviceCarriesTheAddressPartsAndTheMediumName) {
    const std::string text = inventory_json(two_devices());
    EXPECT_NE(text.find(R"("format": 1,)"), std::string::npos);
    EXPECT_NE(text.find(R"("id": "45712309",)"), std::string::npos);
    EXPECT_NE(text.find(R"("manufacturer": "QQX",)"), std::string::npos);
    // The raw string needs the delimiter x because the text itself contains )" after "outlet",
    // which would end a plain one.
    EXPECT_NE(text.find(R"x("medium_name": "Heat (outlet)",)x"), std::string::npos);
    EXPECT_NE(text.find(R"("kind": "temperature-converter",)"), std::string::npos);
}

TEST(InventoryFile, AHandWrittenListNeedsOnlyTheDevicesAddressesAndRates) {
    Inventory read;
    InventoryError error;
    const std::string text = R"({"format": 1, "type": "tarvo-bus-inventory", "devices": [
        {"secondary": "21730342-PLM-10-2", "primary": 7, "baud": 300}]})";
    ASSERT_TRUE(parse_inventory(text, read, error)) << error.reason;
    // Neither the kind nor the ID is in the text; 21730342-PLM-10-2 is enough to derive them.
    EXPECT_EQ(read.devices.at(0).kind, "pulse-converter");
    EXPECT_TRUE(read.rates.empty());
}

// One text to refuse and the error expected for it. Lines count from 1, the field is empty when
// the fault concerns the whole document, and the reason needs only to contain the given part, so
// its wording can grow.
struct BadFile {
    const char* what;
    std::string text;
    int line;
    const char* field;
    const char* reason_part;
};

TEST(InventoryFile, BadFilesAreRefusedWithTheLineAndTheField) {
    const BadFile kCases[] = {
        {"not JSON", with(kValid, "\"baud\": 2400,", "\"baud\": 2400,,"), 11, "", "not valid JSON"},
        {"a readout document", R"({"format": 1, "read_at": "2027-01-02T03:04:05Z", "telegrams": []})", 1, "",
         "no bus inventory"},
        {"a list", "[1, 2]", 1, "", "no bus inventory"},
        {"newer format", with(kValid, "\"format\": 1", "\"format\": 2"), 2, "format", "newer than this tool"},
        {"format zero", with(kValid, "\"format\": 1", "\"format\": 0"), 2, "format", "whole number"},
        {"no devices", with(kValid, "\"devices\"", "\"gadgets\""), 1, "devices", "missing"},
        {"bad secondary", with(kValid, "21040117-PLM-30-0", "2104011F-PLM-30-0"), 9, "devices[0].secondary",
         "one device"},
        {"primary too high", with(kValid, "\"primary\": 0", "\"primary\": 256"), 10, "devices[0].primary",
         "0 to 255"},
        {"primary as text", with(kValid, "\"primary\": 0", "\"primary\": \"0\""), 10, "devices[0].primary",
         "whole number"},
        {"primary missing", with(kValid, "\"primary\": 0,", ""), 8, "devices[0].primary", "missing"},
        {"bad rate", with(kValid, "\"baud\": 2400", "\"baud\": 2401"), 11, "devices[0].baud", "one of the rates"},
        {"bad rate in the list", with(kValid, "[2400]", "[2400, 9601]"), 6, "rates[1]", "one of the rates"},
        {"note not a text", with(kValid, "\"note\": \"\"", "\"note\": 5"), 12, "devices[0].note", "text"},
        {"bad time", with(kValid, "2027-01-02T03:04:05Z", "2 January"), 4, "made_at", "UTC time"},
        {"parts disagree", with(kValid, "\"primary\": 0,", "\"primary\": 0, \"manufacturer\": \"ABC\","), 10,
         "devices[0].manufacturer", "secondary address says \"PLM\""},
        {"a field twice", with(kValid, "\"primary\": 0,", "\"primary\": 0,\n      \"primary\": 4,"), 11,
         "devices[0].primary", "given twice"},
        {"a NUL in the secondary address", with(kValid, "21040117-PLM-30-0", "21040117-PLM-30-0\\u0000-PLM-30-1"), 9,
         "devices[0].secondary", "\\u0000"},
        {"upper-case digits", with(kValid, "21040117-PLM-30-0", "2104011A-PLM-30-0"), 9, "devices[0].secondary",
         "as the search prints it"},
        {"a leading zero", with(kValid, "21040117-PLM-30-0", "21040117-PLM-030-0"), 9, "devices[0].secondary",
         "as the search prints it"},
        {"a kind the tool has not", with(kValid, "\"primary\": 0,", "\"primary\": 0, \"kind\": \"rocket\","), 10,
         "devices[0].kind", "not \"rocket\""},
        {"a medium name not a text", with(kValid, "\"primary\": 0,", "\"primary\": 0, \"medium_name\": 3,"), 10,
         "devices[0].medium_name", "text"},
        {"a state the tool has not", with(kValid, "\"primary\": 0,", "\"primary\": 0, \"state\": \"moving\","), 10,
         "devices[0].state", "not \"moving\""},
        {"a pending change without its value", with(kValid, "\"primary\": 0,", "\"primary\": 0, \"state\": \"pending\","),
         10, "devices[0].state", "neither pending_primary nor pending_baud"},
        {"a pending address out of range",
         with(kValid, "\"primary\": 0,", "\"primary\": 0, \"state\": \"unknown\", \"pending_primary\": 251,"), 10,
         "devices[0].pending_primary", "1 to 250"},
        {"a pending rate that is none", with(kValid, "\"primary\": 0,", "\"primary\": 0, \"state\": \"pending\", \"pending_baud\": 2401,"),
         10, "devices[0].pending_baud", "one of the rates"},
        {"device twice", with(kValid, "\"note\": \"\"\n    }",
                              "\"note\": \"\"\n    },\n    {\"secondary\": \"21040117-PLM-30-0\", \"primary\": 5, "
                              "\"baud\": 9600}"),
         14, "devices[1].secondary", "listed twice (first as devices[0], line 8)"},
    };
    for (const BadFile& c : kCases) {
        SCOPED_TRACE(c.what);
        Inventory read;
        InventoryError error;
        EXPECT_FALSE(parse_inventory(c.text, read, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.field, c.field);
        EXPECT_NE(error.reason.find(c.reason_part), std::string::npos) << error.reason;
        // A refused text must not leave part of its devices behind, even when the fault lies in
        // the last of them.
        EXPECT_TRUE(read.devices.empty());
    }
}

// The text claims a meter for gas, but the address ends in medium 0 and belongs to a converter.
// The address wins, and the next writing puts "Other" in place of the wrong name.
TEST(InventoryFile, KindAndMediumNameAreRecognisedAgainWhateverTheySay) {
    Inventory read;
    InventoryError error;
    const std::string text = with(kValid, "\"primary\": 0,", "\"primary\": 0, \"kind\": \"meter\", \"medium_name\": \"Gas\",");
    ASSERT_TRUE(parse_inventory(text, read, error)) << error.reason;
    EXPECT_EQ(read.devices.at(0).kind, "temperature-converter");
    EXPECT_NE(inventory_json(read).find(R"("medium_name": "Other")"), std::string::npos);
}

// Builds a valid inventory of any size. The index, padded to eight digits, becomes the ID, so the
// addresses differ and a refusal can't come from the check for devices listed twice.
std::string devices_file(std::size_t count) {
    std::string text = R"({"format": 1, "type": "tarvo-bus-inventory", "devices": [)";
    char device[96];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(device, sizeof device, R"(%s{"secondary": "%08zu-QQX-20-4", "primary": 0, "baud": 2400})",
                      i ? ",\n" : "\n", i);
        text += device;
    }
    return text + "]}";
}

// Puts the given number of nested lists into a field the reader does not know. The outer object is
// a level too: with 31 lists the text is 32 deep.
std::string nested_file(std::size_t depth) {
    return R"({"format": 1, "type": "tarvo-bus-inventory", "devices": [], "extra": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

// Each bound refuses with its reason before the document is built, and what is within it reads.
TEST(InventoryFile, SizeDepthAndDeviceCountHaveBounds) {
    struct Case {
        const char* what;
        std::string text;
        bool read;
        const char* reason_part;
    };
    // The bounds are tried on both sides: 10000 devices read and 10001 do not; 31 lists inside the
    // object read and 32 do not. In the last case only blanks follow a valid document, so nothing
    // but its size can be the reason to refuse it.
    const Case kCases[] = {
        {"the most devices", devices_file(kMaxInventoryDevices), true, ""},
        {"one device more", devices_file(kMaxInventoryDevices + 1), false, "more than 10000 devices"},
        {"the deepest unknown field", nested_file(kMaxInventoryDepth - 1), true, ""},
        {"one level deeper", nested_file(kMaxInventoryDepth), false, "nested more than 32 deep"},
        {"a deep nest that once took gigabytes", nested_file(100000), false, "nested more than 32 deep"},
        {"more bytes than an inventory may be", devices_file(1) + std::string(kMaxInventoryBytes, ' '), false,
         "more than an inventory may be (8 MiB)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Inventory read;
        InventoryError error;
        EXPECT_EQ(parse_inventory(c.text, read, error), c.read) << error.reason;
        // Where the text is to be read, the part looked for is empty and is found in any reason,
        // so this line checks the refusals only.
        EXPECT_NE(error.reason.find(c.reason_part), std::string::npos) << error.reason;
        if (!c.read) {
            EXPECT_TRUE(read.devices.empty());
        }
    }
}

// The port is given as null and the rates are left out; both are written as null. That keeps "not
// known" apart from an empty list, and the text that results must be readable again.
TEST(InventoryFile, AHandWrittenFileWrittenBackKeepsNullForWhatItLeftOut) {
    Inventory read;
    InventoryError error;
    ASSERT_TRUE(parse_inventory(R"({"format": 1, "type": "tarvo-bus-inventory", "port": null, "devices": []})", read,
                                error));
    const std::string text = inventory_json(read);
    EXPECT_NE(text.find(R"("port": null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("rates": null,)"), std::string::npos) << text;
    ASSERT_TRUE(parse_inventory(text, read, error)) << error.reason;
}

std::string with_recipe(const std::string& recipe) {
    return with(kValid, "\"note\": \"\"", "\"note\": \"\",\n      \"recipe\": " + recipe);
}

// Reads a recipe that uses both ways to prepare a readout, a reset and a sent telegram, then
// writes and reads it again. The second reading shows that the tool's own rewriting of the file
// does not lose what a user entered by hand.
TEST(InventoryRecipe, ARecipeIsReadCheckedAndKeptOnEveryRewrite) {
    Inventory read;
    InventoryError error;
    ASSERT_TRUE(parse_inventory(with_recipe(R"({"readouts": [{"reset": "", "keep": "all"},
        {"send": {"ci": "51", "records": "0F 02"}, "keep": 2}], "every": "69m", "between": [{"reset": "10", "keep": 1}]})"),
                                read, error))
        << error.reason;
    const ReadingRecipe& recipe = read.devices.at(0).recipe;
    ASSERT_EQ(recipe.readouts.size(), 2u);
    // A reset is turned into the same form as a sent telegram, a CI with data. The empty text
    // gives no sub-code, so the data is empty.
    EXPECT_EQ(recipe.readouts[0].ci, kCiApplicationReset);
    EXPECT_TRUE(recipe.readouts[0].data.empty());
    // 0 stands for "all"; a 0 in the text itself is refused, so the two can't be confused.
    EXPECT_EQ(recipe.readouts[0].keep, 0);
    // The CI is read as hex: "51" is 0x51, not 51.
    EXPECT_EQ(recipe.readouts[1].ci, 0x51);
    EXPECT_EQ(recipe.readouts[1].keep, 2);
    // 69 minutes are 4,140,000 ms. The text "69m" is kept beside the number, so that a rewrite
    // gives back what was entered.
    EXPECT_EQ(recipe.every_ms, 69 * 60 * 1000);
    ASSERT_EQ(recipe.between.size(), 1u);
    EXPECT_EQ(recipe.between[0].data, (std::vector<uint8_t>{0x10}));

    Inventory again;
    ASSERT_TRUE(parse_inventory(inventory_json(read), again, error)) << error.reason;
    const ReadingRecipe& kept = again.devices.at(0).recipe;
    EXPECT_EQ(kept.readouts.size(), 2u);
    EXPECT_EQ(kept.readouts[1].data, (std::vector<uint8_t>{0x0F, 0x02}));
    EXPECT_EQ(kept.every, "69m");
    EXPECT_EQ(kept.between.at(0).ci, kCiApplicationReset);
    // A device without a recipe must say so and write no field for it, or plain inventories would
    // change when they are rewritten.
    EXPECT_FALSE(two_devices().devices[0].recipe.given());
    EXPECT_EQ(inventory_json(two_devices()).find("recipe"), std::string::npos);
}

TEST(InventoryRecipe, ABadRecipeIsRefusedWithItsField) {
    // The field names the full path down to the part at fault, with the readout's index, such as
    // readouts[0].send.records. Some of these values are well formed but don't go together: a
    // reset beside a send, or a between without the every it depends on.
    const BadFile kCases[] = {
        {"not an object", with_recipe("5"), 13, "devices[0].recipe", "object"},
        {"no readouts", with_recipe("{}"), 13, "devices[0].recipe.readouts", "missing"},
        {"empty readouts", with_recipe(R"({"readouts": []})"), 13, "devices[0].recipe.readouts", "list of readouts"},
        {"both before", with_recipe(R"({"readouts": [{"reset": "", "send": {"ci": "51"}}]})"), 13,
         "devices[0].recipe.readouts[0].send", "not both"},
        {"a sub-code of two bytes", with_recipe(R"({"readouts": [{"reset": "10 20"}]})"), 13,
         "devices[0].recipe.readouts[0].reset", "one byte"},
        {"a CI that SND_UD does not send", with_recipe(R"({"readouts": [{"send": {"ci": "5B", "records": ""}}]})"),
         13, "devices[0].recipe.readouts[0].send", "CI"},
        {"records that are no hex", with_recipe(R"({"readouts": [{"send": {"ci": "51", "records": "0G"}}]})"), 13,
         "devices[0].recipe.readouts[0].send.records", "hex bytes"},
        {"keep zero", with_recipe(R"({"readouts": [{"keep": 0}]})"), 13, "devices[0].recipe.readouts[0].keep",
         "1 to 250"},
        {"a budget without unit", with_recipe(R"({"readouts": [{"keep": 1}], "every": "69"})"), 13,
         "devices[0].recipe.every", "duration"},
        {"between without a budget", with_recipe(R"({"readouts": [{"keep": 1}], "between": [{"keep": 1}]})"), 13,
         "devices[0].recipe.between", "goes with every"},
    };
    for (const BadFile& c : kCases) {
        SCOPED_TRACE(c.what);
        Inventory read;
        InventoryError error;
        EXPECT_FALSE(parse_inventory(c.text, read, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.field, c.field);
        EXPECT_NE(error.reason.find(c.reason_part), std::string::npos) << error.reason;
    }
}

// The line and field are left out when they are 0 and empty, as for a file that could not be
// opened, where no place in the text exists.
TEST(InventoryFile, TheErrorTextNamesFileLineAndField) {
    EXPECT_EQ(inventory_error_text("bus.json", {10, "devices[0].primary", "missing"}),
              "bus.json line 10, field devices[0].primary: missing");
    EXPECT_EQ(inventory_error_text("bus.json", {0, "", "cannot be read: No such file or directory"}),
              "bus.json: cannot be read: No such file or directory");
}

TEST(InventoryFile, WritingReplacesTheFileAndLeavesNoTemporaryFile) {
    std::string dir = make_scratch_dir("inventory");
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "/bus.json";
    Inventory inventory = two_devices();
    std::string error;
    ASSERT_TRUE(write_inventory(file.c_str(), inventory, error)) << error;
    // The second write finds a file already in place, and the new address 9 shows below that it
    // was replaced.
    inventory.devices[1].primary = 9;
    ASSERT_TRUE(write_inventory(file.c_str(), inventory, error)) << error;
    // Writing sets the time in the caller's inventory as well as in the file. A time such as
    // 2027-01-02T03:04:05Z has 20 characters: 10 for the date, 8 for the time, and the T and Z.
    EXPECT_EQ(inventory.written_at.size(), 20u);

    Inventory read;
    InventoryError refused;
    ASSERT_TRUE(read_inventory(file.c_str(), read, refused)) << refused.reason;
    EXPECT_EQ(read.devices.at(1).primary, 9);
    EXPECT_EQ(read.written_at, inventory.written_at);
    // The new text goes to a name ending in .tmp first and is then renamed; after a successful
    // write that name must be gone.
    EXPECT_FALSE(std::ifstream(file + ".tmp").good());
    std::remove(file.c_str());

    // The file has just been removed, so this is the refusal for a missing file.
    EXPECT_FALSE(read_inventory(file.c_str(), read, refused));
    EXPECT_NE(refused.reason.find("cannot be read"), std::string::npos);
}

}  // namespace

#ifndef _WIN32
// A name that holds no regular file is neither read (a FIFO would block) nor replaced (a
// rename would put a file in place of a device node).
TEST(InventoryFile, NamesThatHoldNoRegularFileAreLeftAlone) {
    // Tries a folder, a FIFO and a device node. Reading and writing must both refuse by the kind
    // of target before they open anything, and the message names that kind.
    std::string dir = make_scratch_dir("inventory-targets");
    ASSERT_FALSE(dir.empty());
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Target {
        std::string name;
        const char* kind;
    };
    const Target kTargets[] = {{dir, "a folder"}, {fifo, "a FIFO"}, {"/dev/null", "a device"}};
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.name);
        Inventory read;
        InventoryError refused;
        EXPECT_FALSE(read_inventory(t.name.c_str(), read, refused));
        // Reading gives the reason without the name, while the error from writing below starts
        // with it; a caller that prints both has to add the name to the first.
        EXPECT_EQ(refused.reason, std::string("is ") + t.kind + ", not a file: give the inventory's file");
        Inventory written = two_devices();
        std::string error;
        EXPECT_FALSE(write_inventory(t.name.c_str(), written, error));
        EXPECT_EQ(error, t.name + " is " + t.kind + ", not a file: name a file for the inventory");
        // The check by itself gives the same text as the failed write, so a caller can ask before
        // it starts on work whose result could not be saved.
        EXPECT_EQ(inventory_output_problem(t.name.c_str()), error);
        struct stat st;
        // The refusal has to come before the temporary file is made, since nothing would clean it
        // up beside a target like /dev/null.
        EXPECT_NE(stat((t.name + ".tmp").c_str(), &st), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    // Still a FIFO, so neither call replaced it by a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // A name that does not exist yet is fine for writing, and the empty text means no problem.
    EXPECT_EQ(inventory_output_problem((dir + "/new.json").c_str()), "");
}
#endif
