#pragma once
// Fixed-capacity texts: always terminated, cut when too long, trivially copyable so that a
// zeroed record is a valid record of empty texts. Core texts are Windows-1252 bytes.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
struct FixedText {
    static_assert(N >= 2);
    static constexpr std::size_t capacity = N;
    char buf[N];

    void clear() { buf[0] = '\0'; }
    void set(const char* text) { set(std::string_view(text ? text : "")); }
    // From the start: the decoder sets several texts per record, and measuring the old text
    // first cost more than the copy.
    void set(std::string_view text) { put_at(0, text); }
    void append(const char* text) { append(std::string_view(text ? text : "")); }
    void append(std::string_view text) { put_at(size(), text); }
    void append(char c) { append(std::string_view(&c, 1)); }

    __attribute__((format(printf, 2, 3))) void format(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, N, fmt, ap);
        va_end(ap);
    }
    __attribute__((format(printf, 2, 3))) void append_format(const char* fmt, ...) {
        std::size_t used = size();
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf + used, N - used, fmt, ap);
        va_end(ap);
    }

    const char* c_str() const { return buf; }
    std::size_t size() const { return strnlen(buf, N - 1); }
    bool empty() const { return buf[0] == '\0'; }
    std::string_view view() const { return std::string_view(buf, size()); }

    bool operator==(const char* other) const { return std::strcmp(buf, other ? other : "") == 0; }
    template <std::size_t M>
    bool operator==(const FixedText<M>& other) const {
        return std::strcmp(buf, other.buf) == 0;
    }

private:
    void put_at(std::size_t used, std::string_view text) {
        std::size_t room = N - 1 - used;
        std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(buf + used, text.data(), n);
        buf[used + n] = '\0';
    }
};

// Windows-1252 to UTF-8, for everything that leaves the core (terminal, JSON, windows).
std::string cp1252_to_utf8(std::string_view text);
// UTF-8 to Windows-1252; characters with no Windows-1252 form become '?'.
std::string utf8_to_cp1252(std::string_view text);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
