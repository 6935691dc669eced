// The connection test from the main window against the simulated bus (real time).
#include "ui/resource_ids.h"
#include "ui/worker.h"
#include "ui_fixture.h"

namespace {

class ConnectionTest : public UiTest {};

TEST_F(ConnectionTest, OkAtTheDeviceRateAndNoConnectionAtAnother) {
    SimPort sim;
    // At 9600 and above a try takes about half a second, at the slower rates a second.
    ASSERT_TRUE(sim.start(dir_, 9600));
    write_settings({sim.settings_line(1)}, "[COM]\nport=1\nbaudrate=9600\n");
    start();
    auto test_connection = [this] {
        toolkit::click(main(kIdConnectionTest));
        EXPECT_EQ(toolkit::get_text(main(kIdConnectionResult)), "");
        EXPECT_TRUE(wait_until([] { return workers_alive() == 0; }, 5000));
        return toolkit::get_text(main(kIdConnectionResult));
    };
    EXPECT_EQ(test_connection(), "OK");
    screenshot(main_window(), "connection_ok");

    toolkit::choose_menu(main_window(), kCmdExtendedRates);
    toolkit::choose(main(kIdBaudList), 6);  // 19200: the devices do not hear it
    EXPECT_EQ(test_connection(), "Pas de connexion");
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
