#include "publish/record_keys.h"

#include <map>
#include <set>

namespace {

// Lower case letters and digits, every other run of characters one "_".
std::string slug(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum) {
            out += c;
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

std::string hex(uint8_t b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

// The VIFEs of the record's VIF block that change what the value is (limits, per-time bases,
// direction of accumulation, correction constants...), without their extension bit. The
// record-error codes (0x00-0x1F) are left out: they say how this reading went, not what it is.
std::string meaning_vifes(const uint8_t* telegram, const ByteRange& vif) {
    const uint8_t* b = telegram + vif.position;
    const int n = vif.length;
    if (n == 0) return "";
    int i = 1;
    bool chain = (b[0] & 0x80) != 0;
    if ((b[0] & 0x7F) == 0x7C) {
        i = n > 1 ? 2 + b[1] : n;  // the plain text's length and characters
    } else if (b[0] == 0xFB || b[0] == 0xFD) {
        chain = n > 1 && (b[1] & 0x80) != 0;
        i = 2;
    }
    std::string out;
    for (; chain && i < n; ++i) {
        const uint8_t code = b[i] & 0x7F;
        chain = (b[i] & 0x80) != 0;
        if (code >= 0x20) out += "_" + hex(code);
        if (code == 0x7F) break;  // the rest is the maker's
    }
    return out.empty() ? out : "_vife" + out;
}

std::string number_suffix(const char* name, uint64_t n) { return n ? "_" + std::string(name) + "_" + std::to_string(n) : ""; }

}  // namespace

bool is_published_record(const TypedRecord& record) { return record.has_fields || record.data.length > 0; }

std::string record_key(const uint8_t* telegram, int length, const TypedRecord& r) {
    (void)length;
    const std::string quantity = r.quantity ? r.quantity : "";
    std::string key;
    if (!r.has_fields) {
        key = slug(quantity);
        if (quantity == "Special function") key += "_" + hex(telegram[r.dif.position]);
        return key;
    }
    if (quantity.empty()) {
        const std::string text = slug(r.unit.c_str());
        key = text.empty() ? "text" : "text_" + text;
    } else {
        key = slug(quantity);
    }
    if (quantity == "Unknown" && r.vif.length > 0) {
        const uint8_t vif = telegram[r.vif.position];
        key += "_vif_" + hex(vif);
        if ((vif == 0xFB || vif == 0xFD) && r.vif.length > 1) key += hex(telegram[r.vif.position + 1] & 0x7F);
    }
    const std::string function = r.function_name ? r.function_name : "";
    if (!function.empty() && function != "instantaneous") key += "_" + function;
    key += number_suffix("storage", r.fields.storage_number);
    key += number_suffix("tariff", r.fields.tariff);
    key += number_suffix("subunit", r.fields.subunit);
    key += meaning_vifes(telegram, r.vif);
    return key;
}

void make_keys_unique(std::vector<KeyedRecord>& records) {
    std::map<std::string, int> first_telegram;  // of each key as made
    std::map<std::pair<int, std::string>, int> seen_in_telegram;
    std::set<std::string> taken;
    for (KeyedRecord& r : records) {
        const auto first = first_telegram.emplace(r.key, r.telegram).first;
        const int occurrence = ++seen_in_telegram[{r.telegram, r.key}];
        std::string key = r.key;
        if (first->second != r.telegram) key += "_telegram_" + std::to_string(r.telegram);
        if (occurrence > 1) key += "_" + std::to_string(occurrence);
        // A suffix can meet a key that a record holds of its own; count on until it does not.
        for (int extra = 2; taken.count(key); ++extra) key = r.key + "_" + std::to_string(occurrence + extra);
        taken.insert(key);
        r.key = key;
    }
}
