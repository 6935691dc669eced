// Windows from templates on Win32: a dialog frame made from the template in memory, its
// controls created in dialog units, menus, the message routing and the dialog keys.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/toolkit/win32_internal.h"

namespace toolkit::win32 {

namespace {

// Owns every record; by_hwnd below only maps a window to its handle here. Both maps are allocated
// once and not deleted, so a message that arrives while the process ends still finds them intact.
std::map<uint32_t, std::unique_ptr<WindowRec>>& registry() {
    static auto* r = new std::map<uint32_t, std::unique_ptr<WindowRec>>;
    return *r;
}
std::map<HWND, uint32_t>& by_hwnd() {
    static auto* m = new std::map<HWND, uint32_t>;
    return *m;
}
// Only counts up, so the handle of a closed window finds nothing instead of a newer window, until
// the counter wraps.
uint32_t g_next_window = 1;

// The icon of the program's window class (the resource script numbers it so).
constexpr int kIconResource = 10;

// ----- controls: a kind is a window class and its styles; template styles add to them -----

struct KindClass {
    ControlKind kind;
    const wchar_t* window_class;
    DWORD style;
};

// The first row also serves kind_class as the answer for a kind that has no row. WS_TABSTOP is
// what lets the Tab key stop at a control.
constexpr KindClass kKindClasses[] = {
    {ControlKind::group_box, L"BUTTON", BS_GROUPBOX},
    {ControlKind::push_button, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP},
    {ControlKind::default_push_button, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {ControlKind::check_box, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP},
    {ControlKind::static_text, L"STATIC", SS_LEFT},
    {ControlKind::edit, L"EDIT", WS_TABSTOP},
    {ControlKind::combo_box, L"COMBOBOX", CBS_DROPDOWNLIST | WS_TABSTOP},
    {ControlKind::list_view, WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP},
    {ControlKind::progress_bar, PROGRESS_CLASSW, 0},
    {ControlKind::picture, L"STATIC", SS_BITMAP | SS_CENTERIMAGE},
};

struct StyleBit {
    uint32_t bit;
    ControlKind kind;   // the kind it applies to
    DWORD style;
    DWORD ex_style;
};

// One template bit can need a different style for each kind: centred is ES_CENTER on an edit but
// SS_CENTER on a text. A bit without a row for the control's kind has no effect through this
// table.
constexpr StyleBit kStyleBits[] = {
    {read_only, ControlKind::edit, ES_READONLY, 0},
    {centred, ControlKind::edit, ES_CENTER, 0},
    {centred, ControlKind::static_text, SS_CENTER, 0},
    {multi_line, ControlKind::edit, ES_MULTILINE, 0},
    {border, ControlKind::edit, 0, WS_EX_CLIENTEDGE},
    {vertical_scroll, ControlKind::edit, WS_VSCROLL, 0},
    {vertical_scroll, ControlKind::combo_box, WS_VSCROLL, 0},
    {horizontal_scroll, ControlKind::edit, WS_HSCROLL, 0},
    {auto_hscroll, ControlKind::edit, ES_AUTOHSCROLL, 0},
    {show_selection_always, ControlKind::list_view, LVS_SHOWSELALWAYS, 0},
    {sunken, ControlKind::picture, SS_SUNKEN, 0},
};

// Dialog units of two lines of text.
constexpr int kTwoLines = 16;

// The drop-down list of a combo box is part of its window: room for twelve entries.
constexpr int kComboListHeight = 12 * 8;

const KindClass& kind_class(ControlKind kind) {
    for (const KindClass& k : kKindClasses) {
        if (k.kind == kind) return k;
    }
    return kKindClasses[0];
}

void control_styles(const ControlTemplate& ct, DWORD& style, DWORD& ex_style) {
    style = WS_CHILD | kind_class(ct.kind).style;
    ex_style = 0;
    if (!(ct.style & hidden)) style |= WS_VISIBLE;
    for (const StyleBit& s : kStyleBits) {
        if ((ct.style & s.bit) && s.kind == ct.kind) {
            style |= s.style;
            ex_style |= s.ex_style;
        }
    }
    // Without this style a one-line edit takes no more text once its width is full.
    if (ct.kind == ControlKind::edit && !(ct.style & multi_line)) style |= ES_AUTOHSCROLL;
    // A one-line text that still does not fit is cut at the end rather than wrapped out of view.
    if (ct.kind == ControlKind::static_text && !(ct.style & centred) && ct.h < kTwoLines) style |= SS_LEFTNOWORDWRAP;
    if (ct.kind == ControlKind::combo_box && (ct.style & combo_editable)) {
        // The combo types are values in one field, not separate bits: CBS_DROPDOWNLIST is 3 and
        // CBS_DROPDOWN is 2. Adding 2 to 3 would leave 3, so the old type is cleared first.
        style = (style & ~static_cast<DWORD>(CBS_DROPDOWNLIST)) | CBS_DROPDOWN | CBS_AUTOHSCROLL;
    }
}

// A control's place as the template gives it: left, top, width, height in pixels.
RECT template_rect(const WindowRec& r, const ControlTemplate& ct) {
    RECT rc = dialog_rect(r.hwnd, ct.x, ct.y, ct.w, ct.h);
    // The list's 96 units are converted alone and added to the height: with a base height of 13
    // pixels per 8 units they become 156 pixels.
    if (ct.kind == ControlKind::combo_box) rc.bottom += dialog_rect(r.hwnd, 0, 0, 0, kComboListHeight).bottom;
    return rc;
}

HWND make_control(WindowRec& r, const ControlTemplate& ct) {
    DWORD style = 0;
    DWORD ex_style = 0;
    control_styles(ct, style, ex_style);
    RECT rc = template_rect(r, ct);
    // With SS_BITMAP the window text would be taken as the name of a bitmap resource, so a picture
    // is created without its text.
    std::wstring text = ct.kind == ControlKind::picture ? std::wstring() : wide(ct.text);
    // For a child window the menu argument carries the control id, which comes back in WM_COMMAND
    // and as idFrom in WM_NOTIFY.
    HWND hwnd = CreateWindowExW(ex_style, kind_class(ct.kind).window_class, text.c_str(), style, rc.left, rc.top,
                                rc.right, rc.bottom, r.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ct.id)),
                                instance(), nullptr);
    // The control uses the font without owning it. The record frees it in forget, at the frame's
    // WM_NCDESTROY, when the child windows are already gone.
    if (hwnd) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(r.font), FALSE);
    return hwnd;
}

// ----- the frame: a dialog template in memory with no controls, only frame and font -----

DWORD frame_style(const WindowTemplate& t, bool owned) {
    // Not DS_CONTROL: a panel is a dialog of its own for the keys, not a part of its parent's.
    if (t.style & child) return WS_CHILD | DS_SETFONT;
    // DS_SETFONT announces the font fields that frame_template writes after the caption. Flag and
    // fields must stay together, because the dialog manager measures its dialog units in that
    // font.
    DWORD style = (owned ? WS_POPUP : WS_OVERLAPPED) | DS_SETFONT;
    if (t.style & has_caption) style |= WS_CAPTION;
    if (t.style & system_menu) style |= WS_SYSMENU;
    if (t.style & minimize_box) style |= WS_MINIMIZEBOX;
    if (t.style & resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    if (t.style & modal_frame) style |= DS_MODALFRAME;
    return style;
}

// Appends zero-terminated UTF-16. An empty text becomes a single 0, which the dialog manager reads
// as an absent caption.
void put_text(std::vector<WORD>& out, std::string_view text) {
    for (wchar_t c : wide(text)) out.push_back(static_cast<WORD>(c));
    out.push_back(0);
}

// The dialog manager reads these fields by position, so their order and widths are fixed; a DWORD
// goes in low word first. Inserting or dropping one word shifts the meaning of all that follow.
std::vector<WORD> frame_template(const WindowTemplate& t, bool owned) {
    std::vector<WORD> out;
    auto put_dword = [&out](DWORD v) {
        out.push_back(LOWORD(v));
        out.push_back(HIWORD(v));
    };
    out.push_back(1);        // DLGTEMPLATEEX version
    out.push_back(0xFFFF);   // its signature
    put_dword(0);            // help id
    put_dword(0);            // extended style
    // WS_VISIBLE is not among these styles, so the frame stays unseen while create_window adds the
    // menu and controls.
    put_dword(frame_style(t, owned));
    out.push_back(0);        // no items: the controls are made one by one
    for (int v : {t.x, t.y, t.width, t.height}) out.push_back(static_cast<WORD>(v));
    out.push_back(0);        // no menu resource
    if (t.name) {
        put_text(out, t.name);  // the program's own window class
    } else {
        // A 0 here selects the system's dialog class, whose messages reach route through
        // dialog_proc instead of class_proc.
        out.push_back(0);
    }
    put_text(out, t.caption ? t.caption : "");
    out.push_back(static_cast<WORD>(t.font_points));
    out.push_back(FW_NORMAL);
    out.push_back(MAKEWORD(0, DEFAULT_CHARSET));  // not italic; character set
    put_text(out, t.font_family);
    return out;
}

// The same font the dialog manager makes for the template; the controls are drawn in it.
HFONT make_template_font(const WindowTemplate& t) {
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    LOGFONTW lf{};
    // A negative height asks for the character height without the internal leading, as point sizes
    // are meant: 8 points at 96 dpi give -11.
    lf.lfHeight = -MulDiv(t.font_points, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::wstring face = wide(t.font_family);
    // Copies at most 31 characters and the closing zero, so a longer family name is cut to fit
    // lfFaceName.
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

// ----- messages -----

LRESULT custom_draw(WindowRec& r, NMLVCUSTOMDRAW& cd) {
    DWORD stage = cd.nmcd.dwDrawStage;
    // The list view asks in stages. This answer requests a call for each row, and the row's answer
    // below requests one for each cell; without them the later stages do not come.
    if (stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    bool item = stage == CDDS_ITEMPREPAINT;
    bool sub_item = stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM);
    if (!item && !sub_item) return CDRF_DODEFAULT;
    Message m{MessageKind::draw_item, static_cast<int>(cd.nmcd.hdr.idFrom)};
    m.row = static_cast<int>(cd.nmcd.dwItemSpec);
    m.column = sub_item ? cd.iSubItem : 0;
    m.item_data = static_cast<intptr_t>(cd.nmcd.lItemlParam);
    // The handler's return value is taken as a font handle. When that yields no font, the list's
    // own is selected explicitly, because the device context may still hold the one chosen for the
    // previous cell.
    HFONT font = font_of(static_cast<uint32_t>(deliver(r.handle, m)));
    if (!font) font = reinterpret_cast<HFONT>(SendMessageW(cd.nmcd.hdr.hwndFrom, WM_GETFONT, 0, 0));
    SelectObject(cd.nmcd.hdc, font);
    // Black on white, but a selected row keeps the highlight, so the user sees the choice.
    if (!(cd.nmcd.uItemState & CDIS_SELECTED)) {
        cd.clrText = RGB(0, 0, 0);
        cd.clrTextBk = RGB(255, 255, 255);
    }
    return item ? CDRF_NEWFONT | CDRF_NOTIFYSUBITEMDRAW : CDRF_NEWFONT;
}

bool notify(WindowRec& r, NMHDR& header, LRESULT& result) {
    auto found = r.kinds.find(static_cast<int>(header.idFrom));
    if (found == r.kinds.end() || found->second != ControlKind::list_view) return false;
    if (header.code == NM_CUSTOMDRAW) {
        result = custom_draw(r, reinterpret_cast<NMLVCUSTOMDRAW&>(header));
        return true;
    }
    if (header.code == NM_DBLCLK) {
        auto& activate = reinterpret_cast<NMITEMACTIVATE&>(header);
        if (activate.iItem >= 0) begin_cell_edit(header.hwndFrom, activate.iItem, activate.iSubItem);
        return false;
    }
    if (header.code == LVN_KEYDOWN && reinterpret_cast<NMLVKEYDOWN&>(header).wVKey == VK_F2) {
        auto row = static_cast<int>(SendMessageW(header.hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        begin_cell_edit(header.hwndFrom, row, editable_column(header.hwndFrom));
        return false;
    }
    if (header.code == LVN_ITEMCHANGED) {
        auto& change = reinterpret_cast<NMLISTVIEW&>(header);
        bool focused_now = (change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_FOCUSED) &&
                           !(change.uOldState & LVIS_FOCUSED);
        if (focused_now && change.iItem >= 0) {
            Message m{MessageKind::list_item_changed, static_cast<int>(header.idFrom)};
            m.row = change.iItem;
            deliver(r.handle, m);
        }
        result = 0;
        return true;
    }
    return false;
}

// Outer sizes of resizable windows by template id, for the next window of the session.
std::map<int, SIZE>& session_sizes() {
    static auto* sizes = new std::map<int, SIZE>;
    return *sizes;
}

// Anchored controls follow the client area, measured from the template's layout.
void follow_size(WindowRec& r) {
    // Sizes also change while the window is being created, before its controls are there; laid_out
    // holds this back until create_window has made them all.
    if (!(r.tmpl->style & resizable) || !r.laid_out) return;
    RECT client;
    GetClientRect(r.hwnd, &client);
    // Growth stops at zero: with a template client of 400 by 300 and a present one of 500 by 280,
    // dx is 100 and dy is 0.
    LONG dx = std::max<LONG>(0, client.right - r.template_client.cx);
    LONG dy = std::max<LONG>(0, client.bottom - r.template_client.cy);
    for (const ControlTemplate& ct : r.tmpl->controls) {
        if (!(ct.style & (grows_with_window | follows_corner))) continue;
        auto it = r.controls.find(ct.id);
        if (it == r.controls.end()) continue;
        // Starting from the template each time keeps repeated resizing from adding up. With dx
        // 100, a growing list 200 wide becomes 300 wide, while a corner button at left 320 moves
        // to 420 and keeps its size.
        RECT rc = template_rect(r, ct);
        if (ct.style & grows_with_window) {
            rc.right += dx;
            rc.bottom += dy;
        }
        if (ct.style & follows_corner) {
            rc.left += dx;
            rc.top += dy;
        }
        SetWindowPos(it->second, nullptr, rc.left, rc.top, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Ends a record's life. The iterator into by_hwnd supplies the handle for the registry, so that
// entry is erased last. A window that was not registered is ignored.
void forget(HWND hwnd) {
    auto it = by_hwnd().find(hwnd);
    if (it == by_hwnd().end()) return;
    auto rec = registry().find(it->second);
    if (rec != registry().end()) {
        if (rec->second->font) DeleteObject(rec->second->font);
        if (rec->second->picture) DeleteObject(rec->second->picture);
        registry().erase(rec);
    }
    by_hwnd().erase(it);
}

// Every message of a toolkit window; false: the platform's default handling.
bool route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // This is the last message a window gets, so the record can go now and not earlier: WM_DESTROY
    // still needs it to reach the handler.
    if (msg == WM_NCDESTROY) {
        forget(hwnd);
        return false;
    }
    WindowRec* r = find(hwnd);
    // Messages sent during CreateDialogIndirectParamW arrive before the record is registered and
    // take the default handling.
    if (!r) return false;
    result = 0;
    // Copied because a handler may destroy its own window and with it the record. None of the
    // cases below touches r after deliver; keep it so.
    uint32_t handle = r->handle;
    switch (msg) {
        case WM_COMMAND:
            // The notifications the handlers know; focus and edit-change ones stay here.
            if (HIWORD(wp) == kClicked || HIWORD(wp) == kDropDownClosed) {
                deliver(handle, {MessageKind::command, LOWORD(wp), HIWORD(wp)});
            }
            return true;
        case WM_NOTIFY:
            return notify(*r, *reinterpret_cast<NMHDR*>(lp), result);
        case WM_TIMER:
            if (!r->timers.count(static_cast<int>(wp))) return false;
            deliver(handle, {MessageKind::timer, static_cast<int>(wp)});
            return true;
        case WM_CLOSE:
            // Returning true keeps the default handling from destroying the window, so the handler
            // decides. Frames other than Frame::window hear of it as a cancel command.
            if (r->frame_kind == Frame::window) {
                deliver(handle, {MessageKind::close});
            } else {
                deliver(handle, {MessageKind::command, kCommandCancel});
            }
            return true;
        case WM_GETMINMAXINFO:
            // The smallest size is the template's own frame, known once fit_frame has set it;
            // before that the system's limit applies.
            if (!(r->tmpl->style & resizable) || !r->template_frame.cx) return false;
            reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {r->template_frame.cx, r->template_frame.cy};
            return true;
        case WM_SIZE:
            if (!(r->tmpl->style & resizable) || wp == SIZE_MINIMIZED) return false;
            follow_size(*r);
            // Only a restored size is remembered. A maximized one would make the next window open
            // as large as the screen without being maximized.
            if (r->laid_out && wp == SIZE_RESTORED && !r->destroying) {
                RECT outer;
                GetWindowRect(hwnd, &outer);
                session_sizes()[r->tmpl->id] = {outer.right - outer.left, outer.bottom - outer.top};
            }
            return false;
        case WM_DESTROY:
            for (int id : r->timers) KillTimer(hwnd, static_cast<UINT_PTR>(id));
            r->timers.clear();
            // Set here too, since the system can destroy a window without destroy_window, as when
            // its owner goes. From now on deliver passes only the destroy message.
            r->destroying = true;
            deliver(handle, {MessageKind::destroy});
            return true;
        default:
            return false;
    }
}

LRESULT CALLBACK class_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (route(hwnd, msg, wp, lp, result)) return result;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (!route(hwnd, msg, wp, lp, result)) return FALSE;
    // A dialog procedure returns only whether it handled the message. The real result travels in
    // this slot; without it the custom draw answers would not reach the list view.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// The program's window class that a template names: the dialog manager's extra bytes, the
// program's icon, the button face behind the controls.
bool register_class(const char* name) {
    std::wstring class_name = wide(name);
    WNDCLASSW existing;
    // Registering the same name again would fail, so a class that exists already counts as
    // success.
    if (GetClassInfoW(instance(), class_name.c_str(), &existing)) return true;
    static std::vector<std::wstring> names;  // a class keeps the pointer to its name
    names.push_back(class_name);
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = class_proc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance();
    wc.hIcon = LoadIconW(instance(), MAKEINTRESOURCEW(kIconResource));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    // A system colour is given as its index plus one, so that colour 0 can be told from no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = names.back().c_str();
    return RegisterClassW(&wc) != 0;
}

// Must run before fit_frame, which makes room for the bar only if r.menu is set. The popups belong
// to the bar and the bar to the window, so the system frees them with it and forget does not.
void build_menus(WindowRec& r) {
    if (r.tmpl->menus.empty()) return;
    r.menu = CreateMenu();
    for (const MenuTemplate& top : r.tmpl->menus) {
        HMENU popup = CreatePopupMenu();
        for (const MenuItemTemplate& item : top.items) {
            AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.id), wide(item.text).c_str());
        }
        AppendMenuW(r.menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), wide(top.text).c_str());
        r.top_menus.push_back(popup);
    }
    SetMenu(r.hwnd, r.menu);
}

// The client area as the template gives it, with the menu bar above it.
void fit_frame(WindowRec& r) {
    const WindowTemplate& t = *r.tmpl;
    RECT client = dialog_rect(r.hwnd, 0, 0, t.width, t.height);
    RECT outer{0, 0, client.right, client.bottom};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(r.hwnd, GWL_STYLE)), r.menu != nullptr,
                       static_cast<DWORD>(GetWindowLongPtrW(r.hwnd, GWL_EXSTYLE)));
    // AdjustWindowRectEx pushes left and top below zero, so the outer size is the distance between
    // the edges and not right and bottom.
    int width = outer.right - outer.left;
    int height = outer.bottom - outer.top;
    // Both are set before SetWindowPos below, whose size messages already read them in route.
    r.template_client = {client.right, client.bottom};
    r.template_frame = {width, height};
    if (t.style & resizable) {
        auto kept = session_sizes().find(t.id);
        if (kept != session_sizes().end()) {
            // The kept size can only enlarge: a template frame of 400 by 300 with 600 by 250 kept
            // gives 600 by 300.
            width = std::max(width, static_cast<int>(kept->second.cx));
            height = std::max(height, static_cast<int>(kept->second.cy));
        }
    }
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0;
    int y = 0;
    if (t.style & child) {
        flags |= SWP_NOSIZE | SWP_NOMOVE;
    } else if (t.style & centred_on_screen) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(r.hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
        // Adding both edges also works on a monitor that does not start at 0: a work area from
        // 1920 to 3840 and a width of 600 give x = 2580.
        x = (monitor.rcWork.left + monitor.rcWork.right - width) / 2;
        y = (monitor.rcWork.top + monitor.rcWork.bottom - height) / 2;
    } else {
        flags |= SWP_NOMOVE;
    }
    SetWindowPos(r.hwnd, nullptr, x, y, width, height, flags);
}

bool is_group_box(HWND hwnd) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, 16);
    // The button type is a number in the low bits, not a set of flags. BS_GROUPBOX is 7, and
    // testing it without the mask and comparison would also match an automatic check box, which is
    // 3.
    return lstrcmpiW(name, L"BUTTON") == 0 && (GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

}  // namespace

// Gives edges in the parent's client coordinates, unlike dialog_rect, whose right and bottom are a
// width and a height.
RECT control_rect(HWND parent, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Widens a one-line label whose text does not fit. It starts from the rectangle recorded at
// creation, so a shorter text later brings the label back to its template width.
void fit_static(WindowRec& r, HWND label) {
    auto base_it = r.static_rects.find(label);
    if (base_it == r.static_rects.end()) return;
    RECT base = base_it->second;
    std::wstring text = wide(window_text(label));
    HDC dc = GetDC(label);
    // Measured in the font the label is drawn with; the device context starts with another one,
    // which is put back before the release.
    HGDIOBJ old = SelectObject(dc, r.font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    int need = size.cx + 2;
    LONG right = base.right;
    if (base.bottom - base.top < 2 * metrics.tmHeight && need > base.right - base.left) {
        RECT client;
        GetClientRect(r.hwnd, &client);
        // For a label from 10 to 60 and a text of 78 pixels, need is 80 and right becomes 90. A
        // neighbour on the line starting at 80 limits it to 78.
        right = std::min<LONG>(base.left + need, client.right);
        for (HWND sibling = GetWindow(r.hwnd, GW_CHILD); sibling; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
            if (sibling == label || is_group_box(sibling)) continue;
            // A sibling label may itself have been widened already. Its recorded rectangle keeps
            // the result independent of the order in which labels are fitted.
            auto known = r.static_rects.find(sibling);
            RECT other = known != r.static_rects.end() ? known->second : control_rect(r.hwnd, sibling);
            bool same_line = other.top < base.bottom && other.bottom > base.top;
            if (same_line && other.left >= base.right) right = std::min<LONG>(right, other.left - 2);
        }
        // A neighbour closer than the gap of 2 could pull the edge inside the template's width;
        // this restores it.
        right = std::max(right, base.right);
    }
    SetWindowPos(label, nullptr, base.left, base.top, right - base.left, base.bottom - base.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowRec* find(uint32_t handle) {
    auto it = registry().find(handle);
    return it == registry().end() ? nullptr : it->second.get();
}

WindowRec* find(Window w) { return w ? find(w.handle) : nullptr; }

WindowRec* find(HWND hwnd) {
    auto it = by_hwnd().find(hwnd);
    return it == by_hwnd().end() ? nullptr : find(it->second);
}

HWND control_hwnd(Control c) {
    WindowRec* r = find(c.window);
    if (!r) return nullptr;
    auto it = r->controls.find(c.id);
    return it == r->controls.end() ? nullptr : it->second;
}

intptr_t deliver(uint32_t handle, const Message& m) {
    WindowRec* r = find(handle);
    if (!r || !r->handler || (r->destroying && m.kind != MessageKind::destroy)) return 0;
    // The handler is copied out first: the call may destroy the window, and the stored one would
    // vanish with its record while running.
    Handler handler = r->handler;
    return handler(Window{handle}, m);
}

// A list of its own, because handling a key can create or destroy windows and change the registry
// during the walk. The caller checks each window again with IsWindow for the same reason.
std::vector<HWND> dialog_key_windows() {
    std::vector<HWND> out;
    for (const auto& [handle, rec] : registry()) {
        if (rec->frame_kind == Frame::dialog_keys && !rec->destroying) out.push_back(rec->hwnd);
    }
    return out;
}

bool translate_dialog_keys(MSG& msg) {
    for (HWND dialog : dialog_key_windows()) {
        // True means the message has been processed already, so it must not be dispatched again.
        if (IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) return true;
    }
    return false;
}

RECT dialog_rect(HWND dialog, int x, int y, int w, int h) {
    // Each figure on its own, as the dialog manager converts a template's.
    RECT r{x, y, w, h};
    // Width and height are converted by themselves. At 6 pixels per 4 units, left 1 and width 1
    // both round to 2; converting the edges 1 and 2 would give 2 and 3, a width of only 1.
    MapDialogRect(dialog, &r);
    return r;
}

// Four horizontal units are one average character width. If that is 8 in the dialog's font, 90
// pixels laid out for a width of 6 become 120.
int scaled_pixels(HWND dialog, int pixels) {
    constexpr int kReferenceAverageWidth = 6;
    return MulDiv(pixels, dialog_rect(dialog, 0, 0, 4, 0).right, kReferenceAverageWidth);
}

}  // namespace toolkit::win32

namespace toolkit {

using win32::WindowRec;

Window create_window(const WindowTemplate& t, Window parent, Handler handler, Frame frame_kind) {
    win32::require_ui_thread("create_window");
    WindowRec* parent_rec = win32::find(parent);
    HWND parent_hwnd = parent_rec ? parent_rec->hwnd : nullptr;
    if (t.name && !win32::register_class(t.name)) return {};
    std::vector<WORD> frame = win32::frame_template(t, parent_hwnd != nullptr);
    // A named class routes its messages through class_proc already, so a dialog procedure is
    // passed only for the system's class.
    HWND hwnd = CreateDialogIndirectParamW(win32::instance(), reinterpret_cast<LPCDLGTEMPLATEW>(frame.data()),
                                           parent_hwnd, t.name ? nullptr : win32::dialog_proc, 0);
    if (!hwnd) return {};

    auto owned = std::make_unique<WindowRec>();
    WindowRec& r = *owned;
    r.handle = win32::g_next_window++;
    r.hwnd = hwnd;
    // Only the address is kept, and sizing reads it for as long as the window lives, so the
    // template must outlive the window.
    r.tmpl = &t;
    r.handler = handler;
    r.frame_kind = frame_kind;
    r.font = win32::make_template_font(t);
    // Moving the pointer leaves the record where it is, so r stays valid. From the next line on,
    // messages find it through its window.
    win32::registry()[r.handle] = std::move(owned);
    win32::by_hwnd()[hwnd] = r.handle;

    win32::build_menus(r);
    win32::fit_frame(r);
    for (const ControlTemplate& ct : t.controls) {
        HWND control = win32::make_control(r, ct);
        if (control && ct.kind == ControlKind::static_text) {
            r.static_rects[control] = win32::control_rect(r.hwnd, control);
        }
        // When ids repeat, the first control keeps the id and later ones are on screen but out of
        // reach by id. Labels are recorded by window above, so all of them can still be fitted.
        if (control && !r.controls.count(ct.id)) {
            r.controls[ct.id] = control;
            r.kinds[ct.id] = ct.kind;
        }
    }
    // Runs after all controls exist, since each label looks at its neighbours for room.
    for (const auto& [label, rect] : r.static_rects) win32::fit_static(r, label);
    r.laid_out = true;
    win32::follow_size(r);  // a window opened at the size its predecessor had
    Window w{r.handle};
    win32::deliver(w.handle, {MessageKind::init});
    // The init handler may have destroyed the window, so only the handle is used from here on.
    if ((t.style & visible_at_creation) && window_exists(w)) show_window(w, true);
    return w;
}

int run_modal(const WindowTemplate& t, Window owner, Handler handler) {
    Window w = create_window(t, owner, handler, Frame::dialog_keys);
    WindowRec* r = win32::find(w);
    if (!r) return -1;
    r->modal = true;
    WindowRec* owner_rec = win32::find(owner);
    HWND owner_hwnd = owner_rec ? owner_rec->hwnd : nullptr;
    if (owner_hwnd) EnableWindow(owner_hwnd, FALSE);
    show_window(w, true);
    MSG msg{};
    bool quit = false;
    // The record is looked up anew each time, because the message just dispatched may have
    // destroyed the window; the result is then -1.
    while ((r = win32::find(w)) && !r->modal_done) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            break;
        }
        win32::dispatch(msg);
    }
    // Read before destroy_window below, which frees the record.
    int result = r ? r->modal_result : -1;
    // The owner first, so that it is the one activated when the dialog goes.
    if (owner_hwnd && IsWindow(owner_hwnd)) EnableWindow(owner_hwnd, TRUE);
    destroy_window(w);
    // This loop swallowed the WM_QUIT, so it is posted again for the loop outside to end too.
    if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
    return result;
}

void end_dialog(Window w, int result) {
    WindowRec* r = win32::find(w);
    if (!r) return;
    // A modal dialog only notes its result, and run_modal destroys it after leaving the loop.
    // Another window is merely hidden, keeps its record and ignores the result.
    if (r->modal) {
        r->modal_result = result;
        r->modal_done = true;
        PostMessageW(r->hwnd, WM_NULL, 0, 0);  // wakes the modal loop
        return;
    }
    ShowWindow(r->hwnd, SW_HIDE);
}

void destroy_window(Window w) {
    win32::require_ui_thread("destroy_window");
    WindowRec* r = win32::find(w);
    if (!r || r->destroying) return;
    // Set before the call so that a second request from the destroy handler returns at once.
    // DestroyWindow ends in forget, so r is dead afterwards.
    r->destroying = true;
    DestroyWindow(r->hwnd);
}

bool window_exists(Window w) {
    WindowRec* r = win32::find(w);
    return r && !r->destroying;
}

void show_window(Window w, bool shown) {
    if (WindowRec* r = win32::find(w)) ShowWindow(r->hwnd, shown ? SW_SHOW : SW_HIDE);
}

bool window_shown(Window w) {
    WindowRec* r = win32::find(w);
    // Tests the window's own style bit, so a panel counts as shown even while its parent is
    // hidden.
    return r && (GetWindowLongPtrW(r->hwnd, GWL_STYLE) & WS_VISIBLE);
}

void activate_window(Window w) {
    WindowRec* r = win32::find(w);
    if (!r) return;
    SetForegroundWindow(r->hwnd);
    SetActiveWindow(r->hwnd);
    SetFocus(r->hwnd);
}

void set_caption(Window w, std::string_view text) {
    if (WindowRec* r = win32::find(w)) SetWindowTextW(r->hwnd, win32::wide(text).c_str());
}

std::string caption(Window w) {
    WindowRec* r = win32::find(w);
    return r ? win32::window_text(r->hwnd) : std::string();
}

int average_char_width(Window w) {
    WindowRec* r = win32::find(w);
    return r ? win32::dialog_rect(r->hwnd, 0, 0, 4, 0).right : 0;
}

intptr_t send_command(Window w, int id, int code) {
    win32::require_ui_thread("send_command");
    // Calls the handler directly and waits for its answer. The filter on notification codes in
    // route does not apply here.
    return win32::deliver(w.handle, {MessageKind::command, id, code});
}

}  // namespace toolkit
