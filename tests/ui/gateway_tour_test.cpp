// The window program over a gateway port, as a Windows user without hardware meets it:
// Tarvo.ini points COM1 at the simulated bus's TCP gateway; the connection test, the search
// and the readout of the temperature converter, in real time.
#include <atomic>
#include <thread>

#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "views_fixture.h"

namespace {

class GatewayTourTest : public ViewsTest {
protected:
    void TearDown() override {
        stop_.store(true);
        if (server_.joinable()) server_.join();
        for (SimGateway& gateway : gateways_) sim_gateway_close(gateway);
        ViewsTest::TearDown();
    }
    // The demo bus behind a raw TCP gateway; its device for the port table.
    std::string serve_gateway(int baud) {
        sim_demo_bus(gateway_bus_, baud);
        std::string error;
        EXPECT_TRUE(sim_gateway_listen(gateways_, {SimGatewayKind::raw_tcp, 0}, baud, error)) << error;
        if (gateways_.empty()) return std::string();
        server_ = std::thread([this] { sim_gateways_serve(gateways_, gateway_bus_, stop_); });
        return "tcp:127.0.0.1:" + std::to_string(gateways_.front().port);
    }

private:
    SimBus gateway_bus_;
    std::vector<SimGateway> gateways_;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

TEST_F(GatewayTourTest, ConnectionTestSearchAndReadoutOverTheTcpGateway) {
    std::string device = serve_gateway(9600);
    ASSERT_FALSE(device.empty());
    write_settings({"COM1=" + device}, "[COM]\nport=1\nbaudrate=9600\ntiming=fast\n");
    start();
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
    UiState& ui = ui_state();
    ASSERT_NE(ui.open_port, nullptr);
    toolkit::click(main(kIdConnectionTest));
    wait_idle(20000);
    EXPECT_EQ(toolkit::get_text(main(kIdConnectionResult)), "OK");
    toolkit::click(main(kIdStartSearch));
    wait_idle(120000);
    EXPECT_EQ(toolkit::list_row_count(ui.search_list), 5);
    click_device("21040117-PLM-30-0");
    EXPECT_EQ(values(), (std::vector<std::string>{"9600", "1", "1095.0 Ohm", "1.5 Ohm", "21.2 °C",
                                                  "PT1000 (-30...+130°C)", "-1.2 °C"}));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
}

}  // namespace
