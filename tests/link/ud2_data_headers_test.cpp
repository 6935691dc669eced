// Which data headers the answer check takes: a readout takes all three, a search only the long.
#include <gtest/gtest.h>

#include <cstring>

#include "mbus/link/transact.h"
#include "test_support.h"

namespace {

Ud2Faults faults_of(const std::string& body_hex, DataHeaders accepted) {
    const Bytes frame = long_frame_around(hex(body_hex));
    LinkContext link{};
    std::memcpy(link.rx, frame.data(), frame.size());
    link.rx_length = static_cast<int32_t>(frame.size());
    return ud2_faults(link, accepted);
}

TEST(Ud2DataHeaders, EachHeaderWithItsShortestLength) {
    struct Case {
        const char* body;
        unsigned any, long_only;
    };
    for (const Case& c : {
             Case{"08 05 72 78 56 34 12 3A 63 01 07 00 00 00 00", 0, 0},
             Case{"08 05 72 78 56 34 12 3A 63 01 07 00 00 00", ud2_too_short, ud2_too_short},
             Case{"08 05 7A 00 00 00 00", 0, ud2_header},
             Case{"08 05 7A 00 00 00", ud2_too_short, ud2_header},
             Case{"08 05 78", 0, ud2_header},
             Case{"08 05 78 0C 13 01 00 00 00", 0, ud2_header},
             Case{"08 05 76 78 56 34 12 3A 63 01 07 00 00 00 00", ud2_header, ud2_header},
         }) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(faults_of(c.body, DataHeaders::any).bits, c.any);
        EXPECT_EQ(faults_of(c.body, DataHeaders::long_only).bits, c.long_only);
    }
}

}  // namespace
