#pragma once
// What the Qt side of the toolkit keeps per window. Private to src/ui/toolkit/.
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "ui/toolkit/toolkit.h"

class QAction;
class QLineEdit;
class QEventLoop;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;

namespace toolkit::qt {

struct WindowRec {
    uint32_t handle = 0;
    const WindowTemplate* tmpl = nullptr;
    Handler handler = nullptr;
    Frame frame_kind = Frame::window;
    QPointer<QWidget> frame;     // the window itself
    QPointer<QWidget> client;    // parent of the controls: below the menu bar, if any
    QPointer<QMenuBar> menu_bar;
    QFont font;
    std::map<int, QPointer<QWidget>> controls;     // the first control of each id
    std::map<int, ControlKind> kinds;
    std::vector<QPointer<QMenu>> top_menus;
    std::map<int, QPointer<QAction>> menu_items;
    std::map<int, bool> menu_checks;
    std::map<int, QPointer<QTimer>> timers;
    QEventLoop* modal_loop = nullptr;
    int modal_result = 0;
    bool destroying = false;
};

// Property of every control and frame: its rectangle in pixels as the template gives it.
inline constexpr const char* kTemplateRect = "tarvo_template_rect";
// Property of every frame: its size in pixels as the template gives it.
inline constexpr const char* kTemplateSize = "tarvo_template_size";

// The record of a living window, or nullptr.
WindowRec* find(Window w);
WindowRec* find(uint32_t handle);
// The window whose frame is widget or holds it (nearest first), or nullptr.
WindowRec* window_of(QWidget* widget);
// The control widget, or nullptr.
QWidget* control_widget(Control c);
// Makes the row of a template list current as the user's click does (test driver).
void choose_list_row(QWidget* list, int row);
// In-place editing of a template list's column (-1: none); the editor opened on a cell of it,
// as the user's double click opens it, or nullptr when that cell is not editable.
void set_editable_column(QWidget* list, int column);
QLineEdit* open_cell_editor(QWidget* list, int row, int column);
// Delivers a message to the window's handler; 0 when the window is gone.
intptr_t deliver(uint32_t handle, const Message& m);
// A font made by create_font, or nullptr.
const QFont* font_of(uint32_t handle);

// Dialog units: the one place where they become pixels.
struct BaseUnits {
    int x;  // average character width
    int y;  // character height
};
BaseUnits base_units(const QFont& font);
QRect dialog_rect(BaseUnits units, int x, int y, int w, int h);
// A width in pixels chosen for the platform's 8-point dialog font, for this font.
int scaled_pixels(const QFont& font, int pixels);
// The font a template names, or the fallback when that family is not installed.
QFont template_font(const char* family, int points);
// The family to draw with for a family name (the fallback when it is not installed).
QFont font_for_family(const char* family);

// Lets a one-line static text grow to the right into free space when its text is wider.
void fit_label(QLabel* label);

void require_ui_thread(const char* what);
void install_dialog_keys();

}  // namespace toolkit::qt
