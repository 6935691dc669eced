// Gateways in front of the bus: a TCP listener on the loopback address that passes the
// tool's bytes to the devices at a line rate of its own, as an M-Bus-to-Ethernet converter
// does. The COM-port kind also speaks the Telnet option of RFC 2217, written here from the
// server's side.
#include <cstring>

#include "platform/clock.h"
#include "serial/net_socket.h"
#include "serial/telnet_com_port.h"
#include "sim/sim_internal.h"

namespace {

// Parser phases of SimTelnetServer.
enum : uint8_t { in_data, after_iac, in_option, in_sub, in_sub_iac };

// Options the gateway agrees to: binary, suppress go-ahead, the COM-port option.
bool takes_option(uint8_t code) { return code == 0 || code == 3 || code == kTelnetComPortOption; }

void close_client(SimGateway& gateway) {
    net_close(gateway.client_fd);
    gateway.client_fd = kNoSocket;
    gateway.receiver.pending.clear();
    gateway.queue.clear();
    gateway.telnet = SimTelnetServer{};
}

void send_raw(SimGateway& gateway, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size() && gateway.client_fd != kNoSocket) {
        int error = 0;
        int n = net_send_some(gateway.client_fd, bytes.data() + done, static_cast<int>(bytes.size() - done), error);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            close_client(gateway);  // a gateway that cannot keep up drops its client
        }
    }
}

uint32_t value_of(const std::vector<uint8_t>& sub, size_t from, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width && from + i < sub.size(); ++i) value = value << 8 | sub[from + i];
    return value;
}

// One COM-port command (sub = 44, command, value...): answered with command + 100 and the
// value in force, as RFC 2217 asks of a server.
void com_port_command(SimBus& bus, SimGateway& gateway, std::vector<uint8_t>& reply) {
    const std::vector<uint8_t>& sub = gateway.telnet.sub;
    if (sub.size() < 2 || sub[0] != kTelnetComPortOption) return;
    uint8_t command = sub[1];
    std::vector<uint8_t> value(sub.begin() + 2, sub.end());
    if (command == 1) {  // SET-BAUDRATE; 0 asks for the rate in force
        uint32_t asked = value_of(sub, 2, 4);
        if (asked != 0) {
            gateway.baud = static_cast<int>(asked);
            sim_log(bus, "gateway on port %d: rate %d Bd set by the tool", gateway.port, gateway.baud);
        }
        auto rate = static_cast<uint32_t>(gateway.baud);
        value = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 8),
                 static_cast<uint8_t>(rate)};
    } else if (command == 3 && !value.empty() && value[0] != 3 && value[0] != 0) {
        sim_log(bus, "gateway on port %d: parity %d asked; the bus runs even parity", gateway.port, value[0]);
    }
    reply.insert(reply.end(), {kTelnetIac, kTelnetSb, kTelnetComPortOption, static_cast<uint8_t>(command + 100)});
    for (uint8_t b : value) {
        reply.push_back(b);
        if (b == kTelnetIac) reply.push_back(b);
    }
    reply.insert(reply.end(), {kTelnetIac, kTelnetSe});
}

void option_request(SimTelnetServer& telnet, uint8_t code, std::vector<uint8_t>& reply) {
    bool yes = telnet.verb == kTelnetWill || telnet.verb == kTelnetDo;
    if (!yes) return;
    bool take = takes_option(code);
    uint8_t answer = telnet.verb == kTelnetWill ? (take ? kTelnetDo : kTelnetDont) : (take ? kTelnetWill : kTelnetWont);
    reply.insert(reply.end(), {kTelnetIac, answer, code});
}

// A subnegotiation that never ends holds no more than a COM-port command needs: the rest is
// dropped, as the tool's side drops it.
constexpr size_t kSubMax = 16;
void keep_sub_byte(SimTelnetServer& telnet, uint8_t b) {
    if (telnet.sub.size() < kSubMax) telnet.sub.push_back(b);
}

// Splits the tool's stream into data bytes and Telnet commands.
std::vector<uint8_t> take_telnet(SimBus& bus, SimGateway& gateway, const uint8_t* bytes, int count,
                                 std::vector<uint8_t>& reply) {
    SimTelnetServer& t = gateway.telnet;
    std::vector<uint8_t> data;
    for (int i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (t.phase == in_data) {
            if (b == kTelnetIac) {
                t.phase = after_iac;
            } else {
                data.push_back(b);
            }
        } else if (t.phase == after_iac) {
            t.phase = in_data;
            if (b == kTelnetIac) data.push_back(b);
            if (b >= kTelnetWill && b <= kTelnetDont) {
                t.verb = b;
                t.phase = in_option;
            }
            if (b == kTelnetSb) {
                t.sub.clear();
                t.phase = in_sub;
            }
        } else if (t.phase == in_option) {
            option_request(t, b, reply);
            t.phase = in_data;
        } else if (t.phase == in_sub) {
            if (b == kTelnetIac) {
                t.phase = in_sub_iac;
            } else {
                keep_sub_byte(t, b);
            }
        } else {
            if (b == kTelnetSe) {
                com_port_command(bus, gateway, reply);
                t.phase = in_data;
            } else {
                keep_sub_byte(t, b);
                t.phase = in_sub;
            }
        }
    }
    return data;
}

}  // namespace

namespace {

struct PacingName {
    SimGatewayPacing pacing;
    const char* word;
};
constexpr PacingName kPacingNames[] = {
    {SimGatewayPacing::whole, "whole"},
    {SimGatewayPacing::bytes, "bytes"},
    {SimGatewayPacing::chunks, "chunks"},
};

// When the byte at `index` of a piece is through the gateway's serial side, in ms after the
// request: the piece's own time, then one byte time more per byte.
int byte_due_ms(const SimPiece& piece, size_t index, int baud) {
    return piece.delay_ms + static_cast<int>((static_cast<int64_t>(index) * 11 * 1000 + baud - 1) / baud);
}

}  // namespace

bool sim_parse_gateway_pacing(const std::string& word, SimGatewayPacing& pacing) {
    for (const PacingName& row : kPacingNames) {
        if (word == row.word) {
            pacing = row.pacing;
            return true;
        }
    }
    return false;
}

SimAnswer sim_gateway_paced(SimGateway& gateway, const SimAnswer& answer, int baud) {
    if (gateway.pacing == SimGatewayPacing::whole) return answer;
    SimAnswer paced;
    int chunk_left = 0;
    int not_before = 0;  // a later chunk never overtakes an earlier one
    for (const SimPiece& piece : answer.pieces) {
        for (size_t i = 0; i < piece.bytes.size(); ++i) {
            int due = byte_due_ms(piece, i, baud);
            if (gateway.pacing == SimGatewayPacing::bytes) {
                paced.pieces.push_back(SimPiece{due, {piece.bytes[i]}});
                continue;
            }
            if (chunk_left == 0) {
                chunk_left = 1 + sim_random_below(gateway.rng, kSimChunkBytesMax);
                paced.pieces.push_back(SimPiece{0, {}});
            }
            SimPiece& chunk = paced.pieces.back();
            chunk.bytes.push_back(piece.bytes[i]);
            chunk.delay_ms = due > not_before ? due : not_before;
            if (--chunk_left == 0) {
                chunk.delay_ms += sim_random_below(gateway.rng, kSimChunkPauseMaxMs + 1);
                not_before = chunk.delay_ms;
            }
        }
    }
    if (chunk_left > 0) paced.pieces.back().delay_ms += sim_random_below(gateway.rng, kSimChunkPauseMaxMs + 1);
    return paced;
}

bool sim_gateway_listen(std::vector<SimGateway>& gateways, const SimGatewayConfig& entry, int baud,
                        std::string& error) {
    SimGateway gateway;
    gateway.kind = entry.kind;
    gateway.pacing = entry.pacing;
    gateway.baud = baud;
    // A test server never listens beyond this machine.
    gateway.listen_fd = net_listen_loopback(entry.port, gateway.port, error);
    if (gateway.listen_fd == kNoSocket) return false;
    gateways.push_back(std::move(gateway));
    return true;
}

void sim_gateway_accept(SimBus& bus, SimGateway& gateway) {
    NetSocket socket = net_accept(gateway.listen_fd);
    if (socket == kNoSocket) return;
    close_client(gateway);
    gateway.client_fd = socket;
    gateway.rng = bus.seed + 1;  // each connection's chunks are drawn alike
    sim_log(bus, "gateway on port %d: tool connected", gateway.port);
}

void sim_gateway_take(SimBus& bus, SimGateway& gateway) {
    uint8_t buffer[512];
    while (gateway.client_fd != kNoSocket) {
        int error = 0;
        int got = net_receive(gateway.client_fd, buffer, static_cast<int>(sizeof buffer), error);
        if (got == 0) return;
        if (got < 0) {
            sim_log(bus, "gateway on port %d: tool disconnected", gateway.port);
            close_client(gateway);
            return;
        }
        std::vector<uint8_t> reply;
        std::vector<uint8_t> data;
        if (gateway.kind == SimGatewayKind::com_port) {
            data = take_telnet(bus, gateway, buffer, got, reply);
        } else {
            data.assign(buffer, buffer + got);
        }
        if (!reply.empty()) send_raw(gateway, reply);
        if (data.empty()) continue;
        int64_t now = monotonic_ms();
        SimAnswer answer;
        sim_receive(bus, gateway.receiver, data.data(), static_cast<int>(data.size()), gateway.baud, now, answer);
        sim_schedule(gateway.queue, sim_gateway_paced(gateway, answer, gateway.baud), now);
    }
}

void sim_gateway_send_due(SimGateway& gateway) {
    int64_t now = monotonic_ms();
    while (gateway.client_fd != kNoSocket && !gateway.queue.empty() && gateway.queue.front().due_ms <= now) {
        std::vector<uint8_t> bytes;
        for (uint8_t b : gateway.queue.front().bytes) {
            bytes.push_back(b);
            if (b == kTelnetIac && gateway.kind == SimGatewayKind::com_port) bytes.push_back(b);
        }
        gateway.queue.erase(gateway.queue.begin());
        send_raw(gateway, bytes);
    }
}

void sim_gateway_close(SimGateway& gateway) {
    close_client(gateway);
    net_close(gateway.listen_fd);
    gateway.listen_fd = kNoSocket;
}

// Gateways without a pty: each socket looked at in turn, a millisecond apart, so that an
// answer leaves within a millisecond of its time.
void sim_gateways_serve(std::vector<SimGateway>& gateways, SimBus& bus, const std::atomic<bool>& stop) {
    begin_fine_timing();
    while (!stop.load()) {
        for (SimGateway& gateway : gateways) {
            int error = 0;
            if (net_poll(gateway.listen_fd, false, 0, error) == NetStatus::ready) sim_gateway_accept(bus, gateway);
            if (gateway.client_fd != kNoSocket && net_poll(gateway.client_fd, false, 0, error) != NetStatus::not_yet)
                sim_gateway_take(bus, gateway);
            sim_gateway_send_due(gateway);
        }
        sleep_ms(1);
    }
    end_fine_timing();
}
