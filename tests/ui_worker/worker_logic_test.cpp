// Launches, the worker thread and the busy state, with a second thread that really runs and
// cross-thread sends that really wait (ThreadSanitizer watches these tests).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "headless_toolkit.h"
#include "test_support.h"
#include "platform/clock.h"
#include "serial/serial_port.h"
#include "ui/main_window.h"
#include "ui/port_selection.h"
#include "ui/resource_ids.h"
#include "ui/settings.h"
#include "ui/ui_state.h"
#include "ui/worker.h"

namespace {

class WorkerLogic : public testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path().string();
        dir_ = make_scratch_dir("tarvo-worker");
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
        std::ofstream ini(dir_ + "/Tarvo.ini");
        ini << "[PORTS]\n";
        for (int n = 1; n <= 32; ++n) ini << "COM" << n << "=/nonexistent/tarvo-" << n << "\n";
        ini << "[COM]\nport=1\nbaudrate=2400\n";
        ini.close();
        headless_reset();
        reset_ui_state();
        settings_forget_session_values();
        ASSERT_TRUE(start_user_interface());
        headless_clear_log();
    }
    void TearDown() override {
        wait_idle();
        set_command_runner(nullptr);
        set_clock_hooks(nullptr);
        toolkit::request_close(ui_state().main_window);
        headless_reset();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    bool wait_idle() {
        for (int i = 0; i < 5000 && workers_alive() > 0; ++i) toolkit::process_events(1);
        return workers_alive() == 0;
    }
    std::string dir_, old_dir_;
};

void answer_ok(CommandBlock& block) {
    headless_note(std::string("run ") + block.command.c_str());
    answer_as(block, "OK");
}

// A successful setting hands the busy state straight to its readout: nothing is enabled and
// command_running never drops to 0 between the two commands.
TEST_F(WorkerLogic, FollowUpReadoutTakesTheBusyStateOver) {
    set_command_runner(answer_ok);
    ui_state().selected_secondary_address.set("12345678-PLM-30-2");
    launch_set_primary_address(17);
    ASSERT_TRUE(wait_idle());

    std::vector<std::string> log = headless_log();
    auto at = [&](const std::string& line) {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(line, 0) == 0) return i;
        }
        return log.size();
    };
    std::size_t setting = at("run SET_PRIMARY_ADDRESS");
    std::size_t readout = at("run GET_DATA");
    ASSERT_LT(setting, log.size());
    ASSERT_LT(readout, log.size());
    ASSERT_LT(setting, readout);
    for (std::size_t i = setting; i <= readout; ++i) {
        SCOPED_TRACE(log[i]);
        EXPECT_EQ(log[i].find("enable 1018 1"), std::string::npos);
        EXPECT_EQ(log[i].find("running=0"), std::string::npos);
        EXPECT_EQ(log[i].find("show 1030 0"), std::string::npos);
    }
    // Each launch disables before its worker starts: the take-over's once between the two
    // runs, so it cannot land after the readout has enabled the window again.
    std::size_t disabled = 0;
    for (std::size_t i = setting; i < readout; ++i) disabled += log[i].rfind("enable 1018 0", 0) == 0;
    EXPECT_EQ(disabled, 1u);
    // Idle again only after the readout.
    EXPECT_EQ(log.back(), "show 1030 0 running=0");
    EXPECT_EQ(ui_state().command_running.load(), 0);
    EXPECT_TRUE(toolkit::is_enabled({ui_state().main_window, kIdConnectionTest}));
}

// The search publishes its steps while the user-interface thread refreshes the list.
void publish_hits(CommandBlock& block) {
    SearchResult& result = block.result.search;
    for (int i = 0; i < 20; ++i) {
        {
            std::lock_guard<std::mutex> guard(search_publication_lock());
            result.search_state = 1;
            result.search_mask_text.format("%02X FF FF FF FF FF FF FF", i);
            result.found_secondary[i].format("%08d-PLM-30-2", 10000000 + i);
            result.found_primary[i].format("%d", i + 1);
            result.found_count = i + 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> guard(search_publication_lock());
    result.search_state = 2;
    answer_as(block, "OK");
}

TEST_F(WorkerLogic, SearchHitsAppearWhileTheSearchRuns) {
    set_command_runner(publish_hits);
    UiState& ui = ui_state();
    toolkit::click({ui.main_window, kIdStartSearch});
    EXPECT_TRUE(toolkit::timer_running(ui.main_window, kSearchTimer));
    // Timer ticks as fast as the loop turns.
    for (int i = 0; i < 5000 && workers_alive() > 0; ++i) {
        toolkit::process_events(1);
        main_window_proc(ui.main_window, {toolkit::MessageKind::timer, kSearchTimer});
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(toolkit::timer_running(ui.main_window, kSearchTimer));
    ASSERT_EQ(toolkit::list_row_count(ui.search_list), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(toolkit::list_cell(ui.search_list, i, 0), std::to_string(10000000 + i) + "-PLM-30-2");
        EXPECT_EQ(toolkit::list_cell(ui.search_list, i, 1), std::to_string(i + 1));
    }
    EXPECT_EQ(toolkit::get_text({ui.main_window, kIdSearchState}), "Recherche terminée.");
}

// The real executor on the worker thread, over a line that answers as told, on a virtual
// clock.
struct Line {
    std::mutex lock;
    bool answers = true;
    std::deque<uint8_t> pending;
};

int line_write(void* context, const uint8_t* bytes, int count) {
    auto* line = static_cast<Line*>(context);
    static const uint8_t kReset[] = {0x10, 0x40, 0xFE, 0x3E, 0x16};
    std::lock_guard<std::mutex> guard(line->lock);
    if (line->answers && count == 5 && std::memcmp(bytes, kReset, 5) == 0) line->pending.push_back(0xE5);
    return count;
}

int line_read(void* context, uint8_t* buffer, int capacity) {
    auto* line = static_cast<Line*>(context);
    std::lock_guard<std::mutex> guard(line->lock);
    int n = 0;
    while (n < capacity && !line->pending.empty()) {
        buffer[n++] = line->pending.front();
        line->pending.pop_front();
    }
    return n;
}

const SerialLineOps kLineOps = {line_write, line_read, nullptr};

std::atomic<int64_t> g_virtual_ms{0};
const ClockHooks kVirtualClock = {
    [](void*) { return g_virtual_ms.load(); },
    [](void*, int ms) { g_virtual_ms += ms; },
    nullptr,
};

TEST_F(WorkerLogic, ConnectionTestThroughTheExecutor) {
    set_clock_hooks(&kVirtualClock);
    UiState& ui = ui_state();
    for (bool answers : {true, false}) {
        Line line;
        line.answers = answers;
        ui.open_port = serial_attach(&kLineOps, &line);
        toolkit::click({ui.main_window, kIdConnectionTest});
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(toolkit::get_text({ui.main_window, kIdConnectionResult}), answers ? "OK" : "Pas de connexion");
        serial_close(ui.open_port);
        ui.open_port = nullptr;
    }
}

// A command that writes to its port once the test lets it go.
std::atomic<bool> g_let_go{false};
std::atomic<int> g_runs{0};

void write_when_let_go(CommandBlock& block) {
    ++g_runs;
    while (!g_let_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    static const uint8_t kReset[] = {0x10, 0x40, 0xFE, 0x3E, 0x16};
    serial_write(block.port, kReset, 5);
    answer_as(block, "OK");
}

std::vector<std::string> g_boxes;
void record_box(void*, std::string_view caption, std::string_view text) {
    g_boxes.push_back(std::string(caption) + ": " + std::string(text));
}

// OK in the modeless port selection while a command runs would close the port the worker is
// writing to: it changes nothing and says why; after the command the choice is taken.
TEST_F(WorkerLogic, PortChoiceWaitsForTheRunningCommand) {
    set_clock_hooks(&kVirtualClock);
    g_let_go = false;
    g_runs = 0;
    g_boxes.clear();
    toolkit::set_message_box_observer(record_box, nullptr);
    set_command_runner(write_when_let_go);
    UiState& ui = ui_state();
    Line line;
    SerialHandle port = serial_attach(&kLineOps, &line);
    ui.open_port = port;

    toolkit::click({ui.main_window, kIdConnectionTest});
    show_port_selection();
    toolkit::press_key_enter(ui.port_selection_window);
    EXPECT_EQ(ui.open_port, port);
    EXPECT_EQ(g_boxes, std::vector<std::string>{"Tarvo Message: Attendez la fin de la commande en cours."});
    EXPECT_TRUE(toolkit::window_shown(ui.port_selection_window));

    g_let_go = true;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(toolkit::get_text({ui.main_window, kIdConnectionResult}), "OK");
    // Idle: the choice closes the old port (the table names no device, so none opens).
    toolkit::press_key_enter(ui.port_selection_window);
    EXPECT_EQ(ui.open_port, nullptr);
    toolkit::set_message_box_observer(nullptr, nullptr);
}

// A command under which the line failed ends with the serial layer's box, whatever it was.
TEST_F(WorkerLogic, ALineFaultEndsTheCommandWithTheLinesBox) {
    set_clock_hooks(&kVirtualClock);
    struct Case {
        LineFault fault;
        const char* box;
    };
    const Case cases[] = {
        {LineFault::none, nullptr},
        {LineFault::lost, "La ligne est perdue : passerelle déconnectée ou adaptateur débranché."},
        {LineFault::not_quiet, "La ligne ne devient pas silencieuse : parasites, ou un autre débit ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        static LineFault fault;
        fault = c.fault;
        g_boxes.clear();
        toolkit::set_message_box_observer(record_box, nullptr);
        set_command_runner([](CommandBlock& block) {
            answer_as(block, "No Answer");
            block.outcome.line_fault = fault;
        });
        toolkit::click({ui_state().main_window, kIdConnectionTest});
        ASSERT_TRUE(wait_idle());
        std::vector<std::string> expected;
        if (c.box) expected.push_back(std::string(kSerialBoxCaption) + ": " + c.box);
        EXPECT_EQ(g_boxes, expected);
        toolkit::set_message_box_observer(nullptr, nullptr);
        set_command_runner(nullptr);
    }
}

// launch is the one gate: while a command runs, every other launch starts nothing.
TEST_F(WorkerLogic, OneCommandAtATimeWhateverLaunchesIt) {
    g_let_go = false;
    g_runs = 0;
    set_command_runner(write_when_let_go);
    UiState& ui = ui_state();
    ui.selected_secondary_address.set("12345678-PLM-30-2");
    launch_set_primary_address(17);
    launch_set_sensor_type(3);
    launch_connection_test();
    launch_slave_search();
    EXPECT_FALSE(launch_readout());
    launch_set_baudrate(9600);
    launch_set_temperature_offset(5);
    // A job refused at the gate changes nothing that the running one may read.
    static bool prepared;
    prepared = false;
    EXPECT_FALSE(launch_job([](void*) {}, nullptr, [](void*) { prepared = true; }));
    EXPECT_FALSE(prepared);
    EXPECT_EQ(workers_alive(), 1);
    g_let_go = true;
    ASSERT_TRUE(wait_idle());
    // The setting and its follow-up readout, nothing else.
    EXPECT_EQ(g_runs.load(), 2);
    EXPECT_EQ(ui.command_running.load(), 0);
}

}  // namespace
