#pragma once
// The JSON forms of decoded telegrams (documents and lines), made from the typed records; the
// CSV form is in mbus/commands/readout_export.h. Their fields are described in docs/json.md.
#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

// The version of the JSON layout, the "format" of every document.
inline constexpr int kJsonFormat = 1;

// One telegram, numbered as given, with its header and records; CI 0x70 answers carry their
// application error instead of records.
nlohmann::ordered_json telegram_json(const uint8_t* telegram, int length, int number);

// Indented documents for people; one object a line for streams.
void print_json_document(std::ostream& out, const nlohmann::ordered_json& document);
void print_json_line(std::ostream& out, const nlohmann::ordered_json& object);

// A document {"format": 1, "<key>": [...]} written item by item as it grows, the same text as
// print_json_document of the whole: memory stays that of one item. finish() (or the
// destructor) closes it.
class JsonListDocument {
public:
    JsonListDocument(std::ostream& out, const char* key);
    ~JsonListDocument();
    JsonListDocument(const JsonListDocument&) = delete;
    JsonListDocument& operator=(const JsonListDocument&) = delete;
    void add(const nlohmann::ordered_json& item);
    void finish();

private:
    std::ostream& out_;
    int items_ = 0;
    bool finished_ = false;
};

// "application error N: TEXT" of a CI 0x70 answer.
std::string application_error_message(const uint8_t* telegram, int length);
