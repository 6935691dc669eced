#pragma once
// Resource numbers of the windows, controls, menu commands and timers.

// Window templates.
inline constexpr int kBaudPanelTemplate = 104;
inline constexpr int kAddressPanelTemplate = 105;
inline constexpr int kOffsetPanelTemplate = 106;
inline constexpr int kSensorPanelTemplate = 107;
inline constexpr int kRawDataTemplate = 109;
inline constexpr int kPortSelectionTemplate = 112;
inline constexpr int kInfoDialogTemplate = 600;
inline constexpr int kAnalysisTemplate = 1200;
inline constexpr int kCommissioningTemplate = 1300;

// Main window controls.
inline constexpr int kIdComPorts = 1016;
inline constexpr int kIdBaudList = 1017;
inline constexpr int kIdConnectionTest = 1018;
inline constexpr int kIdConnectionResult = 1019;
inline constexpr int kIdStartSearch = 1020;
inline constexpr int kIdSearchMask = 1021;
inline constexpr int kIdAbortSearch = 1022;
inline constexpr int kIdSearchList = 1023;
inline constexpr int kIdReadParameters = 1024;
inline constexpr int kIdPortStatus = 1025;
inline constexpr int kIdSearchState = 1026;
inline constexpr int kIdDeviceText = 1027;
inline constexpr int kIdDeviceKind = 1028;
inline constexpr int kIdParameterList = 1029;
inline constexpr int kIdProgressBar = 1030;
inline constexpr int kIdBaudLabel = 1032;
inline constexpr int kIdBusGroup = 1033;
inline constexpr int kIdSearchGroup = 1034;
inline constexpr int kIdSearchLabel = 1035;
inline constexpr int kIdSearchHint = 1036;
inline constexpr int kIdStateLabel = 1037;
inline constexpr int kIdMaskLabel = 1038;
inline constexpr int kIdParameterGroup = 1039;
inline constexpr int kIdDeviceLabel = 1040;
inline constexpr int kIdKindLabel = 1041;
inline constexpr int kIdParameterHint = 1042;

// Main window menu commands.
inline constexpr int kCmdRawData = 0;
inline constexpr int kCmdExtendedRates = 110;
inline constexpr int kCmdAnalysis = 111;
inline constexpr int kCmdQuit = 1050;
inline constexpr int kCmdInfo = 1510;
inline constexpr int kCmdFastTiming = 2100;
inline constexpr int kCmdHexDigits = 2101;
inline constexpr int kCmdRetriesAlways = 2102;
inline constexpr int kCmdExportReadout = 2120;
inline constexpr int kCmdSaveRawData = 2121;    // the raw-data text's context menu
inline constexpr int kCmdPrimaryScan = 2140;
inline constexpr int kCmdCommissioning = 2160;

// Timer of the main window that refreshes the search list.
inline constexpr int kSearchTimer = 1;
inline constexpr int kSearchTimerPeriodMs = 500;

// Parameter panels.
inline constexpr int kIdPanelChoice = 1017;   // baud and sensor panels
inline constexpr int kIdPanelEdit = 1019;     // address and offset panels
inline constexpr int kIdBaudPanelLabel = 1043;
inline constexpr int kIdBaudPanelSend = 1044;
inline constexpr int kIdAddressPanelLabel = 1045;
inline constexpr int kIdAddressPanelSend = 1046;
inline constexpr int kIdOffsetPanelLabel = 1047;
inline constexpr int kIdOffsetPanelSend = 1048;
inline constexpr int kIdSensorPanelLabel = 1049;
inline constexpr int kIdSensorPanelSend = 103;

// Port selection: box kIdFirstPortBox - 1 + n for port n.
inline constexpr int kIdFirstPortBox = 1100;

// Raw-data window.
inline constexpr int kIdRawText = 1135;
inline constexpr int kIdRawClear = 1136;

// Analysis window.
inline constexpr int kIdAnalysisList = 1023;

// Commissioning window: the rate boxes kIdFirstRateBox + i for kBaudRates[i].
inline constexpr int kIdFirstRateBox = 1310;
inline constexpr int kIdSurvey = 1320;
inline constexpr int kIdSurveyAbort = 1321;
inline constexpr int kIdAssign = 1322;
inline constexpr int kIdCheck = 1323;
inline constexpr int kIdOpenInventory = 1324;
inline constexpr int kIdSaveInventory = 1325;
inline constexpr int kIdCommissioningProgress = 1326;
inline constexpr int kIdCommissioningMask = 1327;
inline constexpr int kIdCommissioningStatus = 1328;
inline constexpr int kIdCommissioningList = 1329;
inline constexpr int kIdCommissioningMaskLabel = 1330;

// Info dialog.
inline constexpr int kIdVersionText = 1042;
inline constexpr int kIdLegalText = 1600;
inline constexpr int kIdInfoPicture = 1031;
