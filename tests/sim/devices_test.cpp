// Device files, the demo bus and generated buses.
#include <algorithm>
#include <map>
#include <set>

#include "sim_fixture.h"

namespace {

std::string one_record_file(const std::string& record) {
    return R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "primary": 1, "records": [)" + record + "]}]}";
}

std::string zeros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "00 ";
    return text;
}

Bytes records_of(const Bytes& frame) { return Bytes(frame.begin() + 19, frame.end() - 2); }

TEST(SimDeviceFile, RecordsAreCodedAsTheyGoOnTheWire) {
    struct Case {
        const char* record;
        const char* wire;
    };
    const Case cases[] = {
        {R"({"dif": "0C", "vif": "13", "value": "12345678"})", "0C 13 78 56 34 12"},
        {R"({"dif": "0C", "vif": "13", "value": 12345678})", "0C 13 78 56 34 12"},
        {R"({"dif": "0A", "vif": "5A", "value": "f123"})", "0A 5A 23 F1"},
        {R"({"dif": "0E", "vif": "13", "value": "123456789012"})", "0E 13 12 90 78 56 34 12"},
        {R"({"dif": "04", "dife": ["10"], "vif": "13", "value": 1000})", "84 10 13 E8 03 00 00"},
        {R"({"dif": "04", "dife": "00 10 00 00", "vif": "13", "value": 0})", "84 80 90 80 00 13 00 00 00 00"},
        {R"({"dif": "01", "vif": "13", "value": -1})", "01 13 FF"},
        {R"({"dif": "03", "vif": "13", "value": -2})", "03 13 FE FF FF"},
        {R"({"dif": "07", "vif": "13", "value": 4294967297})", "07 13 01 00 00 00 01 00 00 00"},
        {R"({"dif": "05", "vif": "2B", "value": 1.5})", "05 2B 00 00 C0 3F"},
        {R"({"dif": "02", "vif": "6C", "value": "2003-12-05"})", "02 6C 65 0C"},
        {R"({"dif": "04", "vif": "6D", "value": "2010-01-12 13:47"})", "04 6D 2F 0D 4C 11"},
        {R"({"dif": "0D", "text": "xxx", "value": "cba"})", "0D 7C 03 78 78 78 03 61 62 63"},
        {R"({"dif": "02", "text": "Ohm", "vife": ["7A"], "value": 15})", "02 FC 03 6D 68 4F 7A 0F 00"},
        {R"({"dif": "02", "text": "°C", "value": 4660})", "02 7C 02 43 B0 34 12"},
        {R"({"dif": "04", "vif": "FD", "vife": ["1B", "3B"], "value": 0})", "04 FD 9B 3B 00 00 00 00"},
        {R"({"dif": "02", "vif": "7F", "data": "12 34"})", "02 7F 12 34"},
        {R"({"dif": "0F", "data": "01 02"})", "0F 01 02"},
        {R"({"dif": "2F"})", "2F"},
        {R"({"dif": "08", "vif": "13"})", "08 13"},
        {R"({"raw": "0C 93 3B 78 56 34 12"})", "0C 93 3B 78 56 34 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        SimBus bus = bus_from(one_record_file(c.record).c_str());
        ASSERT_EQ(bus.devices.size(), 1u);
        Bytes frame = ask_bus(bus, req_ud2(1, 1));
        ASSERT_TRUE(valid_rsp_ud(frame)) << hex_text(frame);
        EXPECT_TRUE(same_bytes(hex(c.wire), records_of(frame)));
    }
}

TEST(SimDeviceFile, MistakesAreReportedWithTheirPlace) {
    struct Case {
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        {"{not json", "not valid JSON"},
        {R"({"devices": 3})", "list \"devices\""},
        {R"({"devices": [{"manufacturer": "ABC", "records": []}]})", "device 1 \"device-1\": \"id\""},
        {R"({"devices": [{"id": "1234567", "manufacturer": "ABC", "records": []}]})", "\"id\" must be 8"},
        {R"({"devices": [{"id": "1234567g", "manufacturer": "ABC", "records": []}]})", "\"id\" must be 8"},
        {R"({"devices": [{"name": "x", "id": "12345678", "manufacturer": "plm", "records": []}]})",
         "device 1 \"x\": \"manufacturer\""},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "primary": 251, "records": []}]})", "\"primary\""},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "baud": 1234, "records": []}]})", "\"baud\""},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC"}]})", "\"records\""},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "converter": {"sensor_type": 12}, "records": []}]})",
         "\"sensor_type\""},
        {one_record_file(R"({"vif": "13", "value": 1})"), "record 1: \"dif\""},
        {one_record_file(R"({"dif": "01", "vif": "13", "value": 300})"), "does not fit 1 bytes"},
        {one_record_file(R"({"dif": "0A", "vif": "13", "value": "12345"})"), "up to 4 digits"},
        {one_record_file(R"({"dif": "01", "vif": "13", "text": "x", "value": 1})"), "\"text\" goes with VIF 7C"},
        {one_record_file(R"({"dif": "04", "vif": "6C", "value": "2003-12-05"})"), "a date is"},
        {one_record_file(R"({"dif": "0A", "vif": "13", "parameter": "sensor_type"})"), "integer field"},
        {one_record_file(R"({"dif": "01", "vif": "13", "parameter": "colour"})"), "\"parameter\""},
        {one_record_file(R"({"dif": "01", "vif": "FD", "value": 1})"), "first \"vife\""},
        {one_record_file(R"({"raw": ")" + zeros(241) + R"("})"), "at most 261"},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "clock": "2027-02-30 10:00", "records": []}]})",
         "\"clock\" is \"now\" or a date and time"},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "clock": "now", "records": [{"raw": ")" + zeros(238) +
             R"("}]}]})",
         "with the clock's record takes 265 bytes"},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "records": [], "telegram_types": [1, 5]}]})",
         "one type for each telegram"},
        {R"({"devices": [{"id": "12345678", "manufacturer": "ABC", "records": [], "telegram_types": [16]}]})",
         "a number from 1 to 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SimBus bus;
        std::string error;
        EXPECT_FALSE(sim_load_devices(bus, c.file, 2400, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(SimDeviceFile, FileBaudAppliesToDevicesThatNameNone) {
    SimBus bus = bus_from(R"({"baud": 9600, "devices": [
        {"id": "00000001", "manufacturer": "ABC", "records": []},
        {"id": "00000002", "manufacturer": "ABC", "baud": 300, "records": []}]})",
                          2400);
    EXPECT_EQ(bus.devices[0].baud, 9600);
    EXPECT_EQ(bus.devices[1].baud, 300);
    std::string error;
    EXPECT_FALSE(sim_load_device_file(bus, "/nonexistent/devices.json", 2400, error));
    EXPECT_NE(error.find("/nonexistent/devices.json"), std::string::npos) << error;
}

TEST(SimDemo, HoldsTheDevicesThatShowEveryFeature) {
    SimBus bus;
    sim_demo_bus(bus, 9600);
    std::vector<std::string> addresses;
    std::set<int> primaries;
    for (const SimDevice& device : bus.devices) {
        addresses.push_back(sim_secondary_text(device));
        primaries.insert(device.primary);
        EXPECT_EQ(device.baud, 9600) << "the demo follows --baud";
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"21040117-PLM-30-0", "21730342-PLM-10-2", "45712309-QQX-20-4",
                                                    "48801166-QQW-33-7", "7b041520-QQG-5-3"}));
    EXPECT_EQ(primaries.size(), bus.devices.size());
    EXPECT_EQ(bus.devices[0].manufacturer, 0x418D);

    // The lettered number: not its first digit, and a first digit nobody else has.
    const std::string& lettered = addresses[4];
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lettered[0])));
    EXPECT_TRUE(std::any_of(lettered.begin() + 1, lettered.begin() + 8, [](char c) { return c >= 'a' && c <= 'e'; }));
    for (size_t i = 0; i + 1 < addresses.size(); ++i) EXPECT_NE(addresses[i][0], lettered[0]);
}

TEST(SimDemo, ConverterTelegramsAreGolden) {
    SimBus bus;
    sim_demo_bus(bus, 2400);
    // Resistance 1095 Ohm, offset 15 tenths of an Ohm, 212 tenths of a degree, sensor type 3,
    // temperature offset -12 tenths, then firmware version and error flags.
    EXPECT_TRUE(same_bytes(hex("68 3A 3A 68 08 01 72 17 01 04 21 8D 41 1E 00 00 00 00 00"
                               " 04 7C 03 6D 68 4F 47 04 00 00"
                               " 02 FC 03 6D 68 4F 7A 0F 00"
                               " 02 66 D4 00"
                               " 41 7C 03 70 79 54 03"
                               " 41 E7 7A F4"
                               " 01 FD 0E 03 02 FD 17 00 00 3B 16"),
                           ask_bus(bus, req_ud2(1, 1))));
    // Counter, date and time, freeze counter at storage 1.
    Bytes pulse = records_of(ask_bus(bus, req_ud2(2, 1)));
    EXPECT_TRUE(same_bytes(hex("04 FD 3A 55 BC 00 00 04 6D 1E 09 0E 35 44 FD 3A 98 B7 00 00"),
                           Bytes(pulse.begin(), pulse.begin() + 20)));
}

TEST(SimDemo, HeatMeterHasTwoTelegramsWithStorageTariffTextAndMakerRecords) {
    SimBus bus;
    sim_demo_bus(bus, 2400);
    Bytes first = ask_bus(bus, req_ud2(3, 1));
    Bytes second = ask_bus(bus, req_ud2(3, 0));
    ASSERT_TRUE(valid_rsp_ud(first) && valid_rsp_ud(second));
    EXPECT_EQ(first[first.size() - 3], 0x1F);
    Bytes records = records_of(second);
    auto holds = [&](const char* bytes) {
        Bytes want = hex(bytes);
        return std::search(records.begin(), records.end(), want.begin(), want.end()) != records.end();
    };
    EXPECT_TRUE(holds("4C 06")) << "storage 1";
    EXPECT_TRUE(holds("8C 10 06") && holds("8C 20 06")) << "tariffs 1 and 2";
    EXPECT_TRUE(holds("04 7C 03 70 6D 49")) << "plain-text unit Imp";
    EXPECT_TRUE(holds("03 7F")) << "manufacturer-specific VIF";
    EXPECT_EQ(records[records.size() - 5], 0x0F) << "manufacturer data last";
    Bytes third = ask_bus(bus, req_ud2(3, 1));
    EXPECT_TRUE(same_bytes(records_of(first), records_of(third))) << "the first telegram follows the last";
    EXPECT_EQ(third[15], first[15] + 2);
}

TEST(SimGenerate, DistinctDecimalNumbersSharingLeadingDigits) {
    SimBus bus;
    std::string error;
    ASSERT_TRUE(sim_generate_bus(bus, 250, 42, 2400, error)) << error;
    ASSERT_EQ(bus.devices.size(), 250u);
    std::set<std::string> numbers;
    std::set<int> primaries;
    std::map<std::string, int> prefixes;
    for (const SimDevice& device : bus.devices) {
        std::string number = sim_secondary_text(device).substr(0, 8);
        EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) << number;
        numbers.insert(number);
        primaries.insert(device.primary);
        ++prefixes[number.substr(0, 4)];
    }
    EXPECT_EQ(numbers.size(), 250u);
    EXPECT_EQ(primaries.size(), 250u);
    int sharing = 0;
    for (const auto& [prefix, count] : prefixes) sharing += count > 1 ? count : 0;
    EXPECT_GT(sharing, 100) << "a search must fix four digits or more for many of them";

    SimBus again;
    ASSERT_TRUE(sim_generate_bus(again, 250, 42, 2400, error));
    SimBus other;
    ASSERT_TRUE(sim_generate_bus(other, 250, 43, 2400, error));
    EXPECT_EQ(sim_secondary_text(again.devices[200]), sim_secondary_text(bus.devices[200]));
    EXPECT_NE(sim_secondary_text(other.devices[200]), sim_secondary_text(bus.devices[200]));
    EXPECT_FALSE(sim_generate_bus(other, 251, 1, 2400, error));
    EXPECT_FALSE(sim_generate_bus(other, 0, 1, 2400, error));
}

}  // namespace
