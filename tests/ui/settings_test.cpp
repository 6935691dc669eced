// The settings file and the port selection: what start-up reads, what a choice writes, and
// what survives.
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>

#include <filesystem>
#include <fstream>

#include "serial/serial_port.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace {

using toolkit::Control;

constexpr const char* kOpenFailure = "Can't open COM- PORT!\nCOM is in use or not availabel.";

class SettingsTest : public UiTest {
protected:
    Control box(int port) const { return {ui_state().port_selection_window, kIdFirstPortBox - 1 + port}; }
    bool selection_shown() const { return toolkit::window_shown(ui_state().port_selection_window); }
    int boxes_with(const char* caption) const {
        int n = 0;
        for (const RecordedBox& b : boxes_) n += b.caption == caption;
        return n;
    }
};

TEST_F(SettingsTest, WithoutAFileThePortIsOneAt9600AndNothingIsWritten) {
    start();
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 9600 8 EVEN 1");
    EXPECT_EQ(toolkit::combo_current(main(kIdBaudList)), 5);
    EXPECT_EQ(ui_state().port_number, 1);
    EXPECT_EQ(ui_state().baud_rate, 9600);
    EXPECT_FALSE(settings_exist());
}

struct StoredCase {
    const char* port;
    const char* baudrate;
    const char* status;
    int baud_rate;
    int list_choice;      // -1: none
    bool selection;       // the port-selection window is shown at start
    bool open;
};

// COM1 is the simulated bus, COM3 a device that does not exist.
constexpr StoredCase kStored[] = {
    {"1", "2400", "COM 1: 2400 8 EVEN 1", 2400, 3, false, true},
    {"1", "12345", "COM 1: 9600 8 EVEN 1", 9600, 5, false, true},
    {"1", "fast", "COM 1: 9600 8 EVEN 1", 9600, 5, false, true},
    {"1", "19200", "COM 1: 19200 8 EVEN 1", 19200, -1, false, true},
    {"0", "2400", "COM 0: 2400 8 EVEN 1", 2400, 3, true, false},
    {"40", "2400", "COM 40: 2400 8 EVEN 1", 2400, 3, true, false},
    {"abc", "2400", "COM 0: 2400 8 EVEN 1", 2400, 3, true, false},
    // Too large to be a port, not port 1 after wrapping.
    {"4294967297", "2400", "COM 2147483647: 2400 8 EVEN 1", 2400, 3, true, false},
    {"3", "2400", "COM 3: 2400 8 EVEN 1", 2400, 3, true, false},
};

TEST_F(SettingsTest, StoredValuesAsStartUpTakesThem) {
    SimPort sim;
    ASSERT_TRUE(sim.start(dir_, 2400));
    for (const StoredCase& c : kStored) {
        SCOPED_TRACE(std::string("port=") + c.port + " baudrate=" + c.baudrate);
        std::string com = std::string("[COM]\nport=") + c.port + "\nbaudrate=" + c.baudrate + "\n";
        write_settings({sim.settings_line(1)}, com);
        std::string before = read_settings();
        boxes_.clear();
        start();
        EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), c.status);
        EXPECT_EQ(ui_state().baud_rate, c.baud_rate);
        EXPECT_EQ(toolkit::combo_current(main(kIdBaudList)), c.list_choice);
        EXPECT_EQ(selection_shown(), c.selection);
        EXPECT_EQ(ui_state().open_port != nullptr, c.open);
        // Only a port that exists nowhere fails to open, with the serial line's box.
        EXPECT_EQ(boxes_with(kSerialBoxCaption), std::string(c.port) == "3" ? 1 : 0);
        if (std::string(c.port) == "3" && !boxes_.empty()) {
            EXPECT_EQ(boxes_[0].text, kOpenFailure);
        }
        EXPECT_EQ(read_settings(), before);
        toolkit::request_close(main_window());
        toolkit::process_events(0);
        reset_ui_state();
    }
}

TEST_F(SettingsTest, PortSelectionWritesThePortAndKeepsEverythingElse) {
    SimPort sim;
    ASSERT_TRUE(sim.start(dir_, 2400));
    SilentPort third, fifth;
    const std::string extra =
        "[COM]\nport=1\n; chosen by hand\nother=7\nbaudrate=2400\n[Extra]\nkey=value\n";
    write_settings({sim.settings_line(1), "COM3=" + third.path(), "COM5=" + fifth.path()}, extra);
    start();

    toolkit::click(main(kIdComPorts));
    toolkit::Window selection = ui_state().port_selection_window;
    ASSERT_TRUE(toolkit::window_shown(selection));
    EXPECT_EQ(toolkit::caption(selection), "Sélection COM - Port");
    EXPECT_EQ(toolkit::get_text({selection, 1}), "OK");
    EXPECT_EQ(toolkit::get_text({selection, 2}), "Abbrechen");
    for (int n = 1; n <= 32; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(toolkit::get_text(box(n)), "COM " + std::to_string(n));
        EXPECT_EQ(toolkit::is_enabled(box(n)), n == 1 || n == 3 || n == 5);
        EXPECT_EQ(toolkit::is_checked(box(n)), n == 1);
    }
    EXPECT_EQ(toolkit::tooltip(box(3)), third.path());
    EXPECT_EQ(toolkit::tooltip(box(2)), missing_device(2));
    // The port is open again at the stored settings while the window is shown.
    EXPECT_NE(ui_state().open_port, nullptr);
    screenshot(selection, "port_selection");

    // Two boxes: the lower existing port wins.
    toolkit::click(box(1));
    toolkit::click(box(5));
    toolkit::click(box(3));
    toolkit::click({selection, 1});
    EXPECT_FALSE(toolkit::window_shown(selection));
    EXPECT_EQ(ui_state().port_number, 3);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 3: 2400 8 EVEN 1");
    EXPECT_NE(ui_state().open_port, nullptr);
    std::string expected = read_settings();
    write_settings({sim.settings_line(1), "COM3=" + third.path(), "COM5=" + fifth.path()},
                   "[COM]\nport=3\n; chosen by hand\nother=7\nbaudrate=2400\n[Extra]\nkey=value\n");
    EXPECT_EQ(expected, read_settings());

    // COM 3 is now held by this program, so it does not pass the probe: COM 5 is taken.
    toolkit::click(main(kIdComPorts));
    EXPECT_TRUE(toolkit::is_checked(box(3)));
    toolkit::click(box(5));
    toolkit::click({selection, 1});
    EXPECT_EQ(ui_state().port_number, 5);

    // Cancel changes nothing.
    std::string before = read_settings();
    toolkit::click(main(kIdComPorts));
    toolkit::click(box(1));
    toolkit::click({selection, 2});
    EXPECT_FALSE(toolkit::window_shown(selection));
    EXPECT_EQ(read_settings(), before);
    EXPECT_EQ(ui_state().port_number, 5);
    EXPECT_TRUE(boxes_.empty());
}

// A stored port that is gone leaves the program usable: the user picks another one.
TEST_F(SettingsTest, AMissingPortAtStartUpIsReplacedByTheUsersChoice) {
    SilentPort other;
    write_settings({"COM4=" + other.path()}, "[COM]\nport=2\nbaudrate=4800\n");
    start();
    toolkit::Window selection = ui_state().port_selection_window;
    ASSERT_TRUE(toolkit::window_shown(selection));
    EXPECT_EQ(ui_state().open_port, nullptr);
    ASSERT_EQ(boxes_with(kSerialBoxCaption), 1);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 2: 4800 8 EVEN 1");
    EXPECT_FALSE(toolkit::is_enabled(box(2)));
    toolkit::click(box(4));
    toolkit::click({selection, 1});
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 4: 4800 8 EVEN 1");
    EXPECT_NE(ui_state().open_port, nullptr);
    EXPECT_NE(read_settings().find("[COM]\nport=4\nbaudrate=4800\n"), std::string::npos);
}

TEST_F(SettingsTest, BaudChangeWritesTheRateAndReopensThePort) {
    SimPort sim;
    ASSERT_TRUE(sim.start(dir_, 2400));
    write_settings({sim.settings_line(1)}, "[COM]\nport=1\nbaudrate=2400\n");
    start();
    toolkit::choose(main(kIdBaudList), 5);
    EXPECT_EQ(ui_state().baud_rate, 9600);
    EXPECT_NE(read_settings().find("[COM]\nport=1\nbaudrate=9600\n"), std::string::npos) << read_settings();
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 9600 8 EVEN 1");
    EXPECT_NE(ui_state().open_port, nullptr);

    // Opening and closing the list without a choice writes the rate again.
    std::filesystem::remove(dir_ + "/Tarvo.ini");
    QComboBox* combo = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == "1017" && qobject_cast<QComboBox*>(w) && w->window()->objectName() == "TESTBOX" &&
            w->isVisible()) {
            combo = qobject_cast<QComboBox*>(w);
        }
    }
    ASSERT_NE(combo, nullptr);
    // The list's own window, shown and hidden as opening and closing it does.
    QWidget* list = combo->view()->window();
    list->show();
    toolkit::process_events(0);
    list->hide();
    EXPECT_TRUE(wait_until([this] { return settings_exist(); }, 1000));
    EXPECT_EQ(read_settings(), "[COM]\nbaudrate=9600\n");
}

// A file that cannot be written (here "Tarvo.ini" is a folder, which stops even root) still
// lets the choice take effect for this session, and says that it was not stored.
TEST_F(SettingsTest, AFailedWriteSaysSoAndTheChoiceHoldsAllTheSame) {
    std::filesystem::create_directory(dir_ + "/Tarvo.ini");
    start();
    boxes_.clear();
    toolkit::choose(main(kIdBaudList), 3);
    ASSERT_EQ(boxes_with("Tarvo Message"), 1);
    for (const RecordedBox& b : boxes_) {
        if (b.caption == "Tarvo Message") {
            EXPECT_EQ(b.text, "Les paramètres n'ont pas pu être enregistrés dans Tarvo.ini.");
        }
    }
    EXPECT_EQ(ui_state().baud_rate, 2400);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 2400 8 EVEN 1");
    // And again at the next start of the port.
    toolkit::click(main(kIdComPorts));
    EXPECT_EQ(ui_state().baud_rate, 2400);
}

// The three Options items: restored from the file at start-up, stored at once when chosen.
TEST_F(SettingsTest, FastTimingAndHexDigitsAreRestoredAndStoredAtOnce) {
    write_settings({}, "[COM]\nport=1\nbaudrate=9600\ntiming=fast\nretries_always=1\n[SEARCH]\nhex_digits=1\n");
    start();
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdFastTiming));
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdHexDigits));
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdRetriesAlways));
    EXPECT_TRUE(ui_state().bus_settings.retries_always);
    toolkit::choose_menu(main_window(), kCmdRetriesAlways);
    EXPECT_FALSE(toolkit::menu_item_checked(main_window(), kCmdRetriesAlways));
    EXPECT_FALSE(ui_state().bus_settings.retries_always);
    EXPECT_NE(read_settings().find("retries_always=0\n"), std::string::npos) << read_settings();
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 9600 8 EVEN 1 rapide");

    toolkit::choose_menu(main_window(), kCmdFastTiming);
    toolkit::choose_menu(main_window(), kCmdHexDigits);
    EXPECT_FALSE(toolkit::menu_item_checked(main_window(), kCmdFastTiming));
    EXPECT_FALSE(toolkit::menu_item_checked(main_window(), kCmdHexDigits));
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 9600 8 EVEN 1");
    EXPECT_NE(read_settings().find("timing=standard\n"), std::string::npos) << read_settings();
    EXPECT_NE(read_settings().find("[SEARCH]\nhex_digits=0\n"), std::string::npos) << read_settings();
    EXPECT_EQ(ui_state().bus_settings.timing, TimingMode::standard);
    EXPECT_FALSE(ui_state().bus_settings.hex_digits);

    toolkit::choose_menu(main_window(), kCmdFastTiming);
    EXPECT_NE(read_settings().find("timing=fast\n"), std::string::npos) << read_settings();
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 1: 9600 8 EVEN 1 rapide");
}

TEST_F(SettingsTest, AFailedWriteOfAnOptionsItemSaysSoAndTheChoiceHolds) {
    std::filesystem::create_directory(dir_ + "/Tarvo.ini");
    start();
    boxes_.clear();
    toolkit::choose_menu(main_window(), kCmdFastTiming);
    EXPECT_EQ(boxes_with("Tarvo Message"), 1);
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdFastTiming));
    EXPECT_EQ(ui_state().bus_settings.timing, TimingMode::fast);
}

// A read-only file is the user's word that it stays as it is, for root as well.
TEST_F(SettingsTest, AReadOnlyFileIsNotReplaced) {
    write_settings({}, "[COM]\nport=1\nbaudrate=9600\n");
    std::filesystem::permissions(dir_ + "/Tarvo.ini", std::filesystem::perms::owner_read);
    const std::string before = read_settings();
    start();
    boxes_.clear();
    toolkit::choose(main(kIdBaudList), 3);
    EXPECT_EQ(boxes_with("Tarvo Message"), 1);
    EXPECT_EQ(ui_state().baud_rate, 2400);
    EXPECT_EQ(read_settings(), before);
}

// A PORTS entry that names a gateway: present when its name resolves, named in the tooltip,
// chosen like a port, and the bus answers through it.
TEST_F(SettingsTest, AGatewayEntryIsAPortToChoose) {
    SimPort sim;
    ASSERT_TRUE(sim.start(dir_, 9600));
    write_settings({"COM7=" + sim.gateway(), "COM8=tcp:gateway.invalid:10001"}, "[COM]\nport=1\nbaudrate=9600\n");
    start();
    toolkit::click(main(kIdComPorts));
    toolkit::Window selection = ui_state().port_selection_window;
    ASSERT_TRUE(toolkit::window_shown(selection));
    EXPECT_TRUE(toolkit::is_enabled(box(7)));
    EXPECT_EQ(toolkit::tooltip(box(7)), sim.gateway());
    EXPECT_FALSE(toolkit::is_enabled(box(8))) << "a name that does not resolve";
    toolkit::click(box(7));
    toolkit::click({selection, 1});
    EXPECT_EQ(ui_state().port_number, 7);
    EXPECT_EQ(toolkit::get_text(main(kIdPortStatus)), "COM 7: 9600 8 EVEN 1");
    ASSERT_NE(ui_state().open_port, nullptr);
    toolkit::click(main(kIdConnectionTest));
    ASSERT_TRUE(wait_until([] { return ui_state().command_running.load() == 0; }, 10000));
    EXPECT_EQ(toolkit::get_text(main(kIdConnectionResult)), "OK");
}

}  // namespace
