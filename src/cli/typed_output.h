#pragma once
// The machine-readable forms of decoded telegrams: JSON (documents and lines) and CSV, made
// from the typed records. Their fields are described in docs/json.md.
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

// RFC 4180, CRLF line ends; one row per record under one header line. A telegram without
// the long header (an application error) has no rows.
void print_typed_csv_header(std::ostream& out);
void print_typed_csv(std::ostream& out, const uint8_t* telegram, int length, int number);

// "application error N: TEXT" of a CI 0x70 answer.
std::string application_error_message(const uint8_t* telegram, int length);
