// Commands from the main window: the busy state while one runs, the connection test's two
// runs, and what follows a setting command.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "test_support.h"
#include "ui/port_selection.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "ui_fixture.h"

namespace {

using toolkit::Control;

// The executor's stand-in: records each run, answers from a script and, while held, waits.
struct Script {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    int running = 0;
    std::vector<std::string> commands;
    std::vector<int32_t> baud_rates;
    std::vector<std::string> responses;  // taken in order; "OK" when used up
    bool writes = false;                 // once let go, a SND_NKE on the block's port
    // What a readout shows: nothing (no answer), or this value as the primary address and as
    // every record.
    bool device_answers = false;
    int32_t device_shows = 0;
    std::vector<std::string> duplicates;  // what a search reports as shared addresses
    std::vector<int> unread;              // what the primary scan reports as answered without a device
};
Script* g_script = nullptr;

void scripted_run(CommandBlock& block) {
    std::unique_lock<std::mutex> guard(g_script->lock);
    g_script->commands.push_back(block.command.c_str());
    g_script->baud_rates.push_back(block.baud_rate);
    ++g_script->running;
    g_script->changed.notify_all();
    g_script->changed.wait(guard, [] { return !g_script->held; });
    --g_script->running;
    if (g_script->writes) {
        static const uint8_t kReset[] = {0x10, 0x40, 0xFE, 0x3E, 0x16};
        serial_write(block.port, kReset, 5);
    }
    std::string response = "OK";
    if (!g_script->responses.empty()) {
        response = g_script->responses.front();
        g_script->responses.erase(g_script->responses.begin());
    }
    answer_as(block, response);
    if (block.command == "SLAVE_SEARCH") {
        std::lock_guard<std::mutex> publication(search_publication_lock());
        SearchResult& search = block.result.search;
        for (const std::string& d : g_script->duplicates) search.duplicates[search.duplicate_count++].set(d.c_str());
        search.search_state = kSearchEnded;
    }
    if (block.command == "PRIMARY_SCAN") {
        std::lock_guard<std::mutex> publication(search_publication_lock());
        SearchResult& search = block.result.search;
        for (int address : g_script->unread) search.unread[search.unread_count++].address = address;
        search.search_state = kSearchEnded;
    }
    if (block.command == "GET_DATA" && g_script->device_answers) {
        // One telegram at that primary address, four records in a plain-text unit and a fifth
        // in tenths of a degree, each holding the value.
        const auto shows = static_cast<uint16_t>(g_script->device_shows);
        const std::string value = to_hex(Bytes{static_cast<uint8_t>(shows), static_cast<uint8_t>(shows >> 8)});
        std::string body = "08 " + to_hex(Bytes{static_cast<uint8_t>(shows)}) + " 72 78 56 34 12 43 04 01 02 00 00 00 00";
        for (int k = 0; k < 4; ++k) body += " 02 7C 01 41 " + value;
        body += " 02 66 " + value;
        const Bytes frame = long_frame_around(hex(body));
        ReadoutResult& readout = block.result.readout;
        readout.header.secondary_address = block.secondary_address;
        readout.header.primary_address.format("%d", g_script->device_shows);
        readout.telegram_count = 1;
        readout.telegrams[0].length = static_cast<int32_t>(frame.size());
        std::copy(frame.begin(), frame.end(), readout.telegrams[0].bytes);
        for (int k = 0; k < 5; ++k) {
            readout.rows[k].telegram_number = 1;
            readout.rows[k].value.format("%d", g_script->device_shows);
        }
    }
}

struct BusyControl {
    toolkit::Window UiState::*window;
    int id;
};
constexpr BusyControl kBusyControls[] = {
    {&UiState::main_window, kIdComPorts},          {&UiState::main_window, kIdBaudList},
    {&UiState::main_window, kIdConnectionTest},    {&UiState::main_window, kIdStartSearch},
    {&UiState::main_window, kIdAbortSearch},       {&UiState::main_window, kIdReadParameters},
    {&UiState::baud_panel, kIdBaudPanelSend},      {&UiState::address_panel, kIdAddressPanelSend},
    {&UiState::offset_panel, kIdOffsetPanelSend},  {&UiState::sensor_panel, kIdSensorPanelSend},
};

class WorkerTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        g_script = &script_;
        set_command_runner(scripted_run);
        ASSERT_TRUE(sim_.start(dir_, 2400));
        write_settings({sim_.settings_line(1)}, "[COM]\nport=1\nbaudrate=2400\n");
        start();
    }
    void TearDown() override {
        release();
        UiTest::TearDown();
        g_script = nullptr;
    }
    void hold() {
        std::lock_guard<std::mutex> guard(script_.lock);
        script_.held = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(script_.lock);
        script_.held = false;
        script_.changed.notify_all();
    }
    bool wait_running() {
        return wait_until([this] {
            std::lock_guard<std::mutex> guard(script_.lock);
            return script_.running > 0;
        }, 2000);
    }
    bool wait_idle() {
        return wait_until([] { return workers_alive() == 0; }, 3000);
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> guard(script_.lock);
        return script_.commands;
    }
    void expect_busy_controls(bool enabled, int except_id = 0) {
        for (const BusyControl& c : kBusyControls) {
            SCOPED_TRACE(c.id);
            bool expected = c.id == except_id ? !enabled : enabled;
            EXPECT_EQ(toolkit::is_enabled({ui_state().*c.window, c.id}), expected);
        }
    }
    Script script_;
    SimPort sim_;
};

TEST_F(WorkerTest, BusyWhileACommandRuns) {
    hold();
    toolkit::click(main(kIdConnectionTest));
    ASSERT_TRUE(wait_running());
    toolkit::process_events(10);
    EXPECT_EQ(ui_state().command_running.load(), 1);
    expect_busy_controls(false);
    EXPECT_TRUE(toolkit::is_shown(main(kIdProgressBar)));
    screenshot(main_window(), "main_window_busy");

    // A click on a listed device changes nothing while the command runs.
    toolkit::list_new_row(main(kIdSearchList), 0, "12345678-PLM-30-2", 0);
    toolkit::click_row(main(kIdSearchList), 0);
    EXPECT_EQ(toolkit::get_text(main(kIdDeviceText)), "");
    EXPECT_TRUE(ui_state().selected_secondary_address.empty());

    release();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(ui_state().command_running.load(), 0);
    expect_busy_controls(true);
    EXPECT_FALSE(toolkit::is_shown(main(kIdProgressBar)));
    EXPECT_EQ(toolkit::get_text(main(kIdConnectionResult)), "OK");
}

// Enter in a panel presses its send button only while that button is enabled.
TEST_F(WorkerTest, APanelSendsNothingWhileACommandRuns) {
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    toolkit::Window panel = ui_state().address_panel;
    toolkit::show_window(panel, true);
    toolkit::set_text({panel, kIdPanelEdit}, "17");
    hold();
    toolkit::click(main(kIdReadParameters));
    ASSERT_TRUE(wait_running());
    toolkit::process_events(10);
    toolkit::set_focus({panel, kIdPanelEdit});
    toolkit::press_key_enter(panel);
    toolkit::click({panel, kIdAddressPanelSend});
    release();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(commands(), (std::vector<std::string>{"GET_DATA"}));
    // Idle, Enter sends.
    toolkit::press_key_enter(panel);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(commands(), (std::vector<std::string>{"GET_DATA", "SET_PRIMARY_ADDRESS", "GET_DATA"}));
}

TEST_F(WorkerTest, DuringASearchOnlyTheAbortButtonIsUsable) {
    hold();
    toolkit::click(main(kIdStartSearch));
    ASSERT_TRUE(wait_running());
    toolkit::process_events(10);
    expect_busy_controls(false, kIdAbortSearch);
    EXPECT_TRUE(toolkit::timer_running(main_window(), kSearchTimer));
    toolkit::click(main(kIdAbortSearch));
    EXPECT_TRUE(search_stop_token().requested());
    release();
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(toolkit::timer_running(main_window(), kSearchTimer));
    expect_busy_controls(true);
}

// Devices that the search could not tell apart are named once it has ended, one box each.
TEST_F(WorkerTest, ASearchNamesTheAddressesThatSeveralDevicesShare) {
    {
        std::lock_guard<std::mutex> guard(script_.lock);
        script_.duplicates = {"48801166-QQW-33-7", "0000000a-PLM-30-0"};
    }
    toolkit::click(main(kIdStartSearch));
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, "Tarvo Message");
    EXPECT_EQ(boxes_[0].text,
              "Plusieurs appareils répondent avec la même adresse secondaire (48801166). Lisez-les par leur adresse "
              "primaire.");
    EXPECT_EQ(boxes_[1].text,
              "Plusieurs appareils répondent avec la même adresse secondaire (0000000a). Lisez-les par leur adresse "
              "primaire.");
    expect_busy_controls(true);
}

// The scan's addresses that answered without a device to list are named in one box.
TEST_F(WorkerTest, APrimaryScanNamesTheAddressesThatAnsweredWithoutADevice) {
    {
        std::lock_guard<std::mutex> guard(script_.lock);
        script_.unread = {3, 17};
    }
    toolkit::choose_menu(main_window(), kCmdPrimaryScan);
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text,
              "Ces adresses primaires ont répondu sans qu'un appareil puisse être lu : 3, 17. Plusieurs appareils à la "
              "même adresse ? Cherchez-les par leur adresse secondaire.");
    expect_busy_controls(true);
}

// Only the second of the connection test's two runs counts.
TEST_F(WorkerTest, ConnectionTestShowsTheSecondRun) {
    struct Case {
        const char* first;
        const char* second;
        const char* shown;
    };
    const Case cases[] = {
        {"OK", "No Answer", "Pas de connexion"},
        {"No Answer", "OK", "OK"},
        {"No Answer", "Unknown", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + c.second);
        {
            std::lock_guard<std::mutex> guard(script_.lock);
            script_.commands.clear();
            script_.responses = {c.first, c.second};
        }
        toolkit::click(main(kIdConnectionTest));
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(commands(), (std::vector<std::string>{"HALLO", "HALLO"}));
        EXPECT_EQ(toolkit::get_text(main(kIdConnectionResult)), c.shown);
    }
}

struct SettingCase {
    void (*launch)(int32_t);
    int32_t parameter;
    const char* command;
    const char* failure;
};
const SettingCase kSettings[] = {
    {launch_set_primary_address, 17, "SET_PRIMARY_ADDRESS", "L’adresse primaire ne pouvait pas être réglée!"},
    {launch_set_baudrate, 9600, "SET_BAUDRATE", "Le débit en baud ne pouvait pas être réglé!"},
    {launch_set_temperature_offset, -12, "SND_UD_SET_TEMP", "Le décalage de la température ne pouvait pas être réglé!"},
    {launch_set_sensor_type, 3, "SND_UD_SET_SENSOR", "Le type de capteur ne pouvait pas être réglé!"},
};

// No acknowledgement: the device is read once. When it does not show the new value, the
// failure is said and nothing follows; a rate change is taken back.
TEST_F(WorkerTest, AFailedSettingIsReadBackOnceAndSaysSo) {
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    for (bool answers : {false, true}) {
        for (const SettingCase& c : kSettings) {
            SCOPED_TRACE(std::string(c.command) + (answers ? ", the old value shown" : ", no answer"));
            {
                std::lock_guard<std::mutex> guard(script_.lock);
                script_.commands.clear();
                script_.baud_rates.clear();
                script_.responses = {"No Answer"};
                // At the new rate a device that has not changed does not answer.
                script_.device_answers = answers && c.parameter != 9600;
                script_.device_shows = c.parameter + 1;
            }
            boxes_.clear();
            c.launch(c.parameter);
            ASSERT_TRUE(wait_idle());
            EXPECT_EQ(commands(), (std::vector<std::string>{c.command, "GET_DATA"}));
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].caption, "Tarvo Message");
            EXPECT_EQ(boxes_[0].text, c.failure);
            expect_busy_controls(true);
            std::lock_guard<std::mutex> guard(script_.lock);
            const int32_t read_at = c.parameter == 9600 ? 9600 : 2400;
            EXPECT_EQ(script_.baud_rates, (std::vector<int32_t>{2400, read_at}));
        }
    }
    EXPECT_EQ(ui_state().baud_rate, 2400);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 2400 8 EVEN 1");
    EXPECT_NE(read_settings().find("baudrate=2400"), std::string::npos);
}

// No acknowledgement, but the device shows the new value: as after a success.
TEST_F(WorkerTest, ASettingTheDeviceShowsCountsAsMade) {
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    for (const char* response : {"No Answer", "Unknown"}) {
        for (const SettingCase& c : kSettings) {
            SCOPED_TRACE(std::string(c.command) + ", " + response);
            {
                std::lock_guard<std::mutex> guard(script_.lock);
                script_.commands.clear();
                script_.baud_rates.clear();
                script_.responses = {response};
                script_.device_answers = true;
                script_.device_shows = c.parameter;
            }
            boxes_.clear();
            c.launch(c.parameter);
            ASSERT_TRUE(wait_idle());
            EXPECT_EQ(commands(), (std::vector<std::string>{c.command, "GET_DATA", "GET_DATA"}));
            EXPECT_TRUE(boxes_.empty());
            // After a rate change the read-back and the refresh run at the new rate.
            std::lock_guard<std::mutex> guard(script_.lock);
            ASSERT_EQ(script_.baud_rates.size(), 3u);
            if (c.parameter == 9600) {
                EXPECT_EQ(script_.baud_rates[1], 9600);
                EXPECT_EQ(script_.baud_rates[2], 9600);
            }
        }
    }
    EXPECT_EQ(ui_state().baud_rate, 9600);
    EXPECT_NE(read_settings().find("baudrate=9600"), std::string::npos);
}

TEST_F(WorkerTest, ASuccessfulSettingIsFollowedByAReadout) {
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    for (const SettingCase& c : kSettings) {
        SCOPED_TRACE(c.command);
        {
            std::lock_guard<std::mutex> guard(script_.lock);
            script_.commands.clear();
            script_.baud_rates.clear();
        }
        c.launch(c.parameter);
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(commands(), (std::vector<std::string>{c.command, "GET_DATA"}));
        EXPECT_TRUE(boxes_.empty());
    }
    // The new rate is chosen, stored and the port re-opened at it before the readout.
    EXPECT_EQ(toolkit::combo_current(main(kIdBaudList)), 5);
    EXPECT_EQ(ui_state().baud_rate, 9600);
    EXPECT_NE(read_settings().find("baudrate=9600"), std::string::npos);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 9600 8 EVEN 1");
}

TEST_F(WorkerTest, AChangeToAnExtendedRateTurnsThoseRatesOn) {
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    launch_set_baudrate(38400);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdExtendedRates));
    EXPECT_EQ(toolkit::combo_count(main(kIdBaudList)), 8);
    EXPECT_EQ(toolkit::combo_current(main(kIdBaudList)), 7);
    EXPECT_EQ(ui_state().baud_rate, 38400);
    std::lock_guard<std::mutex> guard(script_.lock);
    EXPECT_EQ(script_.baud_rates, (std::vector<int32_t>{2400, 38400}));
}

TEST_F(WorkerTest, AFollowUpNeedsASelectedDevice) {
    launch_set_primary_address(17);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(commands(), (std::vector<std::string>{"SET_PRIMARY_ADDRESS"}));
    expect_busy_controls(true);
    EXPECT_EQ(ui_state().command_running.load(), 0);
}

// OK in the modeless port selection while a command runs would close the port under the
// worker: nothing changes and a box says why; once idle, the same OK is taken.
TEST_F(WorkerTest, ThePortChoiceWaitsForTheRunningCommand) {
    {
        std::lock_guard<std::mutex> guard(script_.lock);
        script_.writes = true;
    }
    SerialHandle port = ui_state().open_port;
    ASSERT_NE(port, nullptr);
    hold();
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    toolkit::click(main(kIdReadParameters));
    ASSERT_TRUE(wait_running());
    show_port_selection();
    toolkit::Window selection = ui_state().port_selection_window;
    toolkit::click({selection, toolkit::kCommandOk});
    EXPECT_EQ(ui_state().open_port, port);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Tarvo Message");
    EXPECT_EQ(boxes_[0].text, "Attendez la fin de la commande en cours.");
    EXPECT_TRUE(toolkit::window_shown(selection));

    release();
    ASSERT_TRUE(wait_idle());
    toolkit::click({selection, toolkit::kCommandOk});
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_NE(ui_state().open_port, nullptr);
    EXPECT_FALSE(toolkit::window_shown(selection));
}

}  // namespace
