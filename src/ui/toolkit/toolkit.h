#pragma once
// The window toolkit: windows built from templates (plain data), controls reached by their
// ids, and messages delivered to plain handler functions. This header is plain C++; Qt 6
// Widgets sits behind it in toolkit/*.cpp, and the worker tests link a headless stand-in
// that implements the same functions. The handlers in src/ui/*.cpp include no Qt header,
// so they build and run with either. A function added here needs its headless form in
// tests/ui_worker/headless_toolkit.cpp as well.
//
// Threads: every function here must be called on the user-interface thread, except send(),
// send_call() and is_ui_thread(). Another thread reaches windows only through send(), which
// runs the call on the user-interface thread and waits for it (as a cross-thread message
// send does); on the user-interface thread itself it calls at once.
//
// Texts are UTF-8. Texts from the core (addresses, decoded records, the legal text) are
// Windows-1252: convert them with cp1252_to_utf8 before they go in and with utf8_to_cp1252
// when they come back (platform/text.h).
//
// Handles are small numbers, 0 for none. An operation on a window that no longer exists, or
// on an id the window does not hold, does nothing and reads as empty / 0 / false, so a window
// closed while a command runs simply drops what was meant for it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace toolkit {

// ---------------------------------------------------------------------------------------
// Templates. Positions and sizes are dialog units: x * avgWidth / 4 and y * height / 8 of
// the template's font (converted in one place, toolkit/dialog_units_qt.cpp).

enum class ControlKind : uint8_t {
    group_box,
    push_button,
    default_push_button,  // Enter in a window with dialog keys presses it
    check_box,            // toggles on click
    static_text,          // wraps words when the control is higher than one line
    edit,                 // one line; multi_line makes it a text area
    combo_box,            // drop-down list; combo_editable adds the edit field
    list_view,            // report view: columns, rows, cells
    progress_bar,
    picture,              // shows an image (set_picture_file); the template text names it
};

enum ControlStyle : uint32_t {
    style_none = 0,
    read_only = 1u << 0,
    centred = 1u << 1,            // edit and static text
    hidden = 1u << 2,             // not visible when created
    multi_line = 1u << 3,         // edit
    border = 1u << 4,             // edit
    vertical_scroll = 1u << 5,
    horizontal_scroll = 1u << 6,
    auto_hscroll = 1u << 7,       // edit: scrolls horizontally as text is typed
    word_wrap = 1u << 8,          // multi-line edit
    combo_editable = 1u << 9,     // combo box with an edit field
    show_selection_always = 1u << 10,  // list view
    sunken = 1u << 11,            // picture
    // In a resizable window: the right and bottom edges keep their distance to the window's.
    grows_with_window = 1u << 12,
    // In a resizable window: the control keeps its distance to the bottom-right corner.
    follows_corner = 1u << 13,
};

struct ControlTemplate {
    int id;             // -1: a control that is never addressed
    ControlKind kind;
    int x, y, w, h;     // dialog units
    const char* text;   // template text (English); "" for none
    uint32_t style;     // ControlStyle bits
};

struct MenuItemTemplate {
    int id;             // command id sent when chosen (0 is a valid command id)
    const char* text;
};
// One top-level menu of the menu bar; top-level menus are addressed by position.
struct MenuTemplate {
    const char* text;
    std::span<const MenuItemTemplate> items;
};

enum WindowStyle : uint32_t {
    window_none = 0,
    has_caption = 1u << 0,
    system_menu = 1u << 1,     // close box
    minimize_box = 1u << 2,
    child = 1u << 3,           // a child panel placed at x, y in its parent's client area
    centred_on_screen = 1u << 4,
    visible_at_creation = 1u << 5,
    modal_frame = 1u << 6,
    // The user may resize and maximise it, never below the template's size; the size it had
    // when it closed is the size of the next window from the same template in this session.
    resizable = 1u << 7,
};

struct WindowTemplate {
    int id;                    // resource number; 0 for the named main window
    const char* name;          // "TESTBOX" for the main window, else nullptr
    const char* caption;       // template caption (English)
    int x, y;                  // dialog units; used by child panels
    int width, height;         // client area in dialog units
    const char* font_family;   // "Microsoft Sans Serif" falls back, see toolkit/dialog_units_qt.cpp
    int font_points;
    uint32_t style;            // WindowStyle bits
    std::span<const ControlTemplate> controls;
    std::span<const MenuTemplate> menus;  // empty: no menu bar
};

// ---------------------------------------------------------------------------------------
// Handles.

struct Window {
    uint32_t handle = 0;
    explicit operator bool() const { return handle != 0; }
    friend bool operator==(Window, Window) = default;
};
// A control: its window and its id (what a control handle is to the platform).
struct Control {
    Window window;
    int id = 0;
    explicit operator bool() const { return window.handle != 0; }
    friend bool operator==(Control, Control) = default;
};
struct Font {
    uint32_t handle = 0;
    explicit operator bool() const { return handle != 0; }
    friend bool operator==(Font, Font) = default;
};

// ---------------------------------------------------------------------------------------
// Messages, delivered to the handler given at creation.

enum class MessageKind : uint8_t {
    init,               // once, after the controls exist (the dialog initialisation)
    command,            // id: control or menu id; code: notification code
    list_item_changed,  // id: list id; row: the row that became the focused one
    timer,              // id: timer id
    close,              // the close box; windows with dialog keys get command 2 instead
    destroy,            // the window is being destroyed
    draw_item,          // id: list id; row, column, item_data: the cell being painted
    cell_edited,        // id: list id; row, column: the cell whose text the user changed
};

inline constexpr int kClicked = 0;         // command code of buttons, boxes and menus
inline constexpr int kDropDownClosed = 8;  // command code of a combo box closing its list
inline constexpr int kCommandOk = 1;       // Enter with no default button enabled
inline constexpr int kCommandCancel = 2;   // Escape and the close box in dialog-key windows

struct Message {
    MessageKind kind = MessageKind::init;
    int id = 0;
    int code = 0;
    int row = -1;
    int column = 0;
    intptr_t item_data = 0;
};

// The answer: 1 handled / 0 not handled. For draw_item, the handle of the font to paint the
// cell with, 0 for the list's own font.
using Handler = intptr_t (*)(Window window, const Message& message);

// What the frame does with the close box and the keyboard. A window (the main window) gets
// the close message from its close box. A dialog gets command 2 instead. A dialog with keys
// also gets the dialog manager's keyboard handling: Enter gives the command of the focused
// push button, else of the default push button if it is enabled, else 1 when the window has
// no default push button; Escape gives command 2.
enum class Frame : uint8_t { window, dialog, dialog_keys };

// ---------------------------------------------------------------------------------------
// Program and message loop.

// Creates the application (Qt reads argv), sets LC_NUMERIC back to "C" (Qt takes the C
// locale from the environment, and the core's texts need "." as the decimal point) and
// returns false when no display can be reached.
bool initialise(int& argc, char** argv);
int run_message_loop();   // until post_quit; returns its code
void post_quit(int code);
bool is_ui_thread();

// Runs call(context) on the user-interface thread and waits until it has returned.
void send_call(void (*call)(void* context), void* context);
template <class F>
void send(F&& f) {
    send_call([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); },
              const_cast<void*>(static_cast<const void*>(&f)));
}

// ---------------------------------------------------------------------------------------
// Windows.

// Builds the window and its controls (hidden unless the template says visible_at_creation),
// then delivers init. parent: the owner of a pop-up, the parent of a child panel.
Window create_window(const WindowTemplate& t, Window parent, Handler handler, Frame frame);
// Runs the window modally as a dialog with keys (its owner disabled meanwhile) until
// end_dialog; returns its result.
int run_modal(const WindowTemplate& t, Window owner, Handler handler);
// Modal: ends the dialog with result. Modeless: hides the window and keeps it.
void end_dialog(Window w, int result);
void destroy_window(Window w);   // delivers destroy; its children go with it
bool window_exists(Window w);
void show_window(Window w, bool shown);
bool window_shown(Window w);
void activate_window(Window w);  // raise and give it the keyboard focus
void set_caption(Window w, std::string_view text);
std::string caption(Window w);
// The horizontal dialog base unit of the window's font: its average character width.
int average_char_width(Window w);
// Delivers a command message to the window's handler now, as a send of the command would.
intptr_t send_command(Window w, int id, int code);

// ---------------------------------------------------------------------------------------
// Controls.

void set_text(Control c, std::string_view text);   // edits, statics, buttons, boxes, combos
std::string get_text(Control c);
void enable(Control c, bool enabled);
bool is_enabled(Control c);
void show(Control c, bool shown);
bool is_shown(Control c);                          // its own visibility flag
void set_tooltip(Control c, std::string_view text);
std::string tooltip(Control c);
void set_focus(Control c);
bool has_focus(Control c);   // the control holds the keyboard focus
void set_check(Control c, bool checked);
bool is_checked(Control c);
// Multi-line edits: appends at the end without touching the user's selection; the view
// follows the end only when it was showing the end. "\r\n" line ends are shown as lines.
void append_text(Control c, std::string_view text);
void set_picture_file(Control c, const char* path);

// List views (report view). Rows carry an integer item data.
void list_new_column(Control c, int index, std::string_view heading, int width_pixels);
int list_column_count(Control c);
std::string list_column_heading(Control c, int index);
int list_column_width(Control c, int index);
// Makes the column as wide as its widest cell or its heading needs.
void list_fit_column(Control c, int index);
void list_new_row(Control c, int row, std::string_view text, intptr_t item_data);
void list_set_cell(Control c, int row, int column, std::string_view text);
std::string list_cell(Control c, int row, int column);
intptr_t list_item_data(Control c, int row);
int list_row_count(Control c);
void list_delete_all(Control c);
void list_ensure_visible(Control c, int row);   // a partly visible row is enough
// The user may edit the cells of this column in place: a double click on the cell, or F2 on
// the current row, opens an edit over it; Enter or leaving it keeps the text, Escape drops it.
// A kept text that differs sends cell_edited. -1: no column is editable.
void list_set_editable_column(Control c, int column);

// Combo boxes. combo_select(-1) clears the selection.
void combo_add(Control c, std::string_view text);   // at the end
void combo_delete(Control c, int index);
int combo_count(Control c);
void combo_select(Control c, int index);
int combo_current(Control c);                       // -1: no selection
std::string combo_item_text(Control c, int index);

// Context menu of a control (the right mouse button, the menu key): each item chosen sends a
// command message with its id and kClicked to the control's window.
void add_context_menu_item(Control c, int id, std::string_view text);

// Progress bar: moves on its own without an end (marquee).
void progress_marquee(Control c, int interval_ms);
bool progress_is_marquee(Control c);

// Menus: top-level menus by position, items by command id.
void set_menu_top_text(Window w, int position, std::string_view text);
std::string menu_top_text(Window w, int position);
void set_menu_item_text(Window w, int id, std::string_view text);
std::string menu_item_text(Window w, int id);
void check_menu_item(Window w, int id, bool checked);
bool menu_item_checked(Window w, int id);
void enable_menu_item(Window w, int id, bool enabled);
bool menu_item_enabled(Window w, int id);

// Fonts. height < 0: character height in pixels, as a logical font gives it.
Font create_font(const char* family, int height, int weight);
void delete_font(Font f);
int vertical_dpi(Window w);   // dots per logical inch of the window's screen

// Timers: a timer message every period until stopped; starting a running timer restarts it.
void start_timer(Window w, int timer_id, int period_ms);
void stop_timer(Window w, int timer_id);
bool timer_running(Window w, int timer_id);

// Message boxes: an OK button; waits until the user closes it. owner may be none.
enum class BoxIcon : uint8_t { none, error };
void message_box(Window owner, std::string_view text, std::string_view caption, BoxIcon icon);

// ---------------------------------------------------------------------------------------
// Driving windows, for tests: each does what the user's action does, signals included.

void click(Control c);                        // push button or check box
void choose(Control c, int index);            // opens a combo's list, picks index, closes it
void type_text(Control c, std::string_view text);
void click_row(Control c, int row);           // makes the row the focused, selected one
void choose_menu(Window w, int id);
void press_key_enter(Window w);
void press_key_escape(Window w);
void press_key_tab(Window w);                 // to the window's focused control, else the window
void request_close(Window w);                 // the close box
void choose_context_menu_item(Control c, int id);
// Edits a cell in place as the user does: opens the edit, types text, presses Enter.
void edit_cell(Control c, int row, int column, std::string_view text);
// Resizes the window's frame in pixels, as dragging its border does; sizes are read back in
// pixels too (the frame's outer size, a control's own).
struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(PixelSize, PixelSize) = default;
};
void resize_window(Window w, PixelSize size);
PixelSize window_size(Window w);
PixelSize control_size(Control c);
void process_events(int ms);                  // serve the loop for about ms milliseconds
bool save_screenshot(Window w, const char* png_path);

// The platform's save-file dialog: the user picks a file to write, starting from suggested
// (a file name); the dialog itself asks before an existing file is replaced. filter: the
// dialog's file types ("CSV (*.csv)"). "" when the user cancels.
std::string choose_save_file(Window owner, std::string_view caption, std::string_view suggested,
                             std::string_view filter);
// Tests: the observer answers instead of the dialog (nullptr: the dialog is shown).
using SaveFileObserver = std::string (*)(void* context, std::string_view caption, std::string_view suggested);
void set_save_file_observer(SaveFileObserver observer, void* context);

// Message boxes are recorded instead of shown while an observer is set (nullptr: shown).
using BoxObserver = void (*)(void* context, std::string_view caption, std::string_view text);
void set_message_box_observer(BoxObserver observer, void* context);

// A question with two buttons, yes_text and no_text (the platform's own Yes/No would speak the
// system's language); true when the user chose yes. Escape and the close box answer no.
bool ask_question(Window owner, std::string_view text, std::string_view caption, std::string_view yes_text,
                  std::string_view no_text);
// Tests: the observer answers instead of the box (nullptr: the box is shown).
using QuestionObserver = bool (*)(void* context, std::string_view caption, std::string_view text);
void set_question_observer(QuestionObserver observer, void* context);

// The platform's open-file dialog: the user picks an existing file to read. "" when cancelled.
std::string choose_open_file(Window owner, std::string_view caption, std::string_view filter);
// Tests: the observer answers instead of the dialog (suggested is ""; nullptr: the dialog is shown).
void set_open_file_observer(SaveFileObserver observer, void* context);

}  // namespace toolkit
