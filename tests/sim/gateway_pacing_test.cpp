// How the simulated gateways forward an answer: the same bytes in the same order, byte by byte
// at the wire's pace, or in chunks after pauses.
#include <gtest/gtest.h>

#include "sim/sim.h"
#include "sim_fixture.h"

namespace {

TEST(GatewayPacing, KeepsTheBytesAndTheirOrderAtTheWiresPaceOrLater) {
    // An echo of 5 bytes at once, then a 30-byte answer from 20 ms on.
    SimAnswer answer;
    answer.pieces.push_back({0, hex("10 7B 01 7C 16")});
    Bytes frame;
    for (int i = 0; i < 30; ++i) frame.push_back(static_cast<uint8_t>(i));
    answer.pieces.push_back({20, frame});
    const Bytes all = sim_answer_bytes(answer);
    const int baud = 2400;  // 4.6 ms a byte

    struct Case {
        SimGatewayPacing pacing;
        size_t piece_bytes_max;
        bool at_wire_pace;  // no byte before it has crossed the gateway's serial side
    };
    const Case cases[] = {
        {SimGatewayPacing::whole, all.size(), false},
        {SimGatewayPacing::bytes, 1, true},
        {SimGatewayPacing::chunks, static_cast<size_t>(kSimChunkBytesMax), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pacing));
        SimGateway gateway;
        gateway.pacing = c.pacing;
        SimAnswer paced = sim_gateway_paced(gateway, answer, baud);
        EXPECT_TRUE(same_bytes(all, sim_answer_bytes(paced)));
        int through = 0;  // bytes forwarded so far
        int last_delay = 0;
        for (const SimPiece& piece : paced.pieces) {
            EXPECT_GE(piece.delay_ms, last_delay) << "a piece overtakes an earlier one";
            EXPECT_LE(piece.bytes.size(), c.piece_bytes_max);
            last_delay = piece.delay_ms;
            through += static_cast<int>(piece.bytes.size());
            const int in_frame = through - 5;
            const int earliest = in_frame > 0 ? 20 + (in_frame - 1) * 11 * 1000 / baud : (through - 1) * 11 * 1000 / baud;
            EXPECT_GE(piece.delay_ms, c.at_wire_pace ? earliest : 0) << "byte " << through;
        }
        EXPECT_GE(paced.pieces.size(), all.size() / c.piece_bytes_max);
    }
}

TEST(GatewayPacing, NamesItsThreeWays) {
    SimGatewayPacing pacing = SimGatewayPacing::whole;
    EXPECT_TRUE(sim_parse_gateway_pacing("chunks", pacing));
    EXPECT_EQ(pacing, SimGatewayPacing::chunks);
    EXPECT_TRUE(sim_parse_gateway_pacing("bytes", pacing));
    EXPECT_EQ(pacing, SimGatewayPacing::bytes);
    EXPECT_FALSE(sim_parse_gateway_pacing("lines", pacing));
    EXPECT_EQ(pacing, SimGatewayPacing::bytes);
}

}  // namespace
