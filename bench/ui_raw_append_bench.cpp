// Appending raw lines to the raw-data window as a long working day of searches does: the
// link layer's lines come from the worker thread, one cross-thread send each. Prints the
// time per 10 000 lines at the start and at the end, with the view following the end and
// with the view scrolled up by the user.
//   ui_raw_append_bench [lines]     (default 300000)
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/debug.h"
#include "ui/data_windows.h"
#include "ui/ui_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A search step on the line: the selection sent, one acknowledgement back.
void append_lines(int lines, double* first_block_ms, double* last_block_ms, double* total_ms) {
    const uint8_t select[] = {0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0xFF, 0xFF, 0xFF, 0x21,
                              0xFF, 0xFF, 0xFF, 0xFF, 0x1A, 0x16};
    const uint8_t ack[] = {0xE5};
    constexpr int kBlock = 10000;
    Clock::time_point start = Clock::now();
    Clock::time_point block = start;
    for (int i = 0; i < lines; ++i) {
        if (i % 2 == 0) {
            show_raw_line("TX:  ", select, sizeof select);
        } else {
            show_raw_line("RX:  ", ack, sizeof ack);
        }
        if ((i + 1) % kBlock == 0) {
            double ms = ms_since(block);
            if (i + 1 == kBlock) *first_block_ms = ms;
            *last_block_ms = ms;
            block = Clock::now();
        }
    }
    *total_ms = ms_since(start);
}

void run(const char* what, int lines, bool scrolled_up) {
    open_raw_data_window({});
    if (scrolled_up) {
        // Enough lines for a scroll bar, then the view at the top as a reading user leaves it.
        const uint8_t b[] = {0x00};
        for (int i = 0; i < 100; ++i) show_raw_line("RX:  ", b, 1);
        flush_raw_lines();
        toolkit::process_events(0);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* edit = top->isVisible() ? top->findChild<QPlainTextEdit*>(QStringLiteral("1135")) : nullptr;
            if (edit) edit->verticalScrollBar()->setValue(0);
        }
    }
    double first = 0, last = 0, total = 0;
    std::thread worker([&] {
        append_lines(lines, &first, &last, &total);
        toolkit::send([] { toolkit::post_quit(0); });
    });
    toolkit::run_message_loop();
    worker.join();
    Clock::time_point flush = Clock::now();
    flush_raw_lines();
    toolkit::process_events(0);
    total += ms_since(flush);
    std::printf("%-22s %7d lines: %8.0f ms total, %6.1f us/line; first 10000: %6.0f ms, last 10000: %6.0f ms\n",
                what, lines, total, 1000.0 * total / lines, first, last);
    toolkit::destroy_window(ui_state().raw_data_window);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    debug_set_enabled(false);
    int lines = argc > 1 ? std::atoi(argv[1]) : 300000;
    if (!toolkit::initialise(argc, argv)) return 2;
    run("view following the end", lines, false);
    run("view scrolled up", lines, true);
    return 0;
}
