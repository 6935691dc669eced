#include "test_support.h"

#include "mbus/commands/command_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/debug.h"

Bytes hex(const std::string& text) {
    Bytes out;
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\t') continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) {
            ADD_FAILURE() << "not hex: '" << c << "' in " << text;
            return out;
        }
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    if (pending >= 0) ADD_FAILURE() << "odd number of hex digits in " << text;
    return out;
}

std::string to_hex(const uint8_t* bytes, int count) {
    std::string out;
    char buf[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), static_cast<int>(bytes.size())); }

::testing::AssertionResult same_bytes(const std::string& expected_hex, const uint8_t* actual, int count) {
    Bytes expected = hex(expected_hex);
    int n = std::min(count, static_cast<int>(expected.size()));
    for (int i = 0; i < n; ++i) {
        if (expected[i] != actual[i]) {
            char what[96];
            std::snprintf(what, sizeof what, "byte %d differs: expected %02X, got %02X\n", i, expected[i], actual[i]);
            return ::testing::AssertionFailure() << what << "expected " << to_hex(expected) << "\n     got "
                                                 << to_hex(actual, count);
        }
    }
    if (count != static_cast<int>(expected.size())) {
        return ::testing::AssertionFailure() << "length differs: expected " << expected.size() << ", got " << count
                                             << "\nexpected " << to_hex(expected) << "\n     got " << to_hex(actual, count);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_bytes(const std::string& expected_hex, const Bytes& actual) {
    return same_bytes(expected_hex, actual.data(), static_cast<int>(actual.size()));
}

Bytes long_frame_around(const Bytes& body) {
    Bytes frame;
    frame.reserve(body.size() + 6);
    const auto length = static_cast<uint8_t>(body.size());
    for (uint8_t b : {uint8_t{0x68}, length, length, uint8_t{0x68}}) frame.push_back(b);
    unsigned sum = 0;
    for (uint8_t b : body) {
        frame.push_back(b);
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(0x16);
    return frame;
}

VirtualClock::VirtualClock() {
    hooks_.now_ms = [](void* c) { return static_cast<VirtualClock*>(c)->now; };
    hooks_.sleep_ms = [](void* c, int ms) {
        auto* self = static_cast<VirtualClock*>(c);
        self->sleeps.push_back(ms);
        self->now += ms;
    };
    hooks_.context = this;
    set_clock_hooks(&hooks_);
}

VirtualClock::~VirtualClock() { set_clock_hooks(nullptr); }

DebugCapture::DebugCapture() {
    debug_set_enabled(true);
    debug_set_sink([](void* c, const char* line) { static_cast<DebugCapture*>(c)->lines.emplace_back(line); },
                   this);
}

DebugCapture::~DebugCapture() { debug_set_sink(nullptr, nullptr); }

bool DebugCapture::contains(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

ScriptedLine::ScriptedLine() {
    static const SerialLineOps ops = {write_op, read_op, nullptr};
    handle_ = serial_attach(&ops, this);
}

ScriptedLine::~ScriptedLine() { serial_close(handle_); }

void ScriptedLine::answer(std::vector<Bytes> chunks) {
    answers_.push_back(std::move(chunks));
    timed_.emplace_back();
}

void ScriptedLine::answer_timed(std::vector<TimedChunk> chunks) {
    answers_.emplace_back();
    timed_.push_back(std::move(chunks));
}

int ScriptedLine::write_op(void* context, const uint8_t* bytes, int count) {
    auto* self = static_cast<ScriptedLine*>(context);
    if (self->fail_writes_with != 0) {
        errno = self->fail_writes_with;
        return -1;
    }
    self->writes.emplace_back(bytes, bytes + count);
    self->reads_per_write.push_back(0);
    std::size_t index = self->writes.size() - 1;
    self->current_ = index < self->answers_.size() ? self->answers_[index] : std::vector<Bytes>{};
    self->current_timed_ = index < self->timed_.size() ? self->timed_[index] : std::vector<TimedChunk>{};
    self->written_at_ = monotonic_ms();
    self->next_chunk_ = 0;
    return count;
}

int ScriptedLine::read_op(void* context, uint8_t* buffer, int capacity) {
    auto* self = static_cast<ScriptedLine*>(context);
    if (!self->reads_per_write.empty()) ++self->reads_per_write.back();
    if (self->fail_reads) return -1;
    if (!self->current_timed_.empty()) {
        int n = 0;
        auto& chunks = self->current_timed_;
        while (self->next_chunk_ < chunks.size() && chunks[self->next_chunk_].at_ms <= monotonic_ms() - self->written_at_) {
            const TimedChunk& chunk = chunks[self->next_chunk_];
            if (n + static_cast<int>(chunk.bytes.size()) > capacity) break;
            std::memcpy(buffer + n, chunk.bytes.data(), chunk.bytes.size());
            n += static_cast<int>(chunk.bytes.size());
            ++self->next_chunk_;
        }
        return n;
    }
    if (self->next_chunk_ >= self->current_.size()) return 0;
    const Bytes& chunk = self->current_[self->next_chunk_++];
    int n = std::min(capacity, static_cast<int>(chunk.size()));
    if (n > 0) std::memcpy(buffer, chunk.data(), static_cast<std::size_t>(n));
    return n;
}

std::string make_scratch_dir(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; !error && attempt < 100; ++attempt) {
        std::filesystem::path dir =
            base / (std::string(prefix) + "-" + std::to_string(seed % 1000000007ull) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(dir, error)) return dir.generic_string();
    }
    ADD_FAILURE() << "no scratch folder for " << prefix << ": " << error.message();
    return std::string();
}

std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\r' && c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

void answer_as(CommandBlock& block, const std::string& response) {
    block.outcome.acknowledgement_asked = true;
    block.outcome.answer = response == "OK" ? acknowledged : response == "No Answer" ? no_answer : other_answer;
    block.response.set(response_text(block.outcome));
}
