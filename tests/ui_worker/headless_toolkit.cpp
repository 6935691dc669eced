#include "headless_toolkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "ui/toolkit/toolkit.h"
#include "ui/ui_state.h"

namespace {

struct ControlState {
    toolkit::ControlKind kind;
    uint32_t style;
    std::string text;
    std::string tooltip;
    bool enabled = true;
    bool shown = true;
    bool checked = false;
    std::vector<std::string> items;
    int current = -1;
    std::vector<std::string> headings;
    std::vector<int> widths;
    std::vector<std::vector<std::string>> rows;
    std::vector<intptr_t> row_data;
    bool marquee = false;
    int editable_column = -1;
};

struct WindowState {
    const toolkit::WindowTemplate* tmpl;
    toolkit::Handler handler;
    toolkit::Frame frame;
    uint32_t parent;
    std::string caption;
    bool shown = false;
    std::map<int, ControlState> controls;
    std::map<int, std::string> menu_texts;
    std::vector<std::string> top_texts;
    std::map<int, bool> checks;
    std::map<int, bool> menu_disabled;
    std::map<int, std::pair<int, std::chrono::steady_clock::time_point>> timers;  // period, due
};

struct Pending {
    void (*call)(void*);
    void* context;
    bool done = false;
};

struct World {
    std::thread::id ui_thread = std::this_thread::get_id();
    std::map<uint32_t, WindowState> windows;
    uint32_t next_window = 1;
    uint32_t next_font = 1;
    std::mutex lock;  // the queue and the log
    std::condition_variable changed;
    std::deque<Pending*> queue;
    std::vector<std::string> log;
    toolkit::BoxObserver observer = nullptr;
    void* observer_context = nullptr;
};

World& world() {
    static World* w = new World;
    return *w;
}

void require_ui(const char* what) {
    if (std::this_thread::get_id() != world().ui_thread) {
        ADD_FAILURE() << what << " called off the user-interface thread";
    }
}

void log_event(const std::string& event) {
    std::lock_guard<std::mutex> guard(world().lock);
    world().log.push_back(event + " running=" + std::to_string(ui_state().command_running.load()));
}

WindowState* window(toolkit::Window w) {
    auto it = world().windows.find(w.handle);
    return it == world().windows.end() ? nullptr : &it->second;
}

ControlState* control(toolkit::Control c) {
    WindowState* w = window(c.window);
    if (!w) return nullptr;
    auto it = w->controls.find(c.id);
    return it == w->controls.end() ? nullptr : &it->second;
}

intptr_t deliver(uint32_t handle, const toolkit::Message& m) {
    auto it = world().windows.find(handle);
    if (it == world().windows.end() || !it->second.handler) return 0;
    return it->second.handler(toolkit::Window{handle}, m);
}

void run_pending() {
    for (;;) {
        Pending* p = nullptr;
        {
            std::lock_guard<std::mutex> guard(world().lock);
            if (world().queue.empty()) return;
            p = world().queue.front();
            world().queue.pop_front();
        }
        p->call(p->context);
        std::lock_guard<std::mutex> guard(world().lock);
        p->done = true;
        world().changed.notify_all();
    }
}

void fire_timers() {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<uint32_t, int>> due;
    for (auto& [handle, w] : world().windows) {
        for (auto& [id, timer] : w.timers) {
            if (timer.second <= now) {
                timer.second = now + std::chrono::milliseconds(timer.first);
                due.emplace_back(handle, id);
            }
        }
    }
    for (auto [handle, id] : due) deliver(handle, {toolkit::MessageKind::timer, id});
}

}  // namespace

std::vector<std::string> headless_log() {
    std::lock_guard<std::mutex> guard(world().lock);
    return world().log;
}

void headless_clear_log() {
    std::lock_guard<std::mutex> guard(world().lock);
    world().log.clear();
}

void headless_note(const std::string& line) { log_event(line); }

void headless_reset() {
    world().windows.clear();
    headless_clear_log();
}

namespace toolkit {

bool initialise(int&, char**) {
    world().ui_thread = std::this_thread::get_id();
    return true;
}
int run_message_loop() { return 0; }
void post_quit(int) {}
bool is_ui_thread() { return std::this_thread::get_id() == world().ui_thread; }

void send_call(void (*call)(void* context), void* context) {
    if (is_ui_thread()) {
        call(context);
        return;
    }
    Pending p{call, context};
    std::unique_lock<std::mutex> guard(world().lock);
    world().queue.push_back(&p);
    world().changed.wait(guard, [&] { return p.done; });
}

void process_events(int ms) {
    require_ui("process_events");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        run_pending();
        fire_timers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    run_pending();
}

Window create_window(const WindowTemplate& t, Window parent, Handler handler, Frame frame) {
    require_ui("create_window");
    uint32_t handle = world().next_window++;
    WindowState& w = world().windows[handle];
    w.tmpl = &t;
    w.handler = handler;
    w.frame = frame;
    w.parent = parent.handle;
    w.caption = t.caption;
    for (const ControlTemplate& ct : t.controls) {
        if (w.controls.count(ct.id)) continue;
        ControlState& c = w.controls[ct.id];
        c.kind = ct.kind;
        c.style = ct.style;
        c.text = ct.text;
        c.shown = !(ct.style & hidden);
    }
    for (const MenuTemplate& top : t.menus) {
        w.top_texts.push_back(top.text);
        for (const MenuItemTemplate& item : top.items) w.menu_texts[item.id] = item.text;
    }
    deliver(handle, {MessageKind::init});
    if (t.style & visible_at_creation) w.shown = true;
    return {handle};
}

int run_modal(const WindowTemplate&, Window, Handler) { return -1; }
void end_dialog(Window w, int) {
    if (WindowState* s = window(w)) s->shown = false;
}
void destroy_window(Window w) {
    require_ui("destroy_window");
    std::vector<uint32_t> doomed{w.handle};
    for (auto& [handle, s] : world().windows) {
        if (s.parent == w.handle) doomed.push_back(handle);
    }
    for (uint32_t handle : doomed) deliver(handle, {MessageKind::destroy});
    for (uint32_t handle : doomed) world().windows.erase(handle);
}
bool window_exists(Window w) { return window(w) != nullptr; }
void show_window(Window w, bool shown) {
    require_ui("show_window");
    if (WindowState* s = window(w)) s->shown = shown;
}
bool window_shown(Window w) {
    WindowState* s = window(w);
    return s && s->shown;
}
void activate_window(Window) {}
void set_caption(Window w, std::string_view text) {
    if (WindowState* s = window(w)) s->caption = text;
}
std::string caption(Window w) {
    WindowState* s = window(w);
    return s ? s->caption : std::string();
}
int average_char_width(Window) { return 6; }
intptr_t send_command(Window w, int id, int code) {
    require_ui("send_command");
    return deliver(w.handle, {MessageKind::command, id, code});
}

void set_text(Control c, std::string_view text) {
    require_ui("set_text");
    if (ControlState* s = control(c)) {
        if (s->kind == ControlKind::combo_box && !(s->style & combo_editable)) return;
        s->text = text;
        log_event("text " + std::to_string(c.id) + " " + std::string(text));
    }
}
std::string get_text(Control c) {
    require_ui("get_text");
    ControlState* s = control(c);
    if (!s) return {};
    if (s->kind == ControlKind::combo_box && s->current >= 0) return s->items[static_cast<std::size_t>(s->current)];
    return s->text;
}
void enable(Control c, bool enabled) {
    require_ui("enable");
    if (ControlState* s = control(c)) {
        s->enabled = enabled;
        log_event("enable " + std::to_string(c.id) + " " + (enabled ? "1" : "0"));
    }
}
bool is_enabled(Control c) {
    require_ui("is_enabled");
    ControlState* s = control(c);
    return s && s->enabled;
}
void show(Control c, bool shown) {
    require_ui("show");
    if (ControlState* s = control(c)) {
        s->shown = shown;
        log_event("show " + std::to_string(c.id) + " " + (shown ? "1" : "0"));
    }
}
bool is_shown(Control c) {
    ControlState* s = control(c);
    return s && s->shown;
}
void set_tooltip(Control c, std::string_view text) {
    if (ControlState* s = control(c)) s->tooltip = text;
}
std::string tooltip(Control c) {
    ControlState* s = control(c);
    return s ? s->tooltip : std::string();
}
Control g_focus;
void set_focus(Control c) { g_focus = c; }
bool has_focus(Control c) { return c && g_focus == c; }
void set_check(Control c, bool checked) {
    if (ControlState* s = control(c)) s->checked = checked;
}
bool is_checked(Control c) {
    ControlState* s = control(c);
    return s && s->checked;
}
void append_text(Control c, std::string_view text) {
    require_ui("append_text");
    if (ControlState* s = control(c)) s->text += text;
}
void set_picture_file(Control, const char*) {}

void list_new_column(Control c, int index, std::string_view heading, int width_pixels) {
    require_ui("list_new_column");
    ControlState* s = control(c);
    if (!s) return;
    auto at = static_cast<std::size_t>(index < 0 || index > static_cast<int>(s->headings.size())
                                           ? static_cast<int>(s->headings.size())
                                           : index);
    s->headings.insert(s->headings.begin() + static_cast<long>(at), std::string(heading));
    s->widths.insert(s->widths.begin() + static_cast<long>(at), width_pixels);
    for (auto& row : s->rows) row.insert(row.begin() + static_cast<long>(at), std::string());
}
int list_column_count(Control c) {
    ControlState* s = control(c);
    return s ? static_cast<int>(s->headings.size()) : 0;
}
std::string list_column_heading(Control c, int index) {
    ControlState* s = control(c);
    return s && index >= 0 && index < static_cast<int>(s->headings.size()) ? s->headings[static_cast<std::size_t>(index)] : std::string();
}
void list_fit_column(Control, int) {}
int list_column_width(Control c, int index) {
    ControlState* s = control(c);
    return s && index >= 0 && index < static_cast<int>(s->widths.size()) ? s->widths[static_cast<std::size_t>(index)] : 0;
}
void list_new_row(Control c, int row, std::string_view text, intptr_t item_data) {
    require_ui("list_new_row");
    ControlState* s = control(c);
    if (!s) return;
    int count = static_cast<int>(s->rows.size());
    auto at = static_cast<long>(row < 0 || row > count ? count : row);
    std::vector<std::string> cells(s->headings.size() > 0 ? s->headings.size() : 1);
    cells[0] = text;
    s->rows.insert(s->rows.begin() + at, cells);
    s->row_data.insert(s->row_data.begin() + at, item_data);
    log_event("row " + std::to_string(c.id) + " " + std::to_string(at));
}
void list_set_cell(Control c, int row, int column, std::string_view text) {
    require_ui("list_set_cell");
    ControlState* s = control(c);
    if (!s || row < 0 || row >= static_cast<int>(s->rows.size())) return;
    auto& cells = s->rows[static_cast<std::size_t>(row)];
    if (column >= 0 && column < static_cast<int>(cells.size())) cells[static_cast<std::size_t>(column)] = text;
}
std::string list_cell(Control c, int row, int column) {
    require_ui("list_cell");
    ControlState* s = control(c);
    if (!s || row < 0 || row >= static_cast<int>(s->rows.size())) return {};
    auto& cells = s->rows[static_cast<std::size_t>(row)];
    return column >= 0 && column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column)] : std::string();
}
intptr_t list_item_data(Control c, int row) {
    ControlState* s = control(c);
    return s && row >= 0 && row < static_cast<int>(s->row_data.size()) ? s->row_data[static_cast<std::size_t>(row)] : 0;
}
int list_row_count(Control c) {
    require_ui("list_row_count");
    ControlState* s = control(c);
    return s ? static_cast<int>(s->rows.size()) : 0;
}
void list_delete_all(Control c) {
    require_ui("list_delete_all");
    if (ControlState* s = control(c)) {
        s->rows.clear();
        s->row_data.clear();
        log_event("clear " + std::to_string(c.id));
    }
}
void list_ensure_visible(Control, int) {}
void list_set_editable_column(Control c, int column) {
    if (ControlState* s = control(c)) s->editable_column = column;
}

void combo_add(Control c, std::string_view text) {
    require_ui("combo_add");
    if (ControlState* s = control(c)) s->items.emplace_back(text);
}
void combo_delete(Control c, int index) {
    require_ui("combo_delete");
    ControlState* s = control(c);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return;
    s->items.erase(s->items.begin() + index);
    if (s->current == index) s->current = -1;
    else if (s->current > index) --s->current;
}
int combo_count(Control c) {
    ControlState* s = control(c);
    return s ? static_cast<int>(s->items.size()) : 0;
}
void combo_select(Control c, int index) {
    require_ui("combo_select");
    if (ControlState* s = control(c)) s->current = index >= 0 && index < static_cast<int>(s->items.size()) ? index : -1;
}
int combo_current(Control c) {
    require_ui("combo_current");
    ControlState* s = control(c);
    return s ? s->current : -1;
}
std::string combo_item_text(Control c, int index) {
    ControlState* s = control(c);
    return s && index >= 0 && index < static_cast<int>(s->items.size()) ? s->items[static_cast<std::size_t>(index)] : std::string();
}

void progress_marquee(Control c, int) {
    if (ControlState* s = control(c)) s->marquee = true;
}
bool progress_is_marquee(Control c) {
    ControlState* s = control(c);
    return s && s->marquee;
}

void set_menu_top_text(Window w, int position, std::string_view text) {
    WindowState* s = window(w);
    if (s && position >= 0 && position < static_cast<int>(s->top_texts.size())) s->top_texts[static_cast<std::size_t>(position)] = text;
}
std::string menu_top_text(Window w, int position) {
    WindowState* s = window(w);
    return s && position >= 0 && position < static_cast<int>(s->top_texts.size()) ? s->top_texts[static_cast<std::size_t>(position)] : std::string();
}
void set_menu_item_text(Window w, int id, std::string_view text) {
    if (WindowState* s = window(w)) s->menu_texts[id] = text;
}
std::string menu_item_text(Window w, int id) {
    WindowState* s = window(w);
    return s ? s->menu_texts[id] : std::string();
}
void check_menu_item(Window w, int id, bool checked) {
    require_ui("check_menu_item");
    if (WindowState* s = window(w)) s->checks[id] = checked;
}
bool menu_item_checked(Window w, int id) {
    WindowState* s = window(w);
    return s && s->checks[id];
}
void enable_menu_item(Window w, int id, bool enabled) {
    require_ui("enable_menu_item");
    if (WindowState* s = window(w)) s->menu_disabled[id] = !enabled;
}
bool menu_item_enabled(Window w, int id) {
    WindowState* s = window(w);
    return s && !s->menu_disabled[id];
}

Font create_font(const char*, int, int) { return {world().next_font++}; }
void delete_font(Font) {}
int vertical_dpi(Window) { return 96; }

void start_timer(Window w, int timer_id, int period_ms) {
    require_ui("start_timer");
    if (WindowState* s = window(w)) {
        s->timers[timer_id] = {period_ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms)};
        log_event("timer " + std::to_string(timer_id) + " 1");
    }
}
void stop_timer(Window w, int timer_id) {
    require_ui("stop_timer");
    if (WindowState* s = window(w)) {
        s->timers.erase(timer_id);
        log_event("timer " + std::to_string(timer_id) + " 0");
    }
}
bool timer_running(Window w, int timer_id) {
    WindowState* s = window(w);
    return s && s->timers.count(timer_id) > 0;
}

void message_box(Window, std::string_view text, std::string_view caption, BoxIcon) {
    require_ui("message_box");
    log_event("box " + std::string(caption) + ": " + std::string(text));
    if (world().observer) world().observer(world().observer_context, caption, text);
}
std::string choose_save_file(Window, std::string_view, std::string_view, std::string_view) { return {}; }
void set_save_file_observer(SaveFileObserver, void*) {}
std::string choose_open_file(Window, std::string_view, std::string_view) { return {}; }
void set_open_file_observer(SaveFileObserver, void*) {}
bool ask_question(Window, std::string_view text, std::string_view caption, std::string_view, std::string_view) {
    require_ui("ask_question");
    log_event("question " + std::string(caption) + ": " + std::string(text));
    return false;
}
void set_question_observer(QuestionObserver, void*) {}
void set_message_box_observer(BoxObserver observer, void* context) {
    world().observer = observer;
    world().observer_context = context;
}

void click(Control c) {
    ControlState* s = control(c);
    if (!s || !s->enabled) return;
    if (s->kind == ControlKind::check_box) s->checked = !s->checked;
    deliver(c.window.handle, {MessageKind::command, c.id, kClicked});
}
void choose(Control c, int index) {
    ControlState* s = control(c);
    if (!s || !s->enabled) return;
    s->current = index;
    deliver(c.window.handle, {MessageKind::command, c.id, kDropDownClosed});
}
void type_text(Control c, std::string_view text) {
    if (ControlState* s = control(c)) s->text = text;
}
void click_row(Control c, int row) {
    ControlState* s = control(c);
    if (!s || !s->enabled) return;
    Message m{MessageKind::list_item_changed, c.id};
    m.row = row;
    deliver(c.window.handle, m);
}
void edit_cell(Control c, int row, int column, std::string_view text) {
    ControlState* s = control(c);
    if (!s || !s->enabled || column != s->editable_column || row < 0 ||
        row >= static_cast<int>(s->rows.size())) {
        return;
    }
    auto& cells = s->rows[static_cast<std::size_t>(row)];
    if (cells.size() <= static_cast<std::size_t>(column)) cells.resize(static_cast<std::size_t>(column) + 1);
    if (cells[static_cast<std::size_t>(column)] == text) return;
    cells[static_cast<std::size_t>(column)] = text;
    Message m{MessageKind::cell_edited, c.id};
    m.row = row;
    m.column = column;
    deliver(c.window.handle, m);
}
void choose_menu(Window w, int id) { deliver(w.handle, {MessageKind::command, id, kClicked}); }
void press_key_enter(Window w) { deliver(w.handle, {MessageKind::command, kCommandOk}); }
void press_key_escape(Window w) { deliver(w.handle, {MessageKind::command, kCommandCancel}); }
void press_key_tab(Window) {}
void resize_window(Window, PixelSize) {}
PixelSize window_size(Window) { return {}; }
PixelSize control_size(Control) { return {}; }
void add_context_menu_item(Control, int, std::string_view) {}
void choose_context_menu_item(Control c, int id) { deliver(c.window.handle, {MessageKind::command, id, kClicked}); }
void request_close(Window w) {
    WindowState* s = window(w);
    if (!s) return;
    if (s->frame == Frame::window) {
        deliver(w.handle, {MessageKind::close});
    } else {
        deliver(w.handle, {MessageKind::command, kCommandCancel});
    }
}
bool save_screenshot(Window, const char*) { return false; }

}  // namespace toolkit
