// The application on Win32: the message loop, cross-thread sends, message boxes and fonts.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <gdiplus.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "ui/toolkit/win32_internal.h"

namespace toolkit {

namespace {

constexpr UINT kCallMessage = WM_APP + 1;

std::atomic<DWORD> g_ui_thread{0};
HWND g_dispatcher = nullptr;
bool g_in_message_loop = false;
ULONG_PTR g_gdiplus = 0;

struct BoxObserverSlot {
    BoxObserver observer = nullptr;
    void* context = nullptr;
} g_box_observer;

std::map<uint32_t, HFONT>& fonts() {
    static auto* f = new std::map<uint32_t, HFONT>;
    return *f;
}
uint32_t g_next_font = 1;

// The cross-thread send's receiver: a message-only window of the user-interface thread.
LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kCallMessage) {
        reinterpret_cast<void (*)(void*)>(wp)(reinterpret_cast<void*>(lp));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool create_dispatcher() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = dispatcher_proc;
    wc.hInstance = win32::instance();
    wc.lpszClassName = L"TarvoDispatcher";
    RegisterClassW(&wc);
    g_dispatcher = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    return g_dispatcher != nullptr;
}

}  // namespace

namespace win32 {

void require_ui_thread(const char* what) {
    if (!is_ui_thread()) {
        std::fprintf(stderr, "toolkit: %s called off the user-interface thread\n", what);
        std::abort();
    }
}

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

HFONT font_of(uint32_t handle) {
    auto it = fonts().find(handle);
    return it == fonts().end() ? nullptr : it->second;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const wchar_t* text, int length) {
    if (!text || length == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

std::string window_text(HWND hwnd) {
    if (!hwnd) return {};
    int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(hwnd, text.data(), n + 1);
    return utf8(text.data(), n);
}

void dispatch(MSG& msg) {
    if (translate_dialog_keys(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

}  // namespace win32

bool initialise(int& argc, char** argv) {
    (void)argc;
    (void)argv;
    if (g_dispatcher) return true;
    g_ui_thread = GetCurrentThreadId();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    Gdiplus::GdiplusStartupInput gdiplus;
    Gdiplus::GdiplusStartup(&g_gdiplus, &gdiplus, nullptr);
    std::setlocale(LC_NUMERIC, "C");
    return create_dispatcher();
}

int run_message_loop() {
    g_in_message_loop = true;
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) win32::dispatch(msg);
    g_in_message_loop = false;
    return static_cast<int>(msg.wParam);
}

// Outside the message loop (tests drive the windows without it) there is no loop to end.
void post_quit(int code) {
    if (g_in_message_loop) PostQuitMessage(code);
}

bool is_ui_thread() { return GetCurrentThreadId() == g_ui_thread.load(); }

void send_call(void (*call)(void* context), void* context) {
    if (is_ui_thread()) {
        call(context);
        return;
    }
    if (!g_dispatcher) return;
    SendMessageW(g_dispatcher, kCallMessage, reinterpret_cast<WPARAM>(call), reinterpret_cast<LPARAM>(context));
}

void message_box(Window owner, std::string_view text, std::string_view caption, BoxIcon icon) {
    win32::require_ui_thread("message_box");
    if (g_box_observer.observer) {
        g_box_observer.observer(g_box_observer.context, caption, text);
        return;
    }
    win32::WindowRec* r = win32::find(owner);
    UINT type = MB_OK | (icon == BoxIcon::error ? MB_ICONERROR : 0) | (r ? 0 : MB_TASKMODAL);
    MessageBoxW(r ? r->hwnd : nullptr, win32::wide(text).c_str(), win32::wide(caption).c_str(), type);
}

namespace {
struct FileObserver {
    SaveFileObserver observer = nullptr;
    void* context = nullptr;
};
FileObserver g_save_observer;
FileObserver g_open_observer;
struct {
    QuestionObserver observer = nullptr;
    void* context = nullptr;
} g_question_observer;

enum class FileDialog : uint8_t { save, open };

std::string run_file_dialog(FileDialog kind, Window owner, std::string_view caption, std::string_view suggested,
                            std::string_view filter) {
    win32::WindowRec* r = win32::find(owner);
    std::wstring title = win32::wide(caption);
    // "Name (*.ext)" becomes the pair of texts the dialog takes, then every file.
    std::wstring types = win32::wide(filter);
    std::wstring pattern = L"*.*";
    std::size_t open = types.find(L'('), close = types.find(L')');
    if (open != std::wstring::npos && close != std::wstring::npos && close > open) {
        pattern = types.substr(open + 1, close - open - 1);
    }
    std::wstring filters = types + L'\0' + pattern + L'\0' + L"*.*" + L'\0' + L"*.*" + L'\0';
    wchar_t file[MAX_PATH] = {};
    std::wstring start = win32::wide(suggested);
    start.copy(file, MAX_PATH - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = r ? r->hwnd : nullptr;
    ofn.lpstrFilter = filters.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (kind == FileDialog::save) {
        ofn.Flags |= OFN_OVERWRITEPROMPT;
        if (!GetSaveFileNameW(&ofn)) return {};
    } else {
        ofn.Flags |= OFN_FILEMUSTEXIST;
        if (!GetOpenFileNameW(&ofn)) return {};
    }
    return win32::utf8(file);
}

// The box's Yes and No buttons get the caller's texts as the box is activated: a CBT hook on
// this thread, for the one box it shows.
struct QuestionTexts {
    std::wstring yes, no;
    HHOOK hook = nullptr;
};
thread_local QuestionTexts* g_question_texts = nullptr;

LRESULT CALLBACK question_hook(int code, WPARAM wp, LPARAM lp) {
    QuestionTexts* texts = g_question_texts;
    if (code == HCBT_ACTIVATE && texts) {
        HWND box = reinterpret_cast<HWND>(wp);
        SetDlgItemTextW(box, IDYES, texts->yes.c_str());
        SetDlgItemTextW(box, IDNO, texts->no.c_str());
    }
    return CallNextHookEx(texts ? texts->hook : nullptr, code, wp, lp);
}
}  // namespace

std::string choose_save_file(Window owner, std::string_view caption, std::string_view suggested,
                             std::string_view filter) {
    win32::require_ui_thread("choose_save_file");
    if (g_save_observer.observer) return g_save_observer.observer(g_save_observer.context, caption, suggested);
    return run_file_dialog(FileDialog::save, owner, caption, suggested, filter);
}

void set_save_file_observer(SaveFileObserver observer, void* context) { g_save_observer = {observer, context}; }

std::string choose_open_file(Window owner, std::string_view caption, std::string_view filter) {
    win32::require_ui_thread("choose_open_file");
    if (g_open_observer.observer) return g_open_observer.observer(g_open_observer.context, caption, "");
    return run_file_dialog(FileDialog::open, owner, caption, "", filter);
}

void set_open_file_observer(SaveFileObserver observer, void* context) { g_open_observer = {observer, context}; }

bool ask_question(Window owner, std::string_view text, std::string_view caption, std::string_view yes_text,
                  std::string_view no_text) {
    win32::require_ui_thread("ask_question");
    if (g_question_observer.observer) return g_question_observer.observer(g_question_observer.context, caption, text);
    win32::WindowRec* r = win32::find(owner);
    QuestionTexts texts{win32::wide(yes_text), win32::wide(no_text)};
    texts.hook = SetWindowsHookExW(WH_CBT, question_hook, nullptr, GetCurrentThreadId());
    g_question_texts = &texts;
    // A change to the devices is not made by a stray Enter: No is the default button.
    UINT type = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | (r ? 0 : MB_TASKMODAL);
    int answer = MessageBoxW(r ? r->hwnd : nullptr, win32::wide(text).c_str(), win32::wide(caption).c_str(), type);
    g_question_texts = nullptr;
    if (texts.hook) UnhookWindowsHookEx(texts.hook);
    return answer == IDYES;
}

void set_question_observer(QuestionObserver observer, void* context) { g_question_observer = {observer, context}; }

void set_message_box_observer(BoxObserver observer, void* context) {
    g_box_observer = {observer, context};
}

Font create_font(const char* family, int height, int weight) {
    win32::require_ui_thread("create_font");
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::wstring face = win32::wide(family);
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&lf);
    if (!font) return {};
    uint32_t handle = g_next_font++;
    fonts()[handle] = font;
    return {handle};
}

void delete_font(Font f) {
    auto it = fonts().find(f.handle);
    if (it == fonts().end()) return;
    DeleteObject(it->second);
    fonts().erase(it);
}

int vertical_dpi(Window w) {
    win32::WindowRec* r = win32::find(w);
    HDC dc = GetDC(r ? r->hwnd : nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(r ? r->hwnd : nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

void process_events(int ms) {
    DWORD end = GetTickCount() + static_cast<DWORD>(ms > 0 ? ms : 0);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
                return;
            }
            win32::dispatch(msg);
        }
        auto left = static_cast<long>(end - GetTickCount());
        if (left <= 0) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

}  // namespace toolkit
