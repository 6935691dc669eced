// A readout printed in the forms of `tarvo-cli decode`: the text as if its rows were one
// telegram under the header of the last telegram read; JSON and CSV from every telegram kept.
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

#include "cli/read_command.h"
#include "cli/typed_output.h"
#include "mbus/commands/readout_export.h"
#include "mbus/decode/decode.h"
#include "mbus/link/transact.h"

bool refused_by_application(const ReadoutResult& result) {
    auto link = std::make_unique<LinkContext>();
    std::memcpy(link->rx, result.refused.bytes, static_cast<std::size_t>(result.refused.length));
    link->rx_length = result.refused.length;
    return is_application_error_answer(*link);
}

namespace {

void print_text_rows(const ReadoutResult& result, std::ostream& out) {
    int count = 0;
    while (count < kMaxRows && result.rows[count].telegram_number != 0) ++count;
    const int last = count > 0 ? result.rows[count - 1].telegram_number : 1;
    print_decoded_text(out, last, result.header, result.rows, count);
}

}  // namespace

std::string readout_failure(const ReadoutResult& result, const ReadoutOutcome& outcome) {
    if (outcome.valid) return "";
    const int number = outcome.telegrams + 1;
    if (refused_by_application(result)) {
        return "data telegram " + std::to_string(number) + " answered with " +
               application_error_message(result.refused.bytes, result.refused.length);
    }
    if (outcome.telegrams == 0) return "no valid data telegram";
    return "data telegram " + std::to_string(number) + " was invalid";
}

void print_readout(const ReadoutResult& result, const ReadoutOutcome& outcome, DecodeFormat format,
                   const ReadInfo& info, std::ostream& out) {
    const int kept = result.telegram_count < kMaxTelegrams ? result.telegram_count : kMaxTelegrams;
    const bool application_error = refused_by_application(result);
    auto each_telegram = [&](auto visit) {
        for (int k = 0; k < kept; ++k) visit(result.telegrams[k], k + 1);
        if (application_error) visit(result.refused, kept + 1);
    };
    switch (format) {
        case DecodeFormat::text:
            if (outcome.telegrams > 0) print_text_rows(result, out);
            break;
        case DecodeFormat::csv: write_readout_csv(out, result); break;
        case DecodeFormat::json_lines:
            each_telegram([&](const ReceivedTelegram& t, int n) {
                print_json_line(out, json_line(telegram_json(t.bytes, t.length, n)));
            });
            break;
        case DecodeFormat::json: {
            nlohmann::ordered_json doc = {{"format", kJsonFormat}, {"read_at", info.read_at}, {"port", info.port},
                                          {"baud", info.baud},     {"secondary", info.secondary}};
            doc["telegrams"] = nlohmann::ordered_json::array();
            each_telegram([&](const ReceivedTelegram& t, int n) {
                doc["telegrams"].push_back(telegram_json(t.bytes, t.length, n));
            });
            const std::string failure = readout_failure(result, outcome);
            doc["outcome"] = {{"complete", outcome.valid},
                              {"telegrams", outcome.telegrams},
                              {"error", failure.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure)}};
            print_json_document(out, doc);
            break;
        }
    }
}
