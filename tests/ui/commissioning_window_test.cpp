// "Mise en service du bus": survey, assignment and check on the simulated bus, on either backend.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/inventory_file.h"
#include "ui/commissioning_window.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

// Four devices at the factory address 0: two at 2400, two at 9600.
constexpr const char* kMixedBus = R"({"devices": [
  {"id": "11110001", "manufacturer": "QQX", "version": 20, "medium": 4, "baud": 2400,
   "records": [{"dif": "0C", "vif": "06", "value": "00000101"}]},
  {"id": "11110002", "manufacturer": "QQW", "version": 33, "medium": 7, "baud": 2400,
   "records": [{"dif": "0C", "vif": "13", "value": "00000202"}]},
  {"id": "22220003", "manufacturer": "QQX", "version": 20, "medium": 4, "baud": 9600,
   "records": [{"dif": "0C", "vif": "06", "value": "00000303"}]},
  {"id": "22220004", "manufacturer": "QQW", "version": 33, "medium": 7, "baud": 9600,
   "records": [{"dif": "0C", "vif": "13", "value": "00000404"}]}
]})";

// The run's re-open at another rate moves the in-process line to that rate.
SerialHandle move_line(void* context, SerialHandle port, int baud) {
    static_cast<SimLine*>(context)->baud = baud;
    return port;
}

bool g_answer = false;
std::vector<std::string> g_questions;
bool answer_question(void*, std::string_view, std::string_view text) {
    g_questions.emplace_back(text);
    return g_answer;
}

std::string g_chosen_file;
std::string choose_file(void*, std::string_view, std::string_view) { return g_chosen_file; }

class CommissioningWindowTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        g_questions.clear();
        toolkit::set_question_observer(answer_question, nullptr);
        toolkit::set_open_file_observer(choose_file, nullptr);
        toolkit::set_save_file_observer(choose_file, nullptr);
        start_on_line(2400, kMixedBus);
        set_line_reopener(move_line, &line_);
        toolkit::choose_menu(main_window(), kCmdCommissioning);
        window_ = ui_state().commissioning_window;
        ASSERT_TRUE(window_);
    }
    void TearDown() override {
        set_line_reopener(nullptr, nullptr);
        toolkit::set_question_observer(nullptr, nullptr);
        toolkit::set_open_file_observer(nullptr, nullptr);
        toolkit::set_save_file_observer(nullptr, nullptr);
        ViewsTest::TearDown();
    }

    toolkit::Control control(int id) const { return {window_, id}; }
    toolkit::Control list() const { return control(kIdCommissioningList); }
    void press(int id) {
        toolkit::click(control(id));
        wait_idle(30000);
    }
    int rows() const { return toolkit::list_row_count(list()); }
    std::string cell(int row, int column) const { return toolkit::list_cell(list(), row, column); }
    int row_of_device(const std::string& id) const {
        for (int row = 0; row < rows(); ++row) {
            if (cell(row, 0).rfind(id, 0) == 0) return row;
        }
        return -1;
    }
    std::vector<int> bus_primaries() const {
        std::vector<int> primaries;
        for (const SimDevice& d : bus_.devices) primaries.push_back(d.primary);
        return primaries;
    }

    toolkit::Window window_;
};

TEST_F(CommissioningWindowTest, TheSurveyListsEveryDeviceAtTheRateItAnswersAt) {
    EXPECT_EQ(toolkit::caption(window_), "Mise en service du bus");
    EXPECT_EQ(toolkit::list_column_heading(list(), 4), "État");
    // The main window's rate, 2400 and 9600 are ticked to begin with.
    EXPECT_TRUE(toolkit::is_checked(control(kIdFirstRateBox + 3)));
    EXPECT_TRUE(toolkit::is_checked(control(kIdFirstRateBox + 5)));
    EXPECT_FALSE(toolkit::is_checked(control(kIdFirstRateBox + 0)));

    press(kIdSurvey);
    ASSERT_EQ(rows(), 4);
    const struct {
        const char* id;
        const char* rate;
    } expected[] = {{"11110001", "2400"}, {"11110002", "2400"}, {"22220003", "9600"}, {"22220004", "9600"}};
    for (const auto& e : expected) {
        int row = row_of_device(e.id);
        ASSERT_GE(row, 0) << e.id;
        EXPECT_EQ(cell(row, 1), "0") << e.id;
        EXPECT_EQ(cell(row, 2), e.rate) << e.id;
    }
    EXPECT_EQ(toolkit::get_text(control(kIdCommissioningStatus)),
              "4 appareil(s) relevé(s) : les 4 appareils sont à l'adresse primaire 0");
    EXPECT_EQ(toolkit::get_text(control(kIdCommissioningMask)), "") << "no mask once the search is over";
    screenshot(window_, "commissioning_survey");
    // The main window is usable again, at its own rate.
    EXPECT_TRUE(toolkit::is_enabled(main(kIdStartSearch)));
    EXPECT_EQ(line_.baud, 2400);
}

TEST_F(CommissioningWindowTest, NoSendsNothingAndYesGivesEveryDeviceItsOwnVerifiedAddress) {
    press(kIdSurvey);
    ASSERT_EQ(rows(), 4);

    g_answer = false;
    press(kIdAssign);
    ASSERT_EQ(g_questions, std::vector<std::string>{"Attribuer 4 adresses primaires ?"});
    EXPECT_EQ(bus_primaries(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(cell(0, 1), "0");
    EXPECT_EQ(cell(0, 4), "");

    g_answer = true;
    toolkit::click(control(kIdAssign));
    // The plan as it was agreed to, before the run's results replace it.
    screenshot(window_, "commissioning_assigning");
    wait_idle(30000);
    std::vector<int> primaries = bus_primaries();
    EXPECT_EQ(std::set<int>(primaries.begin(), primaries.end()), (std::set<int>{1, 2, 3, 4}));
    for (int row = 0; row < rows(); ++row) {
        EXPECT_EQ(cell(row, 4), "attribuée") << row;
        EXPECT_NE(cell(row, 1), "0") << row;
    }
    EXPECT_EQ(toolkit::get_text(control(kIdCommissioningMask)), "") << "an assignment searches no mask";
    screenshot(window_, "commissioning_assigned");
}

TEST_F(CommissioningWindowTest, TheCheckNamesADeviceThatLeftTheBusAbsent) {
    press(kIdSurvey);
    ASSERT_EQ(rows(), 4);
    bus_.devices.erase(bus_.devices.begin() + 1);  // 11110002 taken off the bus

    press(kIdCheck);
    ASSERT_EQ(rows(), 4);
    EXPECT_EQ(cell(row_of_device("11110002"), 4), "absent");
    for (const char* id : {"11110001", "22220003", "22220004"}) EXPECT_EQ(cell(row_of_device(id), 4), "présent") << id;
    screenshot(window_, "commissioning_checked");
}

// The adapter unplugged as the run goes over to 9600 bit/s: every write and read fails there.
struct UnpluggedAt9600 {
    SimLine* line = nullptr;
    SerialHandle good = nullptr;
    SerialHandle gone = nullptr;
    static int fail(void*, const uint8_t*, int) {
        errno = EIO;
        return -1;
    }
    static int fail_read(void*, uint8_t*, int) {
        errno = EIO;
        return -1;
    }
    static SerialHandle reopen(void* context, SerialHandle port, int baud) {
        auto& self = *static_cast<UnpluggedAt9600*>(context);
        if (port != self.gone) self.good = port;
        self.line->baud = baud;
        return baud == 9600 ? self.gone : self.good;
    }
};

// The window names the lost line and calls no device absent for it.
TEST_F(CommissioningWindowTest, ALineLostAtTheSecondRateIsNamedAndNoDeviceCalledAbsent) {
    press(kIdSurvey);
    ASSERT_EQ(rows(), 4);
    static const SerialLineOps kGone = {UnpluggedAt9600::fail, UnpluggedAt9600::fail_read, nullptr};
    UnpluggedAt9600 unplugged;
    unplugged.line = &line_;
    unplugged.gone = serial_attach(&kGone, nullptr);
    set_line_reopener(UnpluggedAt9600::reopen, &unplugged);

    press(kIdCheck);
    ASSERT_EQ(rows(), 4);
    for (const char* id : {"11110001", "11110002"}) EXPECT_EQ(cell(row_of_device(id), 4), "présent") << id;
    for (const char* id : {"22220003", "22220004"}) EXPECT_EQ(cell(row_of_device(id), 4), "") << id;
    EXPECT_EQ(toolkit::get_text(control(kIdCommissioningStatus)), "0 différence(s) (ligne perdue après 2 sur 4)");
    EXPECT_EQ(line_.baud, 2400);  // back at the main window's rate

    press(kIdSurvey);
    EXPECT_EQ(toolkit::get_text(control(kIdCommissioningStatus)),
              "2 appareil(s) relevé(s) : les 2 appareils sont à l'adresse primaire 0 (ligne perdue après 1 sur 2)");
    set_line_reopener(move_line, &line_);
    serial_close(unplugged.gone);
}

TEST_F(CommissioningWindowTest, ANoteTypedInPlaceIsSavedAndOpenedAgain) {
    press(kIdSurvey);
    ASSERT_EQ(rows(), 4);
    int row = row_of_device("22220003");
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(row, 2), "9600");
    toolkit::edit_cell(list(), row, 5, "Cave, colonne B");
    toolkit::edit_cell(list(), row, 2, "300");  // only the note is edited in place
    EXPECT_EQ(cell(row, 5), "Cave, colonne B");
    EXPECT_EQ(cell(row, 2), "9600");

    g_chosen_file = dir_ + "/bus.json";
    press(kIdSaveInventory);
    Inventory saved;
    InventoryError error;
    ASSERT_TRUE(read_inventory(g_chosen_file.c_str(), saved, error)) << error.reason;
    ASSERT_EQ(saved.devices.size(), 4u);
    const InventoryDevice* device = find_inventory_device(saved, cell(row, 0));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->note, "Cave, colonne B");
    EXPECT_EQ(device->baud, 9600);

    // Another bus file opened in its place, then a bad one refused with a box.
    saved.devices.resize(1);
    std::string write_error;
    ASSERT_TRUE(write_inventory(g_chosen_file.c_str(), saved, write_error)) << write_error;
    press(kIdOpenInventory);
    EXPECT_EQ(rows(), 1);
    {
        std::ofstream bad(g_chosen_file);
        bad << "{\"format\": 99}";
    }
    press(kIdOpenInventory);
    EXPECT_EQ(rows(), 1);
    ASSERT_FALSE(box_texts().empty());
    EXPECT_EQ(box_texts().back().rfind("Tarvo Message: L'inventaire n'a pas pu être lu : ", 0), 0u) << box_texts().back();
}

// A folder the inventory cannot be written to any more: nothing is changed that the file could
// not record, and the run's end names the file.
TEST_F(CommissioningWindowTest, AnInventoryThatCannotBeRewrittenIsNamedAtTheEndOfTheRun) {
    namespace fs = std::filesystem;
    press(kIdSurvey);
    ASSERT_EQ(rows(), 4);
    const fs::path folder = fs::path(dir_) / "locked";
    fs::create_directories(folder);
    g_chosen_file = (folder / "bus.json").string();
    press(kIdSaveInventory);
    ASSERT_TRUE(fs::exists(g_chosen_file));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(folder / "probe").good()) {
        // Read-only folders do not stop this user (root): a folder that is gone does.
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
        std::ofstream(folder.string()) << "not a folder";
    }
    const std::size_t boxes = box_texts().size();
    g_answer = true;
    press(kIdAssign);
    const std::vector<int> primaries = bus_primaries();
    EXPECT_EQ(std::set<int>(primaries.begin(), primaries.end()), (std::set<int>{0}));
    ASSERT_EQ(box_texts().size(), boxes + 1);
    EXPECT_EQ(box_texts().back().rfind("Tarvo Message: L'inventaire n'a pas pu être enregistré dans " + g_chosen_file +
                                           " : ",
                                       0),
              0u)
        << box_texts().back();
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(CommissioningWindowTest, AClickOnADeviceReadsItInTheMainWindow) {
    press(kIdSurvey);
    int row = row_of_device("11110001");
    ASSERT_GE(row, 0);
    toolkit::click_row(list(), row);
    wait_idle();
    EXPECT_EQ(toolkit::get_text(main(kIdDeviceText)), cell(row, 0));
    EXPECT_EQ(ui_state().selected_secondary_address.c_str(), cell(row, 0));
}

TEST_F(CommissioningWindowTest, TheMenuItemAndTheButtonsRestWhileACommandRuns) {
    toolkit::click(main(kIdStartSearch));
    EXPECT_FALSE(toolkit::menu_item_enabled(main_window(), kCmdCommissioning));
    EXPECT_FALSE(toolkit::is_enabled(control(kIdSurvey)));
    EXPECT_TRUE(toolkit::is_enabled(control(kIdSurveyAbort)));
    wait_idle();
    EXPECT_TRUE(toolkit::menu_item_enabled(main_window(), kCmdCommissioning));
    EXPECT_TRUE(toolkit::is_enabled(control(kIdSurvey)));
}

}  // namespace
