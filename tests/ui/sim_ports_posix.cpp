// The simulated bus and a silent port behind pseudo-terminals.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "sim/sim.h"
#include "ui_fixture.h"

SimPort::~SimPort() {
    if (pty_) sim_pty_stop(pty_);
    delete bus_;
}

bool SimPort::start(const std::string& folder, int device_baud) {
    bus_ = new SimBus;
    sim_demo_bus(*bus_, device_baud);
    link_ = folder + "/tarvo-bus";
    std::string error;
    // A raw TCP gateway in front of the same bus, as an installer's Ethernet converter.
    pty_ = sim_pty_start(*bus_, link_.c_str(), error, {{SimGatewayKind::raw_tcp, 0}});
    EXPECT_NE(pty_, nullptr) << error;
    if (pty_) gateway_ = "tcp:127.0.0.1:" + std::to_string(pty_->gateways[0].port);
    return pty_ != nullptr;
}

SilentPort::SilentPort() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    if (master_ < 0) return;
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
}

SilentPort::~SilentPort() {
    if (master_ >= 0) close(master_);
}
