// The window tests on Qt: the offscreen platform, under a French locale as the program's users.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdlib>

#include "ui_backend.h"

void prepare_test_environment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
}

// Closed windows are deleted later by the loop.
void settle_closed_windows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Until the application's loop has run again every nested loop returns at once.
void rearm_event_loops() {
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

bool main_window_tabs() { return true; }

std::string screenshot_folder() { return std::string(TARVO_BINARY_DIR) + "/screenshots"; }
