// The parameter-change panels: conversions, checks, messages and what they launch.
#include "ui/choices.h"
#include "ui/main_window.h"
#include "ui/panels.h"
#include "ui/parameter_view.h"
#include "ui/resource_ids.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "views_fixture.h"

namespace {

using Texts = std::vector<std::string>;

constexpr const char* kAddressMessage = "Tarvo Message: Adresses primaires valables seulement dans la plage de 1 à 250";
// The offset is checked in two steps with a message each. Whole degrees beyond the range, such as
// 7, give this one; 6.5, with whole degrees in range but 65 tenths, gives the next, and so does
// text that is no number.
constexpr const char* kDegreesMessage =
    "Tarvo Message: Décalage de la résistance seulement valable dans laplage de -6,4 et +6,4°C";
constexpr const char* kTenthsMessage =
    "Tarvo Message: Décalage de la température seulement valable dans la plagede -6,4 et +6,4°C";
constexpr const char* kChooseRate = "Tarvo Message: Choisissez une vitesse de transmission dans la liste.";
constexpr const char* kChooseSensor = "Tarvo Message: Choisissez un type de capteur dans la liste.";

// The conversion works on two text buffers alone, so it needs no window and no fixture.
TEST(ChoiceConversion, BothDirectionsWithWholeTextsOnly) {
    struct Case {
        void (*convert)(FixedText<32>&, FixedText<255>&);
        const char* index_in;
        const char* value_in;
        const char* index_out;
        const char* value_out;
    };
    // With an index given, the value is looked up; without one, the index is looked up from the
    // value. An unknown index (8 for rates, 12 for sensors, each one past the last entry) empties
    // the value, and an unknown value leaves the index empty and itself unchanged. The lone \xB0
    // is the degree sign in Windows-1252 and does not match the UTF-8 entry; its literal is split
    // because the C after it would count as a hex digit.
    const Case cases[] = {
        {convert_rate_choice, "", "2400", "3", "2400"},
        {convert_rate_choice, "", "38400", "7", "38400"},
        {convert_rate_choice, "", "2400 ", "", "2400 "},  // a trailing blank matches nothing
        {convert_rate_choice, "", "1234", "", "1234"},
        {convert_rate_choice, "6", "", "6", "19200"},
        {convert_rate_choice, "8", "", "8", ""},
        {convert_sensor_choice, "", "PT1000 (-30...+130°C)", "3", "PT1000 (-30...+130°C)"},
        {convert_sensor_choice, "", "PT1000 (0...+400°C)", "11", "PT1000 (0...+400°C)"},
        {convert_sensor_choice, "", "PT1000 (-30...+130", "", "PT1000 (-30...+130"},  // cut short
        {convert_sensor_choice, "", "PT1000 (-30...+130\xB0" "C)", "", "PT1000 (-30...+130\xB0" "C)"},
        {convert_sensor_choice, "10", "", "10", "PT100 (0...+400°C)"},
        {convert_sensor_choice, "12", "", "12", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index_in) + "|" + c.value_in);
        // New buffers for each case, because the conversion changes both of them in place.
        FixedText<32> index;
        FixedText<255> value;
        index.set(c.index_in);
        value.set(c.value_in);
        c.convert(index, value);
        EXPECT_STREQ(index.c_str(), c.index_out);
        EXPECT_STREQ(value.c_str(), c.value_out);
    }
}

class PanelsTest : public ViewsTest {
protected:
    // No device is needed: launches are recorded as a command name with an integer, and the tests
    // compare these records.
    void SetUp() override {
        ViewsTest::SetUp();
        start_without_bus();
        record_launches();
    }
    // Types the text into the panel's field, presses its send button and waits for what it
    // launched: the launches and the boxes it showed.
    struct Outcome {
        std::vector<Launch> launches;
        Texts boxes;
    };
    // Only the boxes are cleared here. The tables expect exactly one launch after each send, so
    // they rely on recorded_launches() giving just those since the last call. wait_idle() has to
    // come before both lists are read, or a launch still under way would be missed.
    Outcome send(toolkit::Window panel, int field, int button, const std::string& text) {
        boxes_.clear();
        toolkit::show_window(panel, true);
        toolkit::type_text({panel, field}, text);
        toolkit::click({panel, button});
        wait_idle();
        return {recorded_launches(), box_texts()};
    }
    // Chooses by position in the list; an index of -1 leaves no entry chosen.
    Outcome send_choice(toolkit::Window panel, int button, int index) {
        boxes_.clear();
        toolkit::show_window(panel, true);
        toolkit::combo_select({panel, kIdPanelChoice}, index);
        toolkit::click({panel, button});
        wait_idle();
        return {recorded_launches(), box_texts()};
    }
};

struct TextCase {
    const char* text;
    int sent;               // the launch's integer; kNothing when nothing is sent
    const char* message;    // the box shown, or nullptr
};
// Has to lie outside everything that can be sent. Zero or -1 would not do, because offsets run
// from -64 to 64 and "0" really sends 0.
constexpr int kNothing = -1000;

TEST_F(PanelsTest, AddressChecksTheRangeAndTheWholeText) {
    // 4294967297 is 2^32 + 1 and would turn into the valid address 1 if it were cut to 32 bits.
    // Blanks before or after the number are accepted, but any other character rejects the whole
    // text, so 17x does not pass as 17.
    const TextCase cases[] = {
        {"0", kNothing, kAddressMessage},     {"251", kNothing, kAddressMessage},
        {"abc", kNothing, kAddressMessage},   {"", kNothing, kAddressMessage},
        {"-5", kNothing, kAddressMessage},    {"4294967297", kNothing, kAddressMessage},  // not 1
        {"250", 250, nullptr},                {" 17", 17, nullptr},
        {"17x", kNothing, kAddressMessage},   {"9.9", kNothing, kAddressMessage},  // not 17, not 9
        {"17 ", 17, nullptr},                 {"1", 1, nullptr},
    };
    toolkit::Window panel = ui_state().address_panel;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        Outcome o = send(panel, kIdPanelEdit, kIdAddressPanelSend, c.text);
        if (c.sent == kNothing) {
            EXPECT_TRUE(o.launches.empty());
        } else {
            EXPECT_EQ(o.launches, (std::vector<Launch>{{"SET_PRIMARY_ADDRESS", c.sent}}));
        }
        EXPECT_EQ(o.boxes, c.message ? Texts{c.message} : Texts{});
        EXPECT_EQ(toolkit::get_text({panel, kIdPanelEdit}), c.text);  // the text stays
        EXPECT_TRUE(toolkit::window_shown(panel));                    // and so does the panel
    }
}

TEST_F(PanelsTest, OffsetReadsDegreesAndSendsTenths) {
    // The value sent is degrees times ten: "-6.4" gives -64 and "5" gives 50. "-0.3" has to keep
    // its sign although its whole part is 0. Hexadecimal and exponent forms are refused, though
    // strtod would read them as numbers. A second decimal is refused and not rounded, and the unit
    // may follow the number, because the panel is prefilled with the row's text.
    const TextCase cases[] = {
        {"6.4", 64, nullptr},
        {"-6.4", -64, nullptr},
        {"6,45", kNothing, kTenthsMessage},  // not cut to 6.4
        {"0x10", kNothing, kTenthsMessage},
        {"1e308", kNothing, kTenthsMessage},
        {"1.2.3", kNothing, kTenthsMessage},
        {"1.5", 15, nullptr},
        {"1,5", 15, nullptr},
        {"-0.3", -3, nullptr},
        {"1.5 °C", 15, nullptr},       // the row's text, sent unchanged
        {"-1.2 °C", -12, nullptr},
        {"5", 50, nullptr},            // degrees, not tenths
        {"2", 20, nullptr},
        {"1.", 10, nullptr},
        {"  1.5", 15, nullptr},        // blanks do not take up the positions
        {"0", 0, nullptr},
        {"6.5", kNothing, kTenthsMessage},
        {"7", kNothing, kDegreesMessage},
        {"-7.0", kNothing, kDegreesMessage},
        {"99999999999", kNothing, kDegreesMessage},
        {"abc", kNothing, kTenthsMessage},  // no number: not 0.0 degrees
        {"", kNothing, kTenthsMessage},
        {"°C", kNothing, kTenthsMessage},
    };
    toolkit::Window panel = ui_state().offset_panel;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        Outcome o = send(panel, kIdPanelEdit, kIdOffsetPanelSend, c.text);
        if (c.sent == kNothing) {
            EXPECT_TRUE(o.launches.empty());
        } else {
            EXPECT_EQ(o.launches, (std::vector<Launch>{{"SND_UD_SET_TEMP", c.sent}}));
        }
        EXPECT_EQ(o.boxes, c.message ? Texts{c.message} : Texts{});
    }
}

TEST_F(PanelsTest, BaudSendsTheChosenRateAndAsksForAChoiceOtherwise) {
    UiState& ui = ui_state();
    toolkit::Window panel = ui.baud_panel;
    toolkit::Control choice{panel, kIdPanelChoice};
    // A rate changed here re-opens the port, which in this test does not exist: answer
    // that the device refused, and look at the panel's launches and messages only.
    record_launches("No Answer");
    // Drops the refusal message, which comes from the rate change and not from the panel's own
    // check. It reads the boxes at the time of the call, so call it after the send in question.
    auto panel_boxes = [&] {
        Texts mine;
        for (const std::string& b : box_texts()) {
            if (b != "Tarvo Message: Le débit en baud ne pouvait pas être réglé!") mine.push_back(b);
        }
        return mine;
    };

    // Entry 3 is 2400: for rates the number sent is the rate itself, not the position in the list.
    Outcome o = send_choice(panel, kIdBaudPanelSend, 3);
    EXPECT_EQ(o.launches, (std::vector<Launch>{{"SET_BAUDRATE", 2400}}));
    EXPECT_EQ(box_texts(), Texts{"Tarvo Message: Le débit en baud ne pouvait pas être réglé!"});

    // The extended rates in the list: 19200 is sent as 19200.
    ui.extended_rates = 1;
    // The test bypasses the menu, so the flag and the entries of the list are both set by hand.
    // Entry 6 is then 19200.
    adjust_baud_choices(choice, 1);
    o = send_choice(panel, kIdBaudPanelSend, 6);
    EXPECT_EQ(o.launches, (std::vector<Launch>{{"SET_BAUDRATE", 19200}}));

    // No entry chosen: nothing is sent, not the last rate or none.
    const Texts typed = {"1234", "", "2400 "};
    // The last rate sent was 19200, so a leftover choice would show up here as a launch. "2400 "
    // differs from an entry only by its trailing blank and still counts as no choice.
    for (const std::string& text : typed) {
        SCOPED_TRACE(text);
        o = send(panel, kIdPanelChoice, kIdBaudPanelSend, text);
        EXPECT_TRUE(o.launches.empty());
        EXPECT_EQ(panel_boxes(), Texts{kChooseRate});
    }
    o = send_choice(panel, kIdBaudPanelSend, -1);
    EXPECT_TRUE(o.launches.empty());
    EXPECT_EQ(panel_boxes(), Texts{kChooseRate});

    // A typed text that is an entry's is that entry.
    o = send(panel, kIdPanelChoice, kIdBaudPanelSend, "4800");
    EXPECT_EQ(o.launches, (std::vector<Launch>{{"SET_BAUDRATE", 4800}}));
}

// The extended rates are off, so the list has no entry for the device's 19200. The panel must open
// with nothing chosen instead of falling back to another rate, which a press of the button would
// then send.
TEST_F(PanelsTest, BaudRowAt19200WithoutTheExtendedRatesSelectsNothingAndSendsNothing) {
    UiState& ui = ui_state();
    ui.baud_rate = 19200;
    ui.selected_secondary_address.set("48801166-QQW-33-7");
    // Stands in for a readout: the rows have to exist before a value can be put into one, and the
    // click takes the panel's prefill from that cell.
    build_parameter_rows(kKindOther);
    toolkit::list_set_cell(ui.parameter_list, 0, 1, "19200");
    click_parameter(0);
    ASSERT_TRUE(toolkit::window_shown(ui.baud_panel));
    EXPECT_EQ(toolkit::combo_current({ui.baud_panel, kIdPanelChoice}), -1);
    // Clears what the click may have shown, so that the list below holds only the answer to the
    // button.
    boxes_.clear();
    toolkit::click({ui.baud_panel, kIdBaudPanelSend});
    wait_idle();
    EXPECT_TRUE(recorded_launches().empty());
    EXPECT_EQ(box_texts(), Texts{kChooseRate});
}

TEST_F(PanelsTest, SensorSendsTheChosenCodeAndAsksForAChoiceOtherwise) {
    toolkit::Window panel = ui_state().sensor_panel;
    // The position in the list is itself the code that is sent, unlike the rates. 0 and 11 are the
    // first and last entries, and 0 must count as a choice.
    for (int code : {0, 3, 11}) {
        SCOPED_TRACE(code);
        Outcome o = send_choice(panel, kIdSensorPanelSend, code);
        EXPECT_EQ(o.launches, (std::vector<Launch>{{"SND_UD_SET_SENSOR", code}}));
        EXPECT_TRUE(o.boxes.empty());
    }
    // "PT1000" is only the start of several entries, and a partial text chooses none of them.
    Outcome o = send(panel, kIdPanelChoice, kIdSensorPanelSend, "PT1000");
    EXPECT_TRUE(o.launches.empty());
    EXPECT_EQ(o.boxes, Texts{kChooseSensor});
    o = send_choice(panel, kIdSensorPanelSend, -1);
    EXPECT_TRUE(o.launches.empty());
    EXPECT_EQ(o.boxes, Texts{kChooseSensor});
}

TEST_F(PanelsTest, EnterSendsEscapeCancels) {
    UiState& ui = ui_state();
    struct Case {
        toolkit::Window panel;
        int field;
        const char* text;
        Launch sent;
        Texts escape_boxes;
    };
    // Escape shows a box only in the baud panel; the other three stay silent. The typed sensor
    // text is sent as its position 7, and "-2,5" as -25 tenths.
    const Case cases[] = {
        {ui.address_panel, kIdPanelEdit, "42", {"SET_PRIMARY_ADDRESS", 42}, {}},
        {ui.offset_panel, kIdPanelEdit, "-2,5", {"SND_UD_SET_TEMP", -25}, {}},
        {ui.sensor_panel, kIdPanelChoice, "NTC10k (-30...+130°C)", {"SND_UD_SET_SENSOR", 7}, {}},
        {ui.baud_panel, kIdPanelChoice, "300", {"SET_BAUDRATE", 300}, {"TEST: Annuler"}},
    };
    // With a refused command the baud case does not go on to re-open a port that does not exist
    // here.
    record_launches("No Answer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        toolkit::show_window(c.panel, true);
        toolkit::type_text({c.panel, c.field}, c.text);
        toolkit::set_focus({c.panel, c.field});
        // Cleared after the typing, so that only the boxes Escape brings up are compared.
        boxes_.clear();
        toolkit::press_key_escape(c.panel);
        EXPECT_EQ(box_texts(), c.escape_boxes);
        EXPECT_TRUE(toolkit::window_shown(c.panel));
        // Escape left the panel and its text in place, so Enter sends that same text. The single
        // launch expected below also shows that Escape sent nothing.
        toolkit::press_key_enter(c.panel);
        wait_idle();
        EXPECT_EQ(recorded_launches(), std::vector<Launch>{c.sent});
        toolkit::show_window(c.panel, false);
    }
}

// While a command runs the send buttons are disabled; Enter does not start a second one.
TEST_F(PanelsTest, NothingIsSentWhileACommandRuns) {
    UiState& ui = ui_state();
    toolkit::show_window(ui.address_panel, true);
    toolkit::type_text({ui.address_panel, kIdPanelEdit}, "9");
    // Raised by hand to imitate a running command, and only after the typing, so the text is ready
    // and the flag alone holds back the send.
    ui.command_running = 1;
    toolkit::press_key_enter(ui.address_panel);
    // Delivers the OK command straight to the panel, without the key or the button, so a disabled
    // button is not enough: the command itself has to be ignored.
    toolkit::send_command(ui.address_panel, toolkit::kCommandOk, 0);
    // No command was launched that could lower the flag at its end, so the test does it.
    ui.command_running = 0;
    wait_idle();
    EXPECT_TRUE(recorded_launches().empty());
}

TEST_F(PanelsTest, TheSensorRowWithoutValueSelectsTheFirstEntry) {
    UiState& ui = ui_state();
    ui.selected_secondary_address.set("21040117-PLM-30-0");
    build_parameter_rows(kKindTemperature);
    // Entry 4 is chosen beforehand so that the 0 expected below must come from the click and not
    // from an untouched list.
    toolkit::combo_select({ui.sensor_panel, kIdPanelChoice}, 4);
    click_parameter(5);
    EXPECT_TRUE(toolkit::window_shown(ui.sensor_panel));
    // An empty sensor value falls back to entry 0, whereas a rate that is missing from its list
    // leaves the baud panel at -1.
    EXPECT_EQ(toolkit::combo_current({ui.sensor_panel, kIdPanelChoice}), 0);
    EXPECT_EQ(toolkit::get_text({ui.sensor_panel, kIdPanelChoice}), "Valeur de résistance");
}

}  // namespace
