// A readout printed in the forms of `tarvo-cli decode`, as if its rows were one telegram
// under the header of the last telegram read.
#include <ostream>

#include "cli/read_command.h"

void print_readout(const ReadoutResult& result, DecodeFormat format, std::ostream& out) {
    int count = 0;
    while (count < kMaxRows && result.rows[count].telegram_number != 0) ++count;
    int last = count > 0 ? result.rows[count - 1].telegram_number : 1;
    (void)format;
    print_decoded_text(out, last, result.header, result.rows, count);
}
