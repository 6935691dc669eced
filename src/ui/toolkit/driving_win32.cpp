// The user's actions on Win32, for tests: each sends what the control itself would send.
#include <windows.h>
#include <commctrl.h>
#include <gdiplus.h>

#include "ui/toolkit/win32_internal.h"

namespace toolkit {

using win32::control_hwnd;
using win32::WindowRec;

namespace {

bool can_act(HWND hwnd) { return hwnd && IsWindowEnabled(hwnd) && IsWindowVisible(hwnd); }

void notify_parent(HWND control, int code) {
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                 reinterpret_cast<LPARAM>(control));
}

// A key as the keyboard gives it: to the focused control of the window, through the loop's
// dialog manager.
void press_key(Window w, WPARAM key) {
    WindowRec* r = win32::find(w);
    if (!r) return;
    HWND target = GetFocus();
    if (!target || (target != r->hwnd && !IsChild(r->hwnd, target))) target = r->hwnd;
    MSG msg{target, WM_KEYDOWN, key, 1, GetTickCount(), {}};
    win32::dispatch(msg);
}

bool png_encoder(CLSID& clsid) {
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0) return false;
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i) {
        if (lstrcmpW(codecs[i].MimeType, L"image/png") == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

void click(Control c) {
    HWND button = control_hwnd(c);
    if (!can_act(button)) return;
    LONG_PTR type = GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX) {
        bool checked = SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
        SendMessageW(button, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    notify_parent(button, BN_CLICKED);
}

void choose(Control c, int index) {
    HWND combo = control_hwnd(c);
    if (!can_act(combo)) return;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    notify_parent(combo, CBN_SELCHANGE);
    notify_parent(combo, CBN_CLOSEUP);
}

void type_text(Control c, std::string_view text) {
    HWND hwnd = control_hwnd(c);
    if (hwnd) SetWindowTextW(hwnd, win32::wide(text).c_str());
}

void click_row(Control c, int row) {
    HWND list = control_hwnd(c);
    if (!can_act(list) || row < 0 || row >= static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0))) return;
    LVITEMW item{};
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    item.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void edit_cell(Control c, int row, int column, std::string_view text) {
    HWND list = win32::control_hwnd(c);
    HWND edit = list ? win32::begin_cell_edit(list, row, column) : nullptr;
    if (!edit) return;
    SetWindowTextW(edit, win32::wide(text).c_str());
    SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
}

void choose_menu(Window w, int id) {
    WindowRec* r = win32::find(w);
    if (!r) return;
    for (HMENU popup : r->top_menus) {
        int count = GetMenuItemCount(popup);
        for (int i = 0; i < count; ++i) {
            if (static_cast<int>(GetMenuItemID(popup, i)) != id) continue;
            if (GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) return;
            SendMessageW(r->hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
            return;
        }
    }
}

void press_key_enter(Window w) { press_key(w, VK_RETURN); }
void press_key_escape(Window w) { press_key(w, VK_ESCAPE); }
void press_key_tab(Window w) { press_key(w, VK_TAB); }

void resize_window(Window w, PixelSize size) {
    if (WindowRec* r = win32::find(w)) {
        SetWindowPos(r->hwnd, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

PixelSize window_size(Window w) {
    WindowRec* r = win32::find(w);
    RECT rect{};
    if (!r || !GetWindowRect(r->hwnd, &rect)) return {};
    return {rect.right - rect.left, rect.bottom - rect.top};
}

PixelSize control_size(Control c) {
    HWND control = win32::control_hwnd(c);
    RECT rect{};
    if (!control || !GetWindowRect(control, &rect)) return {};
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void choose_context_menu_item(Control c, int id) {
    HWND control = win32::control_hwnd(c);
    if (control) SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void request_close(Window w) {
    if (WindowRec* r = win32::find(w)) SendMessageW(r->hwnd, WM_CLOSE, 0, 0);
}

// The window as it is on the screen, frame and title bar included.
bool save_screenshot(Window w, const char* png_path) {
    WindowRec* r = win32::find(w);
    if (!r) return false;
    RedrawWindow(r->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    RECT rect;
    GetWindowRect(r->hwnd, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;
    HDC window_dc = GetWindowDC(r->hwnd);
    HDC memory = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateCompatibleBitmap(window_dc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    bool painted = BitBlt(memory, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(r->hwnd, window_dc);
    bool saved = false;
    CLSID png{};
    if (painted && png_encoder(png)) {
        Gdiplus::Bitmap image(bitmap, nullptr);
        saved = image.Save(win32::wide(png_path).c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    DeleteObject(bitmap);
    return saved;
}

}  // namespace toolkit
