// Every window of the program as data: caption, size and font, and its controls with their
// ids, positions and sizes in dialog units and the template's own (English) texts, which the
// handlers replace with the French ones.
#include "ui/templates.h"

#include <array>

#include "mbus/link/baud_rates.h"
#include "ui/resource_ids.h"

using namespace toolkit;

namespace {

constexpr const char* kDialogFont = "Microsoft Sans Serif";
constexpr int kDialogPoints = 8;

using K = ControlKind;

// ----- Main window "TESTBOX" -----

constexpr ControlTemplate kMainControls[] = {
    {-1, K::group_box, 24, 6, 186, 60, "COM - Interface", style_none},
    {kIdComPorts, K::push_button, 36, 24, 54, 12, "COM - Ports", style_none},
    {kIdBaudLabel, K::static_text, 102, 24, 48, 17, "Baudrate", style_none},
    {kIdBaudList, K::combo_box, 150, 24, 48, 12, "", vertical_scroll},
    {kIdPortStatus, K::edit, 36, 48, 162, 12, "", read_only | border},
    {kIdBusGroup, K::group_box, 264, 6, 186, 60, "Communication M-Bus", style_none},
    {kIdConnectionTest, K::push_button, 276, 24, 84, 12, "connection test", style_none},
    {kIdConnectionResult, K::edit, 372, 24, 66, 12, "", read_only | border},
    {kIdProgressBar, K::progress_bar, 276, 48, 162, 12, "", hidden},
    {kIdSearchGroup, K::group_box, 24, 84, 426, 108, "M-Bus Search", style_none},
    {kIdSearchLabel, K::static_text, 30, 96, 203, 12, "automatic address scan of M-Bus devices",
     style_none},
    {kIdStartSearch, K::push_button, 264, 96, 82, 12, "start search", style_none},
    {kIdAbortSearch, K::push_button, 353, 96, 89, 12, "search abort", style_none},
    {kIdSearchState, K::edit, 264, 120, 90, 12, "", read_only | border},
    {kIdStateLabel, K::static_text, 264, 132, 36, 8, "state", style_none},
    {kIdSearchMask, K::edit, 264, 144, 90, 12, "", read_only | border},
    {kIdMaskLabel, K::static_text, 264, 156, 94, 8, "search mask", style_none},
    {kIdSearchList, K::list_view, 30, 114, 180, 66, "", show_selection_always},
    {kIdSearchHint, K::static_text, 30, 180, 214, 8, "select counter with click on secondary address",
     style_none},
    {kIdParameterGroup, K::group_box, 24, 210, 426, 156, "Modul - Parameter", style_none},
    {kIdDeviceLabel, K::static_text, 36, 228, 46, 8, "M-Bus device:", style_none},
    {kIdDeviceText, K::edit, 90, 228, 84, 12, "", read_only | centred | border},
    {kIdKindLabel, K::static_text, 192, 228, 18, 8, "Type:", style_none},
    {kIdDeviceKind, K::edit, 216, 228, 66, 12, "", read_only | centred | border},
    {kIdParameterList, K::list_view, 30, 252, 252, 90, "", show_selection_always},
    {kIdParameterHint, K::static_text, 30, 342, 132, 8, "click on paramter to change", style_none},
    {kIdReadParameters, K::push_button, 192, 348, 90, 12, "get parameter", style_none},
};

constexpr MenuItemTemplate kFileMenu[] = {{kCmdExportReadout, "Export readout..."}, {kCmdQuit, "E&xit"}};
constexpr MenuItemTemplate kOptionsMenu[] = {
    {kCmdRawData, "M-Bus raw data"},
    {kCmdAnalysis, "M-Bus data analyze"},
    {kCmdExtendedRates, "extended baudrates"},
    {kCmdFastTiming, "fast timing (EN 13757-2)"},
    {kCmdHexDigits, "search with hex digits"},
    {kCmdRetriesAlways, "always repeat silent probes"},
    {kCmdPrimaryScan, "primary address search"},
    {kCmdCommissioning, "bus commissioning..."},
};
constexpr MenuItemTemplate kInfoMenu[] = {{kCmdInfo, "&Info..."}};
constexpr MenuTemplate kMainMenu[] = {
    {"File", kFileMenu},
    {"Options", kOptionsMenu},
    {"&?", kInfoMenu},
};

constexpr WindowTemplate kMainWindow = {
    0, "TESTBOX", "Tarvostudio v1.0", 0, 0, 471, 378, kDialogFont, kDialogPoints,
    has_caption | system_menu | minimize_box | centred_on_screen, kMainControls, kMainMenu,
};

// ----- Parameter panels 104..107: child windows at the same place, hidden -----

constexpr uint32_t kPanelStyle = child;

constexpr ControlTemplate kBaudPanelControls[] = {
    {kIdBaudPanelLabel, K::static_text, 6, 30, 126, 8, "new baudrate:", style_none},
    {kIdPanelChoice, K::combo_box, 6, 42, 48, 12, "", combo_editable | vertical_scroll},
    {kIdBaudPanelSend, K::default_push_button, 48, 72, 78, 12, "send parameter", style_none},
};
constexpr ControlTemplate kAddressPanelControls[] = {
    {kIdAddressPanelLabel, K::static_text, 6, 30, 119, 8, "new primary address:", style_none},
    {kIdPanelEdit, K::edit, 6, 42, 42, 12, "", border},
    {kIdAddressPanelSend, K::default_push_button, 48, 72, 78, 12, "send parameter", style_none},
};
constexpr ControlTemplate kOffsetPanelControls[] = {
    {kIdOffsetPanelLabel, K::static_text, 6, 30, 120, 8, "new temperature offset:", style_none},
    {kIdPanelEdit, K::edit, 6, 42, 36, 12, "", border | auto_hscroll},
    {kIdOffsetPanelSend, K::default_push_button, 48, 72, 78, 12, "send parameter", style_none},
};
constexpr ControlTemplate kSensorPanelControls[] = {
    {kIdSensorPanelLabel, K::static_text, 6, 30, 116, 8, "new sensor type:", style_none},
    {kIdPanelChoice, K::combo_box, 6, 42, 120, 12, "", combo_editable | vertical_scroll},
    {kIdSensorPanelSend, K::default_push_button, 48, 72, 78, 12, "send parameter", style_none},
};

constexpr WindowTemplate kBaudPanel = {kBaudPanelTemplate, nullptr, "", 290, 220, 152, 140,
                                       kDialogFont, kDialogPoints, kPanelStyle, kBaudPanelControls, {}};
constexpr WindowTemplate kAddressPanel = {kAddressPanelTemplate, nullptr, "", 290, 220, 152, 140,
                                          kDialogFont, kDialogPoints, kPanelStyle,
                                          kAddressPanelControls, {}};
constexpr WindowTemplate kOffsetPanel = {kOffsetPanelTemplate, nullptr, "", 290, 220, 152, 140,
                                         kDialogFont, kDialogPoints, kPanelStyle,
                                         kOffsetPanelControls, {}};
constexpr WindowTemplate kSensorPanel = {kSensorPanelTemplate, nullptr, "", 290, 220, 152, 140,
                                         kDialogFont, kDialogPoints, kPanelStyle,
                                         kSensorPanelControls, {}};

// ----- Port selection 112: OK, cancel and 32 boxes in four rows of eight -----

constexpr const char* kPortBoxTexts[32] = {
    "COM 1",  "COM 2",  "COM 3",  "COM 4",  "COM 5",  "COM 6",  "COM 7",  "COM 8",
    "COM 9",  "COM 10", "COM 11", "COM 12", "COM 13", "COM 14", "COM 15", "COM 16",
    "COM 17", "COM 18", "COM 19", "COM 20", "COM 21", "COM 22", "COM 23", "COM 24",
    "COM 25", "COM 26", "COM 27", "COM 28", "COM 29", "COM 30", "COM 31", "COM 32",
};

constexpr std::array<ControlTemplate, 34> port_selection_controls() {
    std::array<ControlTemplate, 34> c{};
    c[0] = {1, K::default_push_button, 144, 120, 50, 14, "OK", style_none};
    c[1] = {2, K::push_button, 204, 120, 50, 14, "Abbrechen", style_none};
    for (int n = 1; n <= 32; ++n) {
        int row = (n - 1) / 8;
        int column = (n - 1) % 8;
        c[static_cast<std::size_t>(n) + 1] = {kIdFirstPortBox - 1 + n, K::check_box,
                                              12 + 48 * column, 12 + 24 * row, n <= 9 ? 37 : 41, 10,
                                              kPortBoxTexts[n - 1], style_none};
    }
    return c;
}
constexpr auto kPortSelectionControls = port_selection_controls();

constexpr WindowTemplate kPortSelection = {
    kPortSelectionTemplate, nullptr, "COM - Port Selection", 0, 0, 400, 138, kDialogFont,
    kDialogPoints, has_caption | system_menu | modal_frame | centred_on_screen,
    kPortSelectionControls, {},
};

// ----- Raw-data window 109 -----

constexpr ControlTemplate kRawDataControls[] = {
    {kIdRawText, K::edit, 5, 5, 275, 80, "",
     multi_line | border | vertical_scroll | horizontal_scroll | auto_hscroll | grows_with_window},
    {kIdRawClear, K::push_button, 186, 90, 94, 14, "data remove", follows_corner},
};
constexpr WindowTemplate kRawData = {
    kRawDataTemplate, nullptr, "M-Bus raw data", 0, 0, 287, 110, kDialogFont, kDialogPoints,
    has_caption | system_menu | centred_on_screen | visible_at_creation | resizable, kRawDataControls, {},
};

// ----- Analysis window 1200 -----

constexpr ControlTemplate kAnalysisControls[] = {
    {kIdAnalysisList, K::list_view, 6, 6, 372, 204, "", grows_with_window},
};
constexpr WindowTemplate kAnalysis = {
    kAnalysisTemplate, nullptr, "M-Bus data analyzing", 0, 0, 382, 217, kDialogFont,
    kDialogPoints, has_caption | system_menu | centred_on_screen | visible_at_creation | resizable,
    kAnalysisControls, {},
};

// ----- Commissioning window 1300: a rate box for each rate, the bus work, the device list -----

constexpr const char* kRateBoxTexts[] = {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400"};
constexpr int kRateBoxes = static_cast<int>(std::size(kRateBoxTexts));
static_assert(kRateBoxes == kBaudRateCount, "a box for every rate, in the rates' order");

constexpr std::array<ControlTemplate, kRateBoxes + 11> commissioning_controls() {
    std::array<ControlTemplate, kRateBoxes + 11> c{};
    std::size_t n = 0;
    for (int i = 0; i < kRateBoxes; ++i) {
        c[n++] = {kIdFirstRateBox + i, K::check_box, 6 + 40 * i, 6, 36, 10, kRateBoxTexts[i], style_none};
    }
    c[n++] = {kIdSurvey, K::push_button, 6, 22, 70, 14, "survey", style_none};
    c[n++] = {kIdSurveyAbort, K::push_button, 80, 22, 56, 14, "abort", style_none};
    c[n++] = {kIdAssign, K::push_button, 140, 22, 88, 14, "assign addresses", style_none};
    c[n++] = {kIdCheck, K::push_button, 232, 22, 52, 14, "check", style_none};
    c[n++] = {kIdOpenInventory, K::push_button, 300, 22, 60, 14, "open...", style_none};
    c[n++] = {kIdSaveInventory, K::push_button, 364, 22, 60, 14, "save...", style_none};
    c[n++] = {kIdCommissioningProgress, K::progress_bar, 6, 44, 70, 10, "", hidden};
    c[n++] = {kIdCommissioningMask, K::edit, 80, 43, 90, 12, "", read_only | border};
    c[n++] = {kIdCommissioningMaskLabel, K::static_text, 174, 45, 70, 8, "search mask", style_none};
    c[n++] = {kIdCommissioningStatus, K::static_text, 246, 45, 178, 8, "", style_none};
    c[n++] = {kIdCommissioningList, K::list_view, 6, 60, 418, 170, "", show_selection_always | grows_with_window};
    return c;
}
constexpr auto kCommissioningControls = commissioning_controls();

constexpr WindowTemplate kCommissioning = {
    kCommissioningTemplate, nullptr, "bus commissioning", 0, 0, 430, 236, kDialogFont, kDialogPoints,
    has_caption | system_menu | centred_on_screen | visible_at_creation | resizable, kCommissioningControls, {},
};

// ----- Info dialog 600: modal, no close box -----

constexpr ControlTemplate kInfoControls[] = {
    {1, K::default_push_button, 156, 138, 50, 14, "OK", style_none},
    {kIdVersionText, K::static_text, 18, 12, 78, 8, "software version", style_none},
    {kIdLegalText, K::edit, 18, 24, 140, 102, "",
     multi_line | read_only | border | vertical_scroll | word_wrap},
    {kIdInfoPicture, K::picture, 180, 24, 151, 61, "601", sunken},
    {-1, K::static_text, 180, 12, 124, 8, "Tarvostudio M-Bus", style_none},
    {-1, K::static_text, 180, 90, 150, 8, "Outil de configuration M-Bus", centred},
};
constexpr WindowTemplate kInfo = {
    kInfoDialogTemplate, nullptr, "Info Tarvo", 0, 0, 346, 161, "MS Sans Serif", 8,
    has_caption | modal_frame | centred_on_screen, kInfoControls, {},
};

constexpr const WindowTemplate* kAll[] = {
    &kMainWindow, &kBaudPanel, &kAddressPanel, &kOffsetPanel, &kSensorPanel,
    &kRawData,    &kPortSelection, &kInfo,    &kAnalysis,    &kCommissioning,
};

}  // namespace

const WindowTemplate& main_window_template() { return kMainWindow; }

const WindowTemplate* find_template(int id) {
    for (const WindowTemplate* t : kAll) {
        if (t->id != 0 && t->id == id) return t;
    }
    return nullptr;
}

std::span<const WindowTemplate* const> all_templates() { return kAll; }
