// Control operations by id on Win32: texts, states, list views, combo boxes, menus, timers.
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <windowsx.h>

#include <map>
#include <string>
#include <vector>

#include "ui/toolkit/win32_internal.h"

namespace toolkit {

using win32::control_hwnd;
using win32::wide;
using win32::WindowRec;

namespace {

// The comparison ignores case, since the system spells its classes "Edit" and "ComboBox". If the
// name cannot be read, the buffer stays empty and matches none of the names asked for.
bool has_class(HWND hwnd, const wchar_t* name) {
    wchar_t buffer[64] = {};
    GetClassNameW(hwnd, buffer, 64);
    return lstrcmpiW(buffer, name) == 0;
}

bool is_multi_line_edit(HWND hwnd) {
    return has_class(hwnd, L"EDIT") && (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_MULTILINE);
}

bool is_editable_combo(HWND hwnd) {
    // The low two bits hold the kind of combo box as a number: 1 simple, 2 drop-down, 3 drop-down
    // list. They must be compared whole, because testing for bit 2 would accept 3 as well.
    return has_class(hwnd, L"COMBOBOX") && (GetWindowLongPtrW(hwnd, GWL_STYLE) & 3) == CBS_DROPDOWN;
}

// Text areas take "\r\n" line ends; the toolkit's texts may end lines with "\n" alone.
std::wstring area_text(std::string_view text) {
    std::wstring in = wide(text);
    std::wstring out;
    out.reserve(in.size() + in.size() / 16);
    for (size_t i = 0; i < in.size(); ++i) {
        // A carriage return is added just where one is missing: "a\nb\r\nc" becomes "a\r\nb\r\nc",
        // and converting the result again changes nothing. The test for i == 0 guards the look
        // back.
        if (in[i] == L'\n' && (i == 0 || in[i - 1] != L'\r')) out.push_back(L'\r');
        out.push_back(in[i]);
    }
    return out;
}

// What a text area reads back, with "\n" line ends as the toolkit hands them out.
std::string from_area_text(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return just in front of a line feed; a lone one is kept, including one
        // at the very end.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// The class is checked so that list view messages do not reach a control of another kind. Callers
// take null as nothing to do.
HWND list_of(Control c) {
    HWND hwnd = control_hwnd(c);
    return hwnd && has_class(hwnd, WC_LISTVIEWW) ? hwnd : nullptr;
}

HWND combo_of(Control c) {
    HWND hwnd = control_hwnd(c);
    return hwnd && has_class(hwnd, L"COMBOBOX") ? hwnd : nullptr;
}

// Null counts as an empty list, so has_row and list_row_count can pass on the result of list_of
// directly.
int list_rows(HWND list) { return list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0; }

bool has_row(HWND list, int row) { return list && row >= 0 && row < list_rows(list); }

std::wstring cell_text(HWND list, int row, int column) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer.data();
        item.cchTextMax = static_cast<int>(buffer.size());
        auto n = static_cast<int>(
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
        if (n < static_cast<int>(buffer.size()) - 1) return buffer.substr(0, static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

void set_cell_text(HWND list, int row, int column, std::wstring text) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// ----- in-place editing of one column: an edit over the cell, owned by the list -----

constexpr wchar_t kEditableColumn[] = L"tarvo_editable_column";

struct CellEdit {
    HWND list;
    int row;
    int column;
    std::wstring before;
    bool ending = false;
};

LRESULT CALLBACK cell_edit_proc(HWND edit, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data);

// Ends the edit once (Enter, Escape and the focus leaving all arrive here), then tells the
// list's window when the user kept a changed text.
void end_cell_edit(HWND edit, CellEdit* e, bool keep) {
    if (e->ending) return;
    e->ending = true;
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    CellEdit done = *e;
    RemoveWindowSubclass(edit, cell_edit_proc, 1);
    delete e;
    DestroyWindow(edit);
    if (!keep || text == done.before || !has_row(done.list, done.row)) return;
    set_cell_text(done.list, done.row, done.column, text);
    WindowRec* r = win32::find(GetParent(done.list));
    if (!r) return;
    Message m{MessageKind::cell_edited, GetDlgCtrlID(done.list)};
    m.row = done.row;
    m.column = done.column;
    win32::deliver(r->handle, m);
}

LRESULT CALLBACK cell_edit_proc(HWND edit, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* e = reinterpret_cast<CellEdit*>(data);
    switch (msg) {
        case WM_GETDLGCODE:
            // Enter and Escape belong to the edit, not to the dialog manager.
            return DLGC_WANTALLKEYS | DefSubclassProc(edit, msg, wp, lp);
        case WM_KEYDOWN:
            if (wp == VK_RETURN || wp == VK_ESCAPE) {
                end_cell_edit(edit, e, wp == VK_RETURN);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wp == L'\r' || wp == 27) return 0;  // no beep for the keys above
            break;
        case WM_KILLFOCUS:
            end_cell_edit(edit, e, true);
            return 0;
        default:
            break;
    }
    return DefSubclassProc(edit, msg, wp, lp);
}


// The tooltip window of a window, made on first use. Tools are the controls' rectangles on
// the window itself, so a disabled control still shows its tip.
HWND tooltip_window(WindowRec& r) {
    if (!r.tooltip_window) {
        // The window r.hwnd owns the tooltip window, so the system destroys it together with its
        // owner.
        r.tooltip_window = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, r.hwnd,
                                           nullptr, win32::instance(), nullptr);
    }
    return r.tooltip_window;
}

// A menu item by command id: its menu and position. Items are looked up in their own menus,
// since a search by command through the bar would also meet the pop-ups' entries.
bool find_menu_item(WindowRec* r, int id, HMENU& menu, int& position) {
    // The menu and position are written just on success. The first match in the order of the top
    // menus wins, and entries inside nested sub-menus are not searched.
    if (!r) return false;
    for (HMENU popup : r->top_menus) {
        int count = GetMenuItemCount(popup);
        for (int i = 0; i < count; ++i) {
            if (static_cast<int>(GetMenuItemID(popup, i)) == id) {
                menu = popup;
                position = i;
                return true;
            }
        }
    }
    return false;
}

void set_menu_string(HMENU menu, int position, std::string_view text) {
    std::wstring w = wide(text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // With this mask the call replaces the text and leaves the item's id and check mark alone. The
    // structure wants a writable pointer, hence the local copy.
    info.fMask = MIIM_STRING;
    info.dwTypeData = w.data();
    SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
}

std::string menu_string(HMENU menu, int position) {
    // Texts longer than 255 characters are cut.
    wchar_t buffer[256] = {};
    int n = GetMenuStringW(menu, static_cast<UINT>(position), buffer, 256, MF_BYPOSITION);
    return win32::utf8(buffer, n);
}

}  // namespace

void set_text(Control c, std::string_view text) {
    win32::require_ui_thread("set_text");
    HWND hwnd = control_hwnd(c);
    if (!hwnd) return;
    // A combo box without an edit field takes its text from the chosen entry, so a free text is
    // ignored.
    if (has_class(hwnd, L"COMBOBOX") && !is_editable_combo(hwnd)) return;
    std::wstring w = is_multi_line_edit(hwnd) ? area_text(text) : wide(text);
    SetWindowTextW(hwnd, w.c_str());
    if (WindowRec* r = win32::find(c.window)) win32::fit_static(*r, hwnd);
}

std::string get_text(Control c) {
    win32::require_ui_thread("get_text");
    HWND hwnd = control_hwnd(c);
    // A missing control gives an empty text here, so the null test is needed just for the style
    // check below.
    std::string text = win32::window_text(hwnd);
    return hwnd && is_multi_line_edit(hwnd) ? from_area_text(text) : text;
}

void enable(Control c, bool enabled) {
    win32::require_ui_thread("enable");
    if (HWND hwnd = control_hwnd(c)) EnableWindow(hwnd, enabled);
}

bool is_enabled(Control c) {
    HWND hwnd = control_hwnd(c);
    return hwnd && IsWindowEnabled(hwnd);
}

void show(Control c, bool shown) {
    win32::require_ui_thread("show");
    if (HWND hwnd = control_hwnd(c)) ShowWindow(hwnd, shown ? SW_SHOW : SW_HIDE);
}

bool is_shown(Control c) {
    HWND hwnd = control_hwnd(c);
    // Reads the control's own style bit. IsWindowVisible would also ask the parents and answer
    // false while the window itself is hidden.
    return hwnd && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE);
}

void set_tooltip(Control c, std::string_view text) {
    WindowRec* r = win32::find(c.window);
    HWND hwnd = control_hwnd(c);
    if (!r || !hwnd) return;
    HWND tips = tooltip_window(*r);
    std::wstring w = wide(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // Lets the tooltip window watch the mouse messages of the window itself; without it they would
    // have to be relayed by hand.
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = r->hwnd;
    // The tool is identified by the control's id within the window, not by a window handle, which
    // is why it needs a rectangle.
    tool.uId = static_cast<UINT_PTR>(c.id);
    tool.lpszText = w.data();
    GetWindowRect(hwnd, &tool.rect);
    // Turns screen coordinates into those of the window's client area, treating the rectangle as
    // two points.
    MapWindowPoints(nullptr, r->hwnd, reinterpret_cast<POINT*>(&tool.rect), 2);
    // The stored texts also tell whether the tool exists. A control's first tip adds the tool, and
    // later ones change its text, so an id is not added twice. The text is therefore recorded
    // after this test.
    bool known = r->tooltips.count(c.id) != 0;
    SendMessageW(tips, known ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    r->tooltips[c.id] = std::string(text);
}

std::string tooltip(Control c) {
    WindowRec* r = win32::find(c.window);
    if (!r) return {};
    auto it = r->tooltips.find(c.id);
    return it == r->tooltips.end() ? std::string() : it->second;
}

void set_focus(Control c) {
    WindowRec* r = win32::find(c.window);
    HWND hwnd = control_hwnd(c);
    if (!r || !hwnd) return;
    // In a dialog the dialog manager moves the focus, so the default button follows it.
    if (r->tmpl->name) {
        SetFocus(hwnd);
    } else {
        // TRUE says that the first parameter is a window handle and not a direction to move in.
        SendMessageW(r->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwnd), TRUE);
    }
}

bool has_focus(Control c) {
    HWND hwnd = control_hwnd(c);
    HWND focus = GetFocus();
    // The edit field of a combo box is the combo's.
    return hwnd && focus && (focus == hwnd || IsChild(hwnd, focus));
}

void set_check(Control c, bool checked) {
    // Sets the mark without the click notification that a user's click would send.
    if (HWND hwnd = control_hwnd(c)) SendMessageW(hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool is_checked(Control c) {
    HWND hwnd = control_hwnd(c);
    // The third, indeterminate state counts as not checked.
    return hwnd && SendMessageW(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void append_text(Control c, std::string_view text) {
    win32::require_ui_thread("append_text");
    HWND hwnd = control_hwnd(c);
    if (!hwnd || !is_multi_line_edit(hwnd)) return;
    // Following: the last line is in view.
    RECT area;
    SendMessageW(hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    // Asks for the character near the bottom left corner of the text rectangle; the high word of
    // the answer is its line, counted from 0. One pixel inwards keeps the point inside the
    // rectangle.
    LRESULT last_char = SendMessageW(hwnd, EM_CHARFROMPOS, 0, MAKELPARAM(area.left + 1, area.bottom - 1));
    int last_visible = HIWORD(last_char);
    int lines = static_cast<int>(SendMessageW(hwnd, EM_GETLINECOUNT, 0, 0));
    bool following = last_visible >= lines - 1;
    // The scroll position and the selection are saved before the insertion below changes both.
    int first_visible = static_cast<int>(SendMessageW(hwnd, EM_GETFIRSTVISIBLELINE, 0, 0));
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));

    int length = GetWindowTextLengthW(hwnd);
    std::wstring w = area_text(text);
    // An empty selection at the end turns the replacement into an insertion. FALSE keeps it out of
    // the undo buffer.
    SendMessageW(hwnd, EM_SETSEL, length, length);
    SendMessageW(hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
    // The new text stands behind the old, so the saved offsets still mark the same characters.
    SendMessageW(hwnd, EM_SETSEL, start, end);
    if (following) {
        SendMessageW(hwnd, WM_VSCROLL, SB_BOTTOM, 0);
    } else {
        int now = static_cast<int>(SendMessageW(hwnd, EM_GETFIRSTVISIBLELINE, 0, 0));
        SendMessageW(hwnd, EM_LINESCROLL, 0, first_visible - now);
    }
}

void set_picture_file(Control c, const char* path) {
    WindowRec* r = win32::find(c.window);
    HWND hwnd = control_hwnd(c);
    if (!r || !hwnd) return;
    // Needs GDI+, which initialise starts. If the file cannot be loaded, the function returns and
    // the previous picture stays.
    Gdiplus::Bitmap image(wide(path).c_str());
    HBITMAP bitmap = nullptr;
    if (image.GetLastStatus() != Gdiplus::Ok) return;
    // Transparent parts of the image are blended with the colour of a button face, so they match a
    // dialog's background.
    image.GetHBITMAP(Gdiplus::Color(255, GetRValue(GetSysColor(COLOR_BTNFACE)), GetGValue(GetSysColor(COLOR_BTNFACE)),
                                    GetBValue(GetSysColor(COLOR_BTNFACE))),
                     &bitmap);
    if (!bitmap) return;
    auto old = reinterpret_cast<HBITMAP>(
        SendMessageW(hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // The control may have held its own copy, so the bitmap it returns need not be the one in the
    // record. That one is left to the next line, which keeps it from being deleted twice.
    if (old && old != bitmap && old != r->picture) DeleteObject(old);
    if (r->picture) DeleteObject(r->picture);
    // The record now owns the bitmap; the next successful call deletes it, after the control has
    // let go of it.
    r->picture = bitmap;
}

// ----- list views -----

void list_new_column(Control c, int index, std::string_view heading, int width_pixels) {
    win32::require_ui_thread("list_new_column");
    HWND list = list_of(c);
    if (!list) return;
    std::wstring w = wide(heading);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = win32::scaled_pixels(GetParent(list), width_pixels);
    column.pszText = w.data();
    column.iSubItem = index;
    int count = list_column_count(c);
    // An index out of range appends: with 2 columns, both -1 and 9 become 2.
    if (index < 0 || index > count) index = count;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

int list_column_count(Control c) {
    HWND list = list_of(c);
    if (!list) return 0;
    // The list view has no message for its number of columns, so its header window is asked.
    auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

std::string list_column_heading(Control c, int index) {
    HWND list = list_of(c);
    if (!list || index < 0 || index >= list_column_count(c)) return {};
    wchar_t buffer[256] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = buffer;
    column.cchTextMax = 256;
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
    return win32::utf8(buffer);
}

namespace {

struct ContextItem {
    int id;
    std::wstring text;
};
// The entries of a control live until its WM_NCDESTROY. The map itself is not destroyed, so
// windows that close during exit can still reach it.
std::map<HWND, std::vector<ContextItem>>& context_items() {
    static auto* items = new std::map<HWND, std::vector<ContextItem>>;
    return *items;
}

LRESULT CALLBACK context_menu_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == WM_CONTEXTMENU) {
        auto it = context_items().find(hwnd);
        if (it != context_items().end() && !it->second.empty()) {
            HMENU menu = CreatePopupMenu();
            for (const ContextItem& item : it->second) AppendMenuW(menu, MF_STRING, item.id, item.text.c_str());
            // These macros keep the sign, which matters on a screen to the left of or above the
            // main one, where coordinates are negative.
            POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (at.x == -1 && at.y == -1) {  // the menu key: at the control
                RECT rect{};
                GetWindowRect(hwnd, &rect);
                at = {rect.left, rect.top};
            }
            // TPM_RETURNCMD hands back the chosen id instead of posting a command to the control.
            // Zero means the menu was dismissed, so item ids must be positive.
            int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
            DestroyMenu(menu);
            // Sent to the parent in the form of a menu command, with zero in the high word. The id
            // travels in the low word and so must fit in 16 bits.
            if (chosen > 0) SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
            // The message ends here, so the control's own context menu does not appear as well.
            return 0;
        }
    }
    // Window handles are reused. A leftover entry would give a later control these items and,
    // being non-empty, keep add_context_menu_item from subclassing it.
    if (msg == WM_NCDESTROY) context_items().erase(hwnd);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void add_context_menu_item(Control c, int id, std::string_view text) {
    HWND control = win32::control_hwnd(c);
    if (!control) return;
    auto& items = context_items()[control];
    // An empty list marks the control's first item, so the subclass is installed once, before the
    // item is added.
    if (items.empty()) SetWindowSubclass(control, context_menu_proc, 1, 0);
    items.push_back({id, wide(text)});
}

void list_fit_column(Control c, int index) {
    HWND list = list_of(c);
    if (!list || index < 0 || index >= list_column_count(c)) return;
    // This width fits both the cells and the heading. For the last column it fills the rest of the
    // list instead.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
}

int list_column_width(Control c, int index) {
    HWND list = list_of(c);
    if (!list || index < 0 || index >= list_column_count(c)) return 0;
    return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0));
}

void list_new_row(Control c, int row, std::string_view text, intptr_t item_data) {
    win32::require_ui_thread("list_new_row");
    HWND list = list_of(c);
    if (!list) return;
    std::wstring w = wide(text);
    int count = list_rows(list);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    // A row out of range appends: with 3 rows, 7 becomes 3.
    item.iItem = row < 0 || row > count ? count : row;
    item.pszText = w.data();
    item.lParam = static_cast<LPARAM>(item_data);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void list_set_cell(Control c, int row, int column, std::string_view text) {
    win32::require_ui_thread("list_set_cell");
    HWND list = list_of(c);
    if (!has_row(list, row) || column < 0 || column >= list_column_count(c)) return;
    set_cell_text(list, row, column, wide(text));
}

std::string list_cell(Control c, int row, int column) {
    win32::require_ui_thread("list_cell");
    HWND list = list_of(c);
    if (!has_row(list, row) || column < 0) return {};
    std::wstring text = cell_text(list, row, column);
    return win32::utf8(text.data(), static_cast<int>(text.size()));
}

intptr_t list_item_data(Control c, int row) {
    HWND list = list_of(c);
    // Zero also stands for a missing row, so it cannot be told from a stored zero.
    if (!has_row(list, row)) return 0;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return static_cast<intptr_t>(item.lParam);
}

int list_row_count(Control c) { return list_rows(list_of(c)); }

void list_delete_all(Control c) {
    win32::require_ui_thread("list_delete_all");
    if (HWND list = list_of(c)) SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
}

void list_ensure_visible(Control c, int row) {
    HWND list = list_of(c);
    // TRUE accepts a row that is partly in view, so the list does not scroll for it.
    if (has_row(list, row)) SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), TRUE);
}

void list_set_editable_column(Control c, int column) {
    win32::require_ui_thread("list_set_editable_column");
    if (HWND list = list_of(c)) SetPropW(list, kEditableColumn, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(column + 1)));
}

namespace win32 {

int editable_column(HWND list) {
    return static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(list, kEditableColumn))) - 1;
}

HWND begin_cell_edit(HWND list, int row, int column) {
    if (!list || column < 0 || column != editable_column(list) || !has_row(list, row) || !IsWindowEnabled(list)) {
        return nullptr;
    }
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    RECT cell{};
    cell.top = column;
    cell.left = column == 0 ? LVIR_LABEL : LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
    std::wstring text = cell_text(list, row, column);
    HWND edit = CreateWindowExW(0, L"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                                cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top, list, nullptr,
                                instance(), nullptr);
    if (!edit) return nullptr;
    SendMessageW(edit, WM_SETFONT, static_cast<WPARAM>(SendMessageW(list, WM_GETFONT, 0, 0)), FALSE);
    SetWindowSubclass(edit, cell_edit_proc, 1, reinterpret_cast<DWORD_PTR>(new CellEdit{list, row, column, text}));
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return edit;
}

}  // namespace win32

// ----- combo boxes -----

void combo_add(Control c, std::string_view text) {
    win32::require_ui_thread("combo_add");
    // The temporary wide text lives until the end of the statement, and SendMessageW returns
    // before that.
    if (HWND combo = combo_of(c)) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
}

void combo_delete(Control c, int index) {
    win32::require_ui_thread("combo_delete");
    HWND combo = combo_of(c);
    if (!combo) return;
    // Read before the deletion, since afterwards the indexes may have shifted.
    int current = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
    // Deleting the chosen entry leaves no choice.
    if (current == index) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

int combo_count(Control c) {
    HWND combo = combo_of(c);
    return combo ? static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)) : 0;
}

void combo_select(Control c, int index) {
    win32::require_ui_thread("combo_select");
    HWND combo = combo_of(c);
    if (!combo) return;
    // An index of -1 clears the choice, so one out of range clears it too.
    if (index < 0 || index >= combo_count(c)) index = -1;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int combo_current(Control c) {
    HWND combo = combo_of(c);
    if (!combo) return -1;
    int index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    if (index < 0) return -1;
    // A typed text that is not the chosen entry's leaves no choice.
    if (is_editable_combo(combo) && win32::window_text(combo) != combo_item_text(c, index)) return -1;
    return index;
}

std::string combo_item_text(Control c, int index) {
    HWND combo = combo_of(c);
    if (!combo || index < 0 || index >= combo_count(c)) return {};
    auto n = static_cast<int>(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
    // The reported length leaves out the terminator, which the next message writes as well, hence
    // one more place.
    std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
    n = static_cast<int>(
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data())));
    return win32::utf8(buffer.data(), n);
}

// ----- progress bar -----

void progress_marquee(Control c, int interval_ms) {
    HWND bar = control_hwnd(c);
    if (!bar) return;
    // The bar obeys PBM_SETMARQUEE only with this style, so it is added first. It is also what
    // progress_is_marquee looks for.
    SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, interval_ms);
}

bool progress_is_marquee(Control c) {
    HWND bar = control_hwnd(c);
    return bar && (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
}

// ----- menus -----

void set_menu_top_text(Window w, int position, std::string_view text) {
    WindowRec* r = win32::find(w);
    if (!r || !r->menu || position < 0 || position >= static_cast<int>(r->top_menus.size())) return;
    set_menu_string(r->menu, position, text);
    // A menu bar is not redrawn when an item changes, so the new text would not show without this.
    // Pop-up items need no such call, as they are drawn when opened.
    DrawMenuBar(r->hwnd);
}

std::string menu_top_text(Window w, int position) {
    WindowRec* r = win32::find(w);
    if (!r || !r->menu || position < 0 || position >= static_cast<int>(r->top_menus.size())) return {};
    return menu_string(r->menu, position);
}

void set_menu_item_text(Window w, int id, std::string_view text) {
    HMENU menu = nullptr;
    int position = 0;
    if (find_menu_item(win32::find(w), id, menu, position)) set_menu_string(menu, position, text);
}

std::string menu_item_text(Window w, int id) {
    HMENU menu = nullptr;
    int position = 0;
    return find_menu_item(win32::find(w), id, menu, position) ? menu_string(menu, position) : std::string();
}

void check_menu_item(Window w, int id, bool checked) {
    HMENU menu = nullptr;
    int position = 0;
    if (find_menu_item(win32::find(w), id, menu, position)) {
        // The menu itself keeps the check mark, and menu_item_checked reads it back from there.
        CheckMenuItem(menu, static_cast<UINT>(position), MF_BYPOSITION | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

bool menu_item_checked(Window w, int id) {
    HMENU menu = nullptr;
    int position = 0;
    if (!find_menu_item(win32::find(w), id, menu, position)) return false;
    return GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_CHECKED;
}

void enable_menu_item(Window w, int id, bool enabled) {
    HMENU menu = nullptr;
    int position = 0;
    if (find_menu_item(win32::find(w), id, menu, position)) {
        EnableMenuItem(menu, static_cast<UINT>(position), MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
    }
}

bool menu_item_enabled(Window w, int id) {
    HMENU menu = nullptr;
    int position = 0;
    if (!find_menu_item(win32::find(w), id, menu, position)) return false;
    return !(GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED));
}

// ----- timers -----

void start_timer(Window w, int timer_id, int period_ms) {
    win32::require_ui_thread("start_timer");
    WindowRec* r = win32::find(w);
    // A window that is being destroyed gets no new timer.
    if (!r || r->destroying) return;
    // An id already in use gets the new period instead of a second timer. Without a callback the
    // ticks arrive at the window as WM_TIMER.
    SetTimer(r->hwnd, static_cast<UINT_PTR>(timer_id), static_cast<UINT>(period_ms), nullptr);
    r->timers.insert(timer_id);
}

void stop_timer(Window w, int timer_id) {
    win32::require_ui_thread("stop_timer");
    WindowRec* r = win32::find(w);
    // Ids that are not recorded are ignored, so stopping twice does no harm.
    if (!r || !r->timers.count(timer_id)) return;
    KillTimer(r->hwnd, static_cast<UINT_PTR>(timer_id));
    r->timers.erase(timer_id);
}

bool timer_running(Window w, int timer_id) {
    WindowRec* r = win32::find(w);
    // The system cannot be asked whether a timer runs, so the answer comes from the set that
    // start_timer and stop_timer keep.
    return r && r->timers.count(timer_id) != 0;
}

}  // namespace toolkit
