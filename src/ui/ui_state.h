#pragma once
// The one record of the user interface.
#include <atomic>
#include <cstdint>
#include <thread>

#include "mbus/commands/bus_settings.h"
#include "mbus/commands/command_block.h"
#include "ui/toolkit/toolkit.h"

struct UiState {
    toolkit::Window main_window;
    toolkit::Control search_list;      // 1023 of the main window
    toolkit::Control parameter_list;   // 1029 of the main window
    toolkit::Control progress_bar;     // 1030 of the main window
    toolkit::Window baud_panel;
    toolkit::Window address_panel;
    toolkit::Window offset_panel;
    toolkit::Window sensor_panel;
    toolkit::Window raw_data_window;   // the newest one; none until first opened
    toolkit::Window analysis_window;   // the newest one; none until first opened
    toolkit::Control analysis_list;    // 1023 of analysis_window
    toolkit::Window port_selection_window;
    toolkit::Window commissioning_window;  // "Mise en service du bus" while it is open
    toolkit::Font bold_font;
    toolkit::Font normal_font;
    int32_t port_number = 0;
    int32_t baud_rate = 0;
    int extended_rates = 0;
    BusSettings bus_settings;  // from the settings file at start-up, then the Options menu
    SerialHandle open_port = nullptr;
    // Written by the worker, read by the list clicks and the quit.
    std::atomic<int> command_running{0};
    std::atomic<CommandBlock*> current_command{nullptr};
    std::atomic<std::thread::id> worker_thread{};
    // Windows-1252, as the command blocks take them.
    Text32 selected_secondary_address{};
    Text32 selected_primary_address{};
};

UiState& ui_state();
// Back to the state of a fresh start (tests).
void reset_ui_state();
