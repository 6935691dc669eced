// The raw-data and analysis windows.
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <chrono>
#include <thread>

#include "mbus/commands/readout_export.h"
#include "platform/hooks.h"
#include "ui/data_windows.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "views_fixture.h"

namespace {

using Texts = std::vector<std::string>;

TEST(RawLine, LabelThenEachByteAsTwoUpperCaseDigitsAndABlank) {
    struct Case {
        const char* label;
        Bytes bytes;
        const char* line;
    };
    const Case cases[] = {
        {"TX:  ", hex("10 40 FE 3E 16"), "TX:  10 40 FE 3E 16 \r\n"},
        {"RX:  ", hex("E5"), "RX:  E5 \r\n"},
        {"RX:  ", {}, "RX:  \r\n"},
        {"TX:  ", hex("0a ff 00"), "TX:  0A FF 00 \r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_line_text(c.label, c.bytes.data(), static_cast<int>(c.bytes.size())), c.line);
    }
    // The longest frame, never cut: 5 + 3n characters before the line end.
    Bytes longest(261, 0xAB);
    std::string line = raw_line_text("RX:  ", longest.data(), 261);
    EXPECT_EQ(line.size(), 5u + 3u * 261u + 2u);
    EXPECT_EQ(line.substr(line.size() - 5), "AB \r\n");
}

class DataWindowsTest : public ViewsTest {
protected:
    toolkit::Window open_raw() {
        toolkit::choose_menu(main_window(), kCmdRawData);
        return ui_state().raw_data_window;
    }
    // What the window shows once the lines waiting for it are in.
    static std::string raw_text(toolkit::Window w) {
        flush_raw_lines();
        return toolkit::get_text({w, kIdRawText});
    }
    // What the link layer does from the worker thread: the send waits for this thread.
    int append_from_worker(const char* label, const Bytes& bytes) {
        std::atomic<int> result{-1};
        std::thread worker([&] { result = show_raw_line(label, bytes.data(), static_cast<int>(bytes.size())); });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (result.load() < 0 && std::chrono::steady_clock::now() < end) toolkit::process_events(0);
        worker.join();
        return result;
    }
    static QPlainTextEdit* raw_edit() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "109" && top->isVisible()) {
                return top->findChild<QPlainTextEdit*>(QStringLiteral("1135"));
            }
        }
        return nullptr;
    }
};

TEST_F(DataWindowsTest, TheLinkLayersLinesOfAConnectionTest) {
    start_on_line(9600);
    toolkit::Window raw = open_raw();
    ASSERT_TRUE(toolkit::window_exists(raw));
    EXPECT_TRUE(toolkit::window_shown(raw));
    EXPECT_EQ(toolkit::caption(raw), "Données brutes M-Bus");
    EXPECT_EQ(toolkit::get_text({raw, kIdRawClear}), "Supprimer les données");

    toolkit::click(main(kIdConnectionTest));  // two exchanges, each a request and its answer
    wait_idle();
    const std::string lines = "TX:  10 40 FE 3E 16 \nRX:  E5 \nTX:  10 40 FE 3E 16 \nRX:  E5 \n";
    // They show within the window's refresh period, without anyone asking.
    EXPECT_TRUE(wait_until([&] { return toolkit::get_text({raw, kIdRawText}) == lines; }, 2000))
        << toolkit::get_text({raw, kIdRawText});
    screenshot(raw, "raw_data_window");

    toolkit::click({raw, kIdRawClear});
    EXPECT_EQ(raw_text(raw), "");
    EXPECT_EQ(append_from_worker("RX:  ", {}), 1);  // an answer of no bytes
    EXPECT_EQ(raw_text(raw), "RX:  \n");
}

TEST_F(DataWindowsTest, TheNewestWindowTakesTheLinesAndAClosedOneNone) {
    start_without_bus();
    EXPECT_EQ(append_from_worker("TX:  ", hex("10 40 FE 3E 16")), 0);  // no window yet
    toolkit::Window first = open_raw();
    EXPECT_EQ(append_from_worker("TX:  ", hex("01")), 1);
    toolkit::Window second = open_raw();
    ASSERT_NE(first, second);
    EXPECT_EQ(append_from_worker("TX:  ", hex("02")), 1);
    EXPECT_EQ(raw_text(first), "TX:  01 \n");
    EXPECT_EQ(raw_text(second), "TX:  02 \n");

    toolkit::press_key_escape(second);
    EXPECT_FALSE(toolkit::window_exists(second));
    EXPECT_EQ(append_from_worker("TX:  ", hex("03")), 0);
    EXPECT_EQ(raw_text(first), "TX:  01 \n");
    // The link layer's own hook reaches the window through the sink start-up installed.
    toolkit::Window third = open_raw();
    uint8_t bytes[] = {0x10, 0x5B, 0xFE, 0x59, 0x16};
    append_raw_line("TX:  ", bytes, 5);
    EXPECT_EQ(raw_text(third), "TX:  10 5B FE 59 16 \n");
}

// A new line goes at the end: what the user selected stays selected and unchanged, and a
// view scrolled up stays where the user put it.
TEST_F(DataWindowsTest, AppendingLeavesTheSelectionAndAScrolledViewAlone) {
    start_without_bus();
    toolkit::Window raw = open_raw();
    QPlainTextEdit* edit = raw_edit();
    ASSERT_NE(edit, nullptr);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        Bytes b = {static_cast<uint8_t>(i)};
        append_from_worker("RX:  ", b);
        expected += "RX:  " + to_hex(b) + " \n";
    }
    flush_raw_lines();
    QTextCursor selection(edit->document());
    selection.setPosition(0);
    selection.setPosition(9, QTextCursor::KeepAnchor);  // "RX:  00 \n"
    edit->setTextCursor(selection);
    edit->verticalScrollBar()->setValue(0);

    append_from_worker("TX:  ", hex("AA BB"));
    expected += "TX:  AA BB \n";
    EXPECT_EQ(raw_text(raw), expected);
    EXPECT_EQ(edit->textCursor().selectedText().toStdString(), std::string("RX:  00 ") + "\u2029");
    EXPECT_EQ(edit->verticalScrollBar()->value(), 0);

    // At the end the view follows the new lines.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    for (int i = 0; i < 20; ++i) append_from_worker("TX:  ", hex("CC"));
    flush_raw_lines();
    QScrollBar* bar = edit->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);
}

TEST_F(DataWindowsTest, AnalysisOfTwoTelegramsOfThreeAndTwoRecords) {
    // The first telegram's third record announces the second telegram.
    start_on_line(9600, R"({"devices": [{
        "name": "two-telegrams", "id": "12345678", "manufacturer": "QQX", "version": 1, "medium": 7,
        "primary": 9,
        "telegrams": [
          [{"dif": "0C", "vif": "13", "value": "00012345"}, {"dif": "02", "vif": "5A", "value": 214},
           {"dif": "1F"}],
          [{"dif": "04", "vif": "6D", "value": "2024-05-14 10:15"}, {"dif": "01", "vif": "FD", "vife": ["0E"], "value": 3}]
        ]}]})");
    UiState& ui = ui_state();
    toolkit::choose_menu(main_window(), kCmdAnalysis);
    toolkit::Window analysis = ui.analysis_window;
    ASSERT_TRUE(toolkit::window_exists(analysis));
    EXPECT_EQ(toolkit::caption(analysis), "Analyse des données M-Bus");
    // The five columns of the window's layout in their order, then the record's info text and
    // where its meaning came from.
    const char* headings[] = {"Telegr.", "Record", "Description", "Unité", "Valeur", "Info", "Origine"};
    ASSERT_EQ(toolkit::list_column_count(ui.analysis_list), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(toolkit::list_column_heading(ui.analysis_list, i), headings[i]);

    ui.selected_secondary_address.set("12345678-QQX-1-7");
    toolkit::click(main(kIdReadParameters));
    wait_idle();
    Texts numbered;
    for (int row = 0; row < toolkit::list_row_count(ui.analysis_list); ++row) {
        numbered.push_back(toolkit::list_cell(ui.analysis_list, row, 0) + "/" + toolkit::list_cell(ui.analysis_list, row, 1));
        EXPECT_EQ(toolkit::list_item_data(ui.analysis_list, row), row);
    }
    EXPECT_EQ(numbered, (Texts{"1/1", "1/2", "1/3", "2/1", "2/2"}));
    Texts sources;
    for (int row = 0; row < toolkit::list_row_count(ui.analysis_list); ++row) {
        sources.push_back(toolkit::list_cell(ui.analysis_list, row, 6));
    }
    EXPECT_EQ(sources, (Texts{"Table EN 13757-3 des VIF primaires", "Table EN 13757-3 des VIF primaires",
                              "Fonction spéciale : pas de VIF", "Table EN 13757-3 des VIF primaires",
                              "Table EN 13757-3 derrière VIF 0xFD"}));
    for (int row : {0, 1, 3}) {
        EXPECT_FALSE(toolkit::list_cell(ui.analysis_list, row, 2).empty()) << row;  // description
        EXPECT_FALSE(toolkit::list_cell(ui.analysis_list, row, 4).empty()) << row;  // value
    }
    screenshot(analysis, "analysis_window");

    // A window opened after the readout is empty until the next one; the readout's launch
    // empties the list first, so rows never pile up.
    toolkit::choose_menu(main_window(), kCmdAnalysis);
    EXPECT_NE(ui.analysis_window, analysis);
    EXPECT_EQ(toolkit::list_row_count(ui.analysis_list), 0);
    toolkit::click(main(kIdReadParameters));
    wait_idle();
    EXPECT_EQ(toolkit::list_row_count(ui.analysis_list), 5);
    toolkit::click(main(kIdReadParameters));
    wait_idle();
    EXPECT_EQ(toolkit::list_row_count(ui.analysis_list), 5);
    EXPECT_EQ(toolkit::list_row_count({analysis, kIdAnalysisList}), 5);  // the older one keeps its rows

    toolkit::press_key_escape(ui.analysis_window);
    EXPECT_FALSE(toolkit::window_exists(ui.analysis_window));
    toolkit::click(main(kIdReadParameters));  // with no window the rows go nowhere
    wait_idle();
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
}

// The heat meter's current, stored and per-tariff energies look alike in the first five
// columns; the info column tells them apart, and is as wide as its longest text.
TEST_F(DataWindowsTest, TheInfoColumnTellsTheHeatMetersEnergiesApart) {
    start_on_line(9600);
    UiState& ui = ui_state();
    toolkit::choose_menu(main_window(), kCmdAnalysis);
    search();
    click_device("45712309-QQX-20-4");
    int rows = toolkit::list_row_count(ui.analysis_list);
    ASSERT_GT(rows, 5);
    std::map<std::string, std::set<std::string>> infos_of;  // description and unit -> infos
    std::map<std::string, int> count_of;
    for (int row = 0; row < rows; ++row) {
        std::string shown = toolkit::list_cell(ui.analysis_list, row, 2) + "|" +
                            toolkit::list_cell(ui.analysis_list, row, 3);
        std::string info = toolkit::list_cell(ui.analysis_list, row, 5);
        EXPECT_FALSE(info.empty()) << row;
        infos_of[shown].insert(info);
        ++count_of[shown];
    }
    int alike = 0;
    for (const auto& [shown, count] : count_of) {
        if (count < 2 || shown.rfind("Energy", 0) != 0) continue;
        ++alike;
        EXPECT_EQ(static_cast<int>(infos_of[shown].size()), count) << shown << " rows share an info text";
    }
    EXPECT_GT(alike, 0) << "the demo heat meter has energies that look alike";
    EXPECT_GT(toolkit::list_column_width(ui.analysis_list, 5), 150);
    screenshot(ui.analysis_window, "analysis_info_column");
}

std::string g_save_answer;
std::string answer_save(void*, std::string_view, std::string_view) { return g_save_answer; }

std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "Exporter la lecture..." writes the last readout as typed CSV, the bytes tarvo-cli read --csv
// prints; a file that cannot be written is named in a box, and a cancelled dialog writes nothing.
TEST_F(DataWindowsTest, TheExportWritesTheLastReadoutAsTypedCsv) {
    start_on_line(9600);
    toolkit::set_save_file_observer(answer_save, nullptr);
    EXPECT_EQ(toolkit::menu_item_text(main_window(), kCmdExportReadout), "Exporter la lecture...");

    search();
    click_device("45712309-QQX-20-4");
    g_save_answer = dir_ + "/lecture.csv";
    toolkit::choose_menu(main_window(), kCmdExportReadout);
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
    std::string csv = whole_file(g_save_answer);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(csv.substr(at, end - at));
    }
    // The heat meter's two telegrams of nine records each, values scaled to their units.
    ASSERT_EQ(lines.size(), 19u) << csv;
    EXPECT_EQ(lines[0],
              "secondary,telegram,record,function,storage,tariff,subunit,quantity,value,unit,date,text,dif,vif,data,"
              "description,display_value,display_unit,info,source");
    EXPECT_EQ(lines[5], "45712309-QQX-20-4,1,5,instantaneous,0,0,0,Flow temperature,65.2,°C,,,0a,5a,5206,"
                        "Flow Temperature,652,0.1 grad C,value actual / device 0 / tariff 0 / storage 0,"
                        "EN 13757-3 table of primary VIFs");
    EXPECT_EQ(lines[12], "45712309-QQX-20-4,2,3,instantaneous,0,1,0,Energy,30111000,Wh,,,8c10,06,11010300,"
                         "Energy,30111,1000 Wh,value actual / device 0 / tariff 1 / storage 0,"
                         "EN 13757-3 table of primary VIFs");
    std::ostringstream printed;
    write_readout_csv(printed, last_command_block(CommandKind::readout).result.readout);
    EXPECT_EQ(csv, printed.str());

    // Cancelled: nothing written, nothing said.
    std::filesystem::remove(g_save_answer);
    g_save_answer.clear();
    toolkit::choose_menu(main_window(), kCmdExportReadout);
    EXPECT_TRUE(boxes_.empty());

    // A folder that cannot take the file.
    std::ofstream(dir_ + "/plain-file") << "";
    g_save_answer = dir_ + "/plain-file/lecture.csv";
    toolkit::choose_menu(main_window(), kCmdExportReadout);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Tarvo Message");
    EXPECT_EQ(boxes_[0].text, "La lecture n'a pas pu être enregistrée dans " + g_save_answer + " : " + std::strerror(ENOTDIR));
    toolkit::set_save_file_observer(nullptr, nullptr);
}

// The raw-data text's context menu "Enregistrer..." saves what the window shows.
TEST_F(DataWindowsTest, TheRawDataContextMenuSavesTheText) {
    start_on_line(9600);
    UiState& ui = ui_state();
    toolkit::set_save_file_observer(answer_save, nullptr);
    toolkit::choose_menu(main_window(), kCmdRawData);
    toolkit::click(main(kIdConnectionTest));
    wait_idle();
    toolkit::Control text{ui.raw_data_window, kIdRawText};
    g_save_answer = dir_ + "/brut.txt";
    toolkit::choose_context_menu_item(text, kCmdSaveRawData);
    EXPECT_TRUE(boxes_.empty()) << box_texts().front();
    std::string saved = whole_file(g_save_answer);
    EXPECT_NE(saved.find("10 40 FE 3E 16"), std::string::npos) << saved;
    EXPECT_EQ(saved, toolkit::get_text(text));

    g_save_answer = dir_;  // a folder is no file
    toolkit::choose_context_menu_item(text, kCmdSaveRawData);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Tarvo Message");
    EXPECT_NE(boxes_[0].text.find(dir_), std::string::npos) << boxes_[0].text;
    toolkit::set_save_file_observer(nullptr, nullptr);
}

}  // namespace
