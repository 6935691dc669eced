#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "cli/bus_options.h"

namespace {

bool is_command(const CLI::App& app, const std::string& name) {
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == name) return true;
    }
    return false;
}

// The bus options as the commands take them, from the one place that adds them.
const CLI::App& bus_options_app() {
    static const auto* app = [] {
        auto* made = new CLI::App;
        static BusOptions unused;
        add_bus_options(*made, unused);
        return made;
    }();
    return *app;
}

std::string unknown_command(const CLI::App& app, const std::string& typed) {
    std::string text = "unknown command '" + typed + "'";
    std::string near = nearest_command(app, typed);
    return near.empty() ? text : text + " (did you mean '" + near + "'?)";
}

// Edits between two words, a swap of neighbours counted as one.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "help", "help COMMAND": that command's --help.
CommandLine help_request(const CLI::App& app, const std::vector<std::string>& args, std::size_t at) {
    if (at + 1 == args.size()) return {{"--help"}, ""};
    const std::string& topic = args[at + 1];
    if (topic == "--help" || topic == "-h") return {{"help", "--help"}, ""};
    if (!is_command(app, topic)) return {args, unknown_command(app, topic)};
    if (at + 2 < args.size()) return {args, "unexpected argument '" + args[at + 2] + "'"};
    return {{topic, "--help"}, ""};
}

// The first option name in a parser message ("--port: ..." or "... arguments to --port, got 0").
std::string option_in(const std::string& what) {
    std::size_t at = what.find("--");
    if (at == std::string::npos) return "";
    std::size_t end = what.find_first_of(" :,=", at);
    return what.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string after_colon(const std::string& what) {
    std::size_t at = what.find(": ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

std::string extras_text(const std::string& what, const CLI::App*) {
    std::string first = after_colon(what);
    first = first.substr(0, first.find(' '));
    return (first.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") + first + "'";
}

std::string required_text(const std::string& what, const CLI::App* command) {
    std::string name = what.substr(0, what.find(" is required"));
    if (!command || name == "A subcommand") return "a command is required";
    const CLI::Option* option = command->get_option_no_throw(name);
    std::string text = command->get_name() + " needs " + name;
    return option && !option->get_description().empty() ? text + " (" + option->get_description() + ")" : text;
}

std::string validation_text(const std::string& what, const CLI::App*) {
    std::size_t at = what.find(": takes ");
    return at == std::string::npos ? what : what.substr(0, at) + what.substr(at + 1);
}

std::string excludes_text(const std::string& what, const CLI::App*) {
    std::size_t at = what.find(" excludes ");
    if (at == std::string::npos) return what;
    return what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be given together";
}

std::string mismatch_text(const std::string& what, const CLI::App*) {
    std::string name = option_in(what);
    return name.empty() ? what : name + " needs a value";
}

std::string conversion_text(const std::string& what, const CLI::App*) {
    std::string name = option_in(what);
    if (name.empty()) return what;
    if (what.find("for a flag") != std::string::npos || what.find("true/false") != std::string::npos) {
        return name + " takes no value";
    }
    return name + " does not take that value";
}

template <class Error>
bool is_a(const CLI::ParseError& error) {
    return dynamic_cast<const Error*>(&error) != nullptr;
}

// By the error's class: its name is not always the class's (an extra argument of a command
// carries the command's name).
struct ParseErrorRewrite {
    bool (*matches)(const CLI::ParseError& error);
    std::string (*text)(const std::string& what, const CLI::App* command);
};
constexpr ParseErrorRewrite kRewrites[] = {
    {is_a<CLI::ExtrasError>, extras_text},         {is_a<CLI::RequiredError>, required_text},
    {is_a<CLI::ValidationError>, validation_text}, {is_a<CLI::ExcludesError>, excludes_text},
    {is_a<CLI::ArgumentMismatch>, mismatch_text},  {is_a<CLI::ConversionError>, conversion_text},
};

// Option value names only: what an option takes is said in its description.
class ToolFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        if (!option->get_option_text().empty()) return " " + option->get_option_text();
        if (option->get_positional()) return "";
        if (option->get_expected_max() == 0) return "";
        std::string type = option->get_type_name();
        return " " + get_label(type.substr(0, type.find(':')));
    }
};

}  // namespace

CommandLine arrange_command_line(const CLI::App& app, std::vector<std::string> args) {
    std::vector<std::string> bus;
    std::size_t at = 0;
    for (; at < args.size() && args[at].size() > 1 && args[at][0] == '-'; ++at) {
        const std::string& arg = args[at];
        if (arg == "--help" || arg == "-h" || arg == "--version") return {args, ""};
        const std::string name = arg.substr(0, arg.find('='));
        const CLI::Option* option = bus_options_app().get_option_no_throw(name);
        if (!option || name.rfind("--", 0) != 0) return {args, "unknown option '" + arg + "'"};
        bus.push_back(arg);
        if (option->get_expected_max() == 0 || name.size() < arg.size()) continue;
        if (++at == args.size()) return {args, name + " needs a value"};
        bus.push_back(args[at]);
    }
    if (at == args.size()) return {args, bus.empty() ? "" : "a command is required"};
    const std::string& command = args[at];
    if (command == "help") return help_request(app, args, at);
    if (!is_command(app, command)) return {args, unknown_command(app, command)};
    std::vector<std::string> arranged{command};
    arranged.insert(arranged.end(), bus.begin(), bus.end());
    arranged.insert(arranged.end(), args.begin() + static_cast<long>(at) + 1, args.end());
    return {arranged, ""};
}

std::string nearest_command(const CLI::App& app, const std::string& typed) {
    std::string best;
    std::size_t best_distance = std::max<std::size_t>(1, typed.size() / 3) + 1;
    for (const CLI::App* command : app.get_subcommands({})) {
        std::size_t distance = edit_distance(typed, command->get_name());
        if (distance < best_distance) {
            best = command->get_name();
            best_distance = distance;
        }
    }
    return best;
}

std::string parse_error_text(const CLI::ParseError& error, const CLI::App* command) {
    const std::string what = error.what();
    for (const ParseErrorRewrite& rewrite : kRewrites) {
        if (rewrite.matches(error)) return rewrite.text(what, command);
    }
    std::string text = what;
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void use_tool_help_style(CLI::App& app) {
    auto formatter = std::make_shared<ToolFormatter>();
    formatter->label("SUBCOMMAND", "COMMAND");
    formatter->column_width(24);
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "print this help and exit");
    for (CLI::App* command : app.get_subcommands({})) {
        command->formatter(formatter);
        command->set_help_flag("-h,--help", "print this help and exit");
        command->group("Commands");
    }
}

CLI::Validator whole_number_in(int low, int high, const std::string& what) {
    return CLI::Validator(
        [=](std::string& value) {
            bool digits = !value.empty() && value.size() <= 9 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
            if (digits && std::stoi(value) >= low && std::stoi(value) <= high) return std::string();
            return "takes " + what + " from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                   value + "\"";
        },
        "", "WHOLE_NUMBER_IN");
}

CLI::Validator one_of(const std::vector<std::string>& values, const std::string& what) {
    return CLI::Validator(
        [=](std::string& value) {
            if (std::find(values.begin(), values.end(), value) != values.end()) return std::string();
            std::string list;
            for (std::size_t i = 0; i < values.size(); ++i) {
                list += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + values[i];
            }
            return "takes " + what + list + ", not \"" + value + "\"";
        },
        "", "ONE_OF");
}
