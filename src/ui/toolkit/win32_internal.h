#pragma once
// What the Win32 side of the toolkit keeps per window. Private to src/ui/toolkit/*_win32.cpp.
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/toolkit.h"

namespace toolkit::win32 {

struct WindowRec {
    uint32_t handle = 0;
    HWND hwnd = nullptr;
    const WindowTemplate* tmpl = nullptr;
    Handler handler = nullptr;
    Frame frame_kind = Frame::window;
    HFONT font = nullptr;                  // the template's font; the dialog manager owns it
    HMENU menu = nullptr;
    std::vector<HMENU> top_menus;
    std::map<int, HWND> controls;          // the first control of each id
    std::map<int, ControlKind> kinds;
    std::map<HWND, RECT> static_rects;     // static texts' rectangles as the template gives them
    std::map<int, std::string> tooltips;
    HWND tooltip_window = nullptr;
    HBITMAP picture = nullptr;             // the last picture set, freed with the window
    std::set<int> timers;
    bool modal = false;
    bool modal_done = false;
    int modal_result = 0;
    bool destroying = false;
    SIZE template_client{};                // the client area the template gives, in pixels
    SIZE template_frame{};                 // the whole frame around it: the smallest it may be
    bool laid_out = false;                 // controls in place; sizes from now on are the user's
};

// The record of a living window, or nullptr.
WindowRec* find(Window w);
WindowRec* find(uint32_t handle);
WindowRec* find(HWND hwnd);
HWND control_hwnd(Control c);
// Delivers a message to the window's handler; 0 when the window is gone.
intptr_t deliver(uint32_t handle, const Message& m);
// Every living window with dialog keys, in the order they were created.
std::vector<HWND> dialog_key_windows();
HFONT font_of(uint32_t handle);

// The one place where dialog units become pixels: MapDialogRect against the window's font.
RECT dialog_rect(HWND dialog, int x, int y, int w, int h);
// A width in pixels chosen for the 8-point dialog font at 96 dots per inch, for this window.
int scaled_pixels(HWND dialog, int pixels);

// Lets a one-line static text grow to the right into free space when its text is wider
// than the template made it (the substitute font can be wider than the template's).
void fit_static(WindowRec& r, HWND label);
RECT control_rect(HWND parent, HWND control);   // in the parent's client area

// In-place editing of a list's cell: the list's editable column (-1: none), and the edit
// opened over a cell of it as the user's double click opens it (nullptr: not editable).
int editable_column(HWND list);
HWND begin_cell_edit(HWND list, int row, int column);

// Texts: UTF-8 in the toolkit, UTF-16 at the platform.
std::wstring wide(std::string_view utf8);
std::string utf8(const wchar_t* text, int length = -1);
std::string window_text(HWND hwnd);

// The message loop's pre-translation: the dialog manager's keys for windows that have them.
bool translate_dialog_keys(MSG& msg);
void dispatch(MSG& msg);

void require_ui_thread(const char* what);
HINSTANCE instance();

}  // namespace toolkit::win32
