// docs/json.md and the manual page against what tarvo-cli prints: every field documented is
// printed, every field printed is documented.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli/read_bus_command.h"
#include "cli/read_command.h"
#include "cli/search_command.h"
#include "mbus/commands/readout_export.h"
#include "platform/debug.h"
#include "sim/sim.h"
#include "demo_line.h"
#include "test_support.h"

namespace {

using Json = nlohmann::json;
using Keys = std::set<std::string>;

std::string source_file(const std::string& path) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/" + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << path;
    return text;
}

// The field names of each table in the section under the heading, in order: the names in
// backticks in the first column ("| `telegram`, `record` | ...").
std::vector<Keys> documented_tables(const std::string& heading) {
    std::istringstream lines(source_file("docs/json.md"));
    std::vector<Keys> tables;
    bool in_section = false, in_table = false;
    const std::regex name("`([a-z_.]+)`");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#", 0) == 0) {
            if (in_section && line.find_first_not_of('#') <= heading.find_first_not_of('#')) break;
            in_section = in_section || line == heading;
            continue;
        }
        if (!in_section) continue;
        const bool table_line = line.rfind("|", 0) == 0;
        if (table_line && !in_table) tables.emplace_back();
        in_table = table_line;
        if (line.rfind("| `", 0) != 0) continue;
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator(); ++it) {
            tables.back().insert((*it)[1]);
        }
    }
    EXPECT_FALSE(tables.empty()) << "no table under " << heading;
    return tables;
}

// The object's keys; "outcome.complete" for a key the documentation names inside an object.
Keys printed_keys(const Json& object, const Keys& documented) {
    Keys keys;
    for (const auto& [key, value] : object.items()) {
        if (documented.count(key) != 0 || !value.is_object()) {
            keys.insert(key);
            continue;
        }
        for (const auto& [inner, unused] : value.items()) keys.insert(key + "." + inner);
    }
    return keys;
}

void expect_documented(const std::string& heading, std::size_t table, const Json& object) {
    SCOPED_TRACE(heading);
    const std::vector<Keys> tables = documented_tables(heading);
    ASSERT_GT(tables.size(), table);
    EXPECT_EQ(printed_keys(object, tables[table]), tables[table]) << object.dump();
}

TEST(Docs, TheReadoutDocumentIsAsDocumented) {
    DemoLine demo;
    std::ostringstream out, err;
    ASSERT_EQ(read_primary_on(demo.handle, 2400, 3, DecodeFormat::json, out, err), 0) << err.str();
    const Json doc = Json::parse(out.str());
    expect_documented("## `tarvo-cli read --json`", 0, doc);
    const Json& telegram = doc["telegrams"][0];
    expect_documented("## Telegram", 0, telegram);
    expect_documented("### Header", 0, telegram["header"]);
    expect_documented("### Record", 0, telegram["records"][0]);
}

TEST(Docs, TheSearchLinesAreAsDocumented) {
    DemoLine demo;
    std::ostringstream out, err;
    ASSERT_EQ(search_on(demo.handle, 2400, out, err, false, {}, SearchOutput::json_lines), 0) << err.str();
    std::vector<Json> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.rfind("{\"format\":1,", 0), 0u) << line;
        lines.push_back(Json::parse(line));
    }
    ASSERT_GE(lines.size(), 2u);
    const std::string heading = "## `tarvo-cli search --json-lines` and `scan-primary --json-lines`";
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) expect_documented(heading, 0, lines[i]);
    const std::vector<Keys> tables = documented_tables(heading);
    ASSERT_EQ(tables.size(), 3u);
    const Keys& search_summary = tables[1];
    EXPECT_EQ(printed_keys(lines.back(), search_summary), search_summary) << lines.back().dump();

    // The scan's summary: the summary's fields and its own.
    std::ostringstream scan_out, scan_err;
    ASSERT_EQ(scan_primary_on(demo.handle, 2400, 0, 6, scan_out, scan_err, false, {}, SearchOutput::json_lines), 0);
    const std::string scan_last = scan_out.str().substr(scan_out.str().rfind('\n', scan_out.str().size() - 2) + 1);
    Keys scan_summary = tables[1];
    scan_summary.insert(tables[2].begin(), tables[2].end());
    EXPECT_EQ(printed_keys(Json::parse(scan_last), scan_summary), scan_summary) << scan_last;

    // The manual page names every field of the summary and the hits too.
    const std::string page = std::regex_replace(source_file("data/man/tarvo-cli.1"), std::regex(R"(\\-)"), "-");
    for (const Keys& table : documented_tables(heading)) {
        for (const std::string& key : table) EXPECT_NE(page.find(key), std::string::npos) << key;
    }
}

TEST(Docs, TheReadBusLinesAreAsDocumented) {
    DemoLine demo;
    ReadBusRun run;
    run.line = {demo.handle, 2400, {}, nullptr, nullptr};
    run.port_name = "sim";
    for (const SimDevice& d : demo.bus.devices) run.devices.push_back({sim_secondary_text(d), d.primary, d.baud, d.name});
    run.wall_now = [] { return std::string("2026-01-02T03:04:05Z"); };
    ReadBusOptions options;
    options.output = BusOutput::json_lines;
    std::ostringstream out, err;
    ASSERT_EQ(read_bus_on(run, options, out, err), 0) << err.str();
    std::istringstream in(out.str());
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_EQ(line.rfind("{\"format\":1,", 0), 0u) << line;
        expect_documented("## `tarvo-cli read-bus --json-lines`", 0, Json::parse(line));
    }
    EXPECT_EQ(lines, 5);
}

TEST(Docs, TheCsvHeaderIsAsDocumented) {
    std::ostringstream header;
    write_typed_csv_header(header);
    std::string first = header.str().substr(0, header.str().find_first_of("\r\n"));
    EXPECT_NE(source_file("docs/json.md").find("\n```\n" + first + "\n"), std::string::npos) << first;
}

}  // namespace
