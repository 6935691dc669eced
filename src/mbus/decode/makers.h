#pragma once
// Makers' records as data: files that give a manufacturer's VIF blocks (after VIF 0x7F/0xFF,
// or a standard VIF with VIFE 0xFF) a quantity, a unit, a scale and a name, beside the EN
// tables, and that lay out the values of a maker's data block after DIF 0x0F/0x1F. docs/makers.md describes the file format. The files are outside input: a file is
// read whole and bounded, and refused whole, with its line and field, when any line is bad.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Bounds of one file and of all of them together.
inline constexpr std::size_t kMaxMakerFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxMakerLineBytes = 400;
inline constexpr int kMaxMakerRecordsPerFile = 512;
inline constexpr int kMaxMakerRecords = 4096;
inline constexpr int kMaxMakerFilesPerFolder = 64;
inline constexpr int kMaxMakerPatternBytes = 12;  // a VIF and up to eleven VIFEs
inline constexpr std::size_t kMaxMakerTextBytes = 64;

struct MakerRecord {
    char manufacturer[4];  // three letters
    int version;           // -1: any
    int medium;            // -1: any
    uint8_t pattern[kMaxMakerPatternBytes];
    uint8_t wildcard[kMaxMakerPatternBytes];  // 1: any byte there
    int pattern_length;
    int scale;  // value = number x 10^scale in unit
    // Windows-1252, as every decoder text.
    std::string quantity, unit, name;
    const char* file;  // the file's name, owned by the tables
    int line;
};

// One value at a fixed place of the maker's data after DIF 0x0F/0x1F.
struct MakerField {
    int at;             // its first byte, counted from 0 after the DIF
    uint8_t code;       // read as a record of this data-field code reads (2: 16-bit integer ...)
    bool is_unsigned;   // an integer without sign (codes 1 to 4 only)
    int bytes;
    int scale;
    std::string quantity, unit, name;
    int line;
};

// The layout of one maker's data block after DIF 0x0F/0x1F: where its values lie.
struct MakerBlock {
    char manufacturer[4];
    int version;  // -1: any
    int medium;   // -1: any
    int length;   // the data's bytes after the DIF; -1: any
    uint8_t lead[kMaxMakerPatternBytes];  // the data's first bytes, as the block line gives them
    uint8_t wildcard[kMaxMakerPatternBytes];
    int lead_length;
    std::vector<MakerField> fields;
    const char* file;
    int line;
};

struct MakerTables {
    std::vector<std::unique_ptr<std::string>> files;  // names of the files read, stable
    std::vector<MakerRecord> records;                 // in the order read: the first match wins
    std::vector<MakerBlock> blocks;                   // likewise
};

// A file's text parsed into records added to tables; false with the reason ("line 4: scale:
// not a whole number from -12 to 12") when any line is bad, the tables then unchanged.
bool parse_maker_file(std::string_view text, const std::string& name, MakerTables& tables, std::string& error);

// Every *.makers file of the folders, in the folders' order and by name within each; a missing
// folder is skipped. Each refused file gives one line in errors ("PATH: line 4: scale: ...").
std::shared_ptr<const MakerTables> load_maker_folders(const std::vector<std::filesystem::path>& folders,
                                                      std::vector<std::string>& errors);

// Where the files are looked for: the user's folder first (~/.config/tarvostudio/makers, or
// $XDG_CONFIG_HOME; on Windows beside the program, in makers\), then the installed ones
// (share/tarvostudio/makers beside the program's bin folder, else the source tree's).
std::vector<std::filesystem::path> maker_folders();

// The tables the decoder uses; nullptr (none) until installed. Installed once at start, before
// any decoding thread runs; tests install and remove them around a case.
void install_maker_tables(std::shared_ptr<const MakerTables> tables);
namespace maker_detail {
extern std::atomic<const MakerTables*> installed;
}
// Inline: the decoder asks for every record, and most programs have few files or none.
inline const MakerTables* installed_maker_tables() { return maker_detail::installed.load(std::memory_order_acquire); }
// load_maker_folders(maker_folders()) installed, the refusals returned for the caller to show.
std::vector<std::string> load_installed_maker_tables();

// The first record of the tables for the manufacturer, version and medium that matches the VIF
// block exactly; nullptr for none.
const MakerRecord* find_maker_record(const MakerTables& tables, const char manufacturer[4], int version, int medium,
                                     const uint8_t* vif_block, int length);
// The first block layout for the manufacturer, version and medium whose length and first bytes
// match the data after a DIF 0x0F/0x1F; nullptr for none.
const MakerBlock* find_maker_block(const MakerTables& tables, const char manufacturer[4], int version, int medium,
                                   const uint8_t* data, int length);
