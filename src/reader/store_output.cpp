#include <cstring>
#include <fstream>
#include <map>

#include "cli/read_command.h"
#include "cli/typed_output.h"
#include "platform/text.h"
#include "reader/reader_output.h"
#include "store/reading_store.h"

namespace {

std::string device_name(const BusDevice& device) { return cp1252_to_utf8(device.secondary); }

class StoreOutput : public ReaderOutput {
public:
    explicit StoreOutput(ReadingStore* store) : store_(store) {}
    ~StoreOutput() override { store_close(store_); }
    const char* name() const override { return "the database of readings"; }

    bool pass_started(const PassReport& pass, std::string& error) override {
        int64_t id = 0;
        if (!store_begin_pass(*store_, pass.started_at, pass.port, id, error)) return false;
        passes_[pass.bus] = id;
        return true;
    }
    bool reading(const MeterReading& r, std::string& error) override {
        StoredReadout row;
        row.pass = passes_[r.bus];
        row.secondary = device_name(r.device);
        row.primary = r.device.primary;
        row.baud = r.baud;
        row.read_at = r.read_at;
        row.outcome = r.outcome.valid ? "ok" : r.failure;
        row.note = r.device.note;
        return store_add_readout(*store_, row, r.result.get(), error);
    }
    bool pass_ended(const PassReport& pass, std::string& error) override {
        const int64_t id = passes_[pass.bus];
        if (pass.health && !store_add_health(*store_, id, *pass.health, error)) return false;
        return store_end_pass(*store_, id, pass.ended_at, error) &&
               store_add_pass_time(*store_, id, pass.bus, pass.predicted_ms, pass.measured_ms, error);
    }

private:
    ReadingStore* store_;
    std::map<std::string, int64_t> passes_;  // each bus's pass under way
};

class JsonLinesOutput : public ReaderOutput {
public:
    explicit JsonLinesOutput(const std::string& path) : out_(path, std::ios::app) {}
    bool open() const { return static_cast<bool>(out_); }
    const char* name() const override { return "the JSON lines file"; }

    bool pass_started(const PassReport&, std::string&) override { return true; }
    bool reading(const MeterReading& r, std::string& error) override {
        static const ReadoutResult kNothing{};
        const ReadoutResult& result = r.result ? *r.result : kNothing;
        ReadInfo info{r.read_at, r.port, r.baud, device_name(r.device)};
        nlohmann::ordered_json doc = read_document(result, r.outcome, info);
        doc["bus"] = r.bus;
        doc["primary"] = r.device.primary >= 0 ? nlohmann::ordered_json(r.device.primary) : nlohmann::ordered_json();
        doc["pass"] = r.pass;
        doc["outcome"]["error"] = r.failure.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.failure);
        doc["note"] = r.device.note;
        print_json_line(out_, doc);
        return flushed(error);
    }
    bool pass_ended(const PassReport&, std::string&) override { return true; }

private:
    bool flushed(std::string& error) {
        out_.flush();
        if (out_) return true;
        error = "cannot be written (disk full?)";
        return false;
    }
    std::ofstream out_;
};

}  // namespace

std::unique_ptr<ReaderOutput> open_store_output(const std::string& path, std::string& error) {
    ReadingStore* store = store_open_for_writing(path.c_str(), error);
    if (!store) return nullptr;
    return std::make_unique<StoreOutput>(store);
}

std::unique_ptr<ReaderOutput> open_json_lines_output(const std::string& path, std::string& error) {
    auto output = std::make_unique<JsonLinesOutput>(path);
    if (output->open()) return output;
    error = std::string("cannot be opened for appending: ") + std::strerror(errno);
    return nullptr;
}
