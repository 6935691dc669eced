#include "cli/device_argument.h"

#include <cctype>

#include "mbus/commands/parameter_input.h"
#include "mbus/commands/readout.h"
#include "mbus/decode/decode.h"
#include "platform/text.h"

namespace {

constexpr const char* kForms =
    "give its secondary address as search prints it, 8 digits (0-9, a-e; no wildcard f), the manufacturer, "
    "the version and the medium, such as 12345678-ABC-1-7; or the 16 hex digits of libmbus, such as "
    "4571230938461404; or --primary N";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The libmbus form: the identification number, then the manufacturer (low byte first), the
// version and the medium bytes as the telegram has them.
bool from_hex16(const std::string& text, std::string& secondary) {
    if (text.size() != 16) return false;
    for (char c : text) {
        if (hex_value(c) < 0) return false;
    }
    auto byte_at = [&](int i) { return hex_value(text[i]) * 16 + hex_value(text[i + 1]); };
    char letters[4];
    manufacturer_letters(static_cast<uint16_t>(byte_at(8) | byte_at(10) << 8), letters);
    secondary = text.substr(0, 8);
    for (char& c : secondary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    secondary += std::string("-") + letters + "-" + std::to_string(byte_at(12)) + "-" + std::to_string(byte_at(14));
    return true;
}

// The search writes the second and third letters from 0x40..0x5F, so a lower-case one there was
// typed so: the three are then taken in capitals. A first letter the search wrote in lower
// case (a code from 0x6000) is kept as it stands when the others are capitals.
void capitalise_manufacturer(std::string& text) {
    if (text.size() < 12 || text[8] != '-') return;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (!lower(text[10]) && !lower(text[11])) return;
    for (int i = 9; i <= 11; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

// Digits only, 0..250: a made-up address would be read all the same.
bool primary_address(const std::string& text, int& address) {
    bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    address = digits ? std::stoi(text) : -1;
    return digits && address <= kMaxReadablePrimaryAddress;
}

}  // namespace

std::string DeviceTarget::name() const {
    return by_primary() ? "primary address " + std::to_string(primary) : cp1252_to_utf8(secondary);
}

void add_device_argument(CLI::App& command, DeviceArgument& argument) {
    command.add_option("SECONDARY", argument.secondary,
                       "the device's secondary address, as search prints it or as 16 hex digits");
    command.add_option("--primary", argument.primary, "address the device by its primary address, 0..250, instead")
        ->option_text("N");
}

void add_device_argument(CLI::App& command, DeviceArgument& argument, const char* value_name,
                         std::string& value, const char* value_help) {
    add_device_argument(command, argument);
    command.add_option(value_name, value, value_help);
    const std::string name = value_name;
    command.callback([&argument, &value, name] {
        if (!argument.primary.empty() && value.empty()) std::swap(value, argument.secondary);
        if (value.empty()) throw CLI::RequiredError(name);
    });
}

// The search writes the number's letters a..e in lower case: a number typed in capitals names
// the same device, and must be stored and compared as the search wrote it.
void lower_number_letters(std::string& text) {
    for (std::size_t i = 0; i < 8 && i < text.size(); ++i) {
        if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
}

bool parse_device_secondary(const std::string& text, std::string& secondary) {
    if (from_hex16(text, secondary)) return is_device_secondary_address(secondary.c_str());
    secondary = utf8_to_cp1252(text);
    lower_number_letters(secondary);
    capitalise_manufacturer(secondary);
    return is_device_secondary_address(secondary.c_str());
}

bool resolve_device(const DeviceArgument& argument, DeviceTarget& target, std::ostream& err) {
    target = {};
    target.force = argument.force;
    const bool secondary = !argument.secondary.empty();
    const bool primary = !argument.primary.empty();
    if (secondary == primary) {
        err << "tarvo-cli: " << (secondary ? "give the device once: " : "which device? ") << kForms << "\n";
        return false;
    }
    if (primary) {
        if (primary_address(argument.primary, target.primary)) return true;
        err << "tarvo-cli: --primary takes a primary address from 0 to " << kMaxReadablePrimaryAddress << ", not \""
            << argument.primary << "\"\n";
        return false;
    }
    if (parse_device_secondary(argument.secondary, target.secondary)) return true;
    err << "tarvo-cli: \"" << argument.secondary << "\" does not name one device: " << kForms << "\n";
    target.secondary.clear();
    return false;
}
