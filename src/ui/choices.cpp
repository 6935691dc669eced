#include "ui/choices.h"

#include <string>

#include "platform/text.h"

namespace {

// Built once from the core's table; never destroyed, as the lists may outlive main.
template <std::size_t N>
struct ChoiceTexts {
    std::array<std::string, N> owned;
    std::array<const char*, N> pointers;
};

template <std::size_t N, class Make>
const std::array<const char*, N>& texts_from(Make make) {
    static const ChoiceTexts<N>* texts = [&] {
        auto* built = new ChoiceTexts<N>;
        for (std::size_t i = 0; i < N; ++i) {
            built->owned[i] = make(i);
            built->pointers[i] = built->owned[i].c_str();
        }
        return built;
    }();
    return texts->pointers;
}

}  // namespace

const std::array<const char*, kBaudRateCount>& baud_texts() {
    return texts_from<kBaudRateCount>([](std::size_t i) { return std::to_string(kBaudRates[i]); });
}

const std::array<const char*, kSensorTypeCount>& sensor_texts() {
    return texts_from<kSensorTypeCount>([](std::size_t i) { return cp1252_to_utf8(kSensorTypes[i]); });
}
