// The application, the message loop, cross-thread sends, message boxes and fonts.
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "ui/toolkit/qt_internal.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace toolkit {

namespace {

// Qt hands a blocking call over through its own semaphore, which ThreadSanitizer does not see
// in a Qt built without it: the hand-over's two edges are stated on this address, and the
// sending thread's writes into Qt's call object are not watched.
#if defined(__SANITIZE_THREAD__)
char g_send_edge;
void send_edge_release() { __tsan_release(&g_send_edge); }
void send_edge_acquire() { __tsan_acquire(&g_send_edge); }
void send_handover_begin() { __tsan_ignore_thread_begin(); }
void send_handover_end() { __tsan_ignore_thread_end(); }
#else
void send_edge_release() {}
void send_edge_acquire() {}
void send_handover_begin() {}
void send_handover_end() {}
#endif

std::atomic<std::thread::id> g_ui_thread{};
// Runs the sends of other threads. The hand-over's closing edge is stated once Qt is done
// with the call, whose return slot on the sending thread's stack it reads after the call.
class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override {
        bool handled = QObject::event(e);
        send_edge_release();
        return handled;
    }
};
QObject* g_dispatcher = nullptr;
bool g_in_message_loop = false;

struct BoxObserverSlot {
    BoxObserver observer = nullptr;
    void* context = nullptr;
} g_box_observer;

std::map<uint32_t, QFont>& fonts() {
    static auto* f = new std::map<uint32_t, QFont>;
    return *f;
}
uint32_t g_next_font = 1;

}  // namespace

namespace qt {

void require_ui_thread(const char* what) {
    if (!is_ui_thread()) {
        std::fprintf(stderr, "toolkit: %s called off the user-interface thread\n", what);
        std::abort();
    }
}

const QFont* font_of(uint32_t handle) {
    auto it = fonts().find(handle);
    return it == fonts().end() ? nullptr : &it->second;
}

}  // namespace qt

bool initialise(int& argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        return false;
    }
    if (!qApp) {
        new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setQuitOnLastWindowClosed(false);
        // Group boxes with their title on the frame line, as the templates were drawn for.
        qApp->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; padding: 0 2px; }"));
        g_dispatcher = new Dispatcher;
        qt::install_dialog_keys();
    }
    // QApplication has set the C library's locale from the environment; the core writes
    // and reads numbers with "." as the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    g_ui_thread = std::this_thread::get_id();
    return true;
}

int run_message_loop() {
    g_in_message_loop = true;
    int code = QApplication::exec();
    g_in_message_loop = false;
    return code;
}

// Outside the message loop (tests drive the windows without it) there is nothing to end, and
// Qt would make every later nested loop return at once.
void post_quit(int code) {
    if (g_in_message_loop) QCoreApplication::exit(code);
}

bool is_ui_thread() { return std::this_thread::get_id() == g_ui_thread.load(); }

void send_call(void (*call)(void* context), void* context) {
    if (is_ui_thread()) {
        call(context);
        return;
    }
    if (!g_dispatcher) return;
    send_edge_release();
    send_handover_begin();
    QMetaObject::invokeMethod(
        g_dispatcher,
        [call, context] {
            send_edge_acquire();
            call(context);
        },
        Qt::BlockingQueuedConnection);
    send_handover_end();
    send_edge_acquire();
}

namespace {
struct {
    SaveFileObserver observer = nullptr;
    void* context = nullptr;
} g_save_observer;
QString to_qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
}  // namespace

std::string choose_save_file(Window owner, std::string_view caption, std::string_view suggested,
                             std::string_view filter) {
    qt::require_ui_thread("choose_save_file");
    if (g_save_observer.observer) return g_save_observer.observer(g_save_observer.context, caption, suggested);
    qt::WindowRec* r = qt::find(owner);
    QString path = QFileDialog::getSaveFileName(r ? r->frame.data() : nullptr, to_qstring(caption),
                                                to_qstring(suggested), to_qstring(filter));
    return path.toStdString();
}

void set_save_file_observer(SaveFileObserver observer, void* context) { g_save_observer = {observer, context}; }

namespace {
struct {
    SaveFileObserver observer = nullptr;
    void* context = nullptr;
} g_open_observer;
struct {
    QuestionObserver observer = nullptr;
    void* context = nullptr;
} g_question_observer;
}  // namespace

std::string choose_open_file(Window owner, std::string_view caption, std::string_view filter) {
    qt::require_ui_thread("choose_open_file");
    if (g_open_observer.observer) return g_open_observer.observer(g_open_observer.context, caption, "");
    qt::WindowRec* r = qt::find(owner);
    QString path = QFileDialog::getOpenFileName(r ? r->frame.data() : nullptr, to_qstring(caption), QString(),
                                                to_qstring(filter));
    return path.toStdString();
}

void set_open_file_observer(SaveFileObserver observer, void* context) { g_open_observer = {observer, context}; }

bool ask_question(Window owner, std::string_view text, std::string_view caption, std::string_view yes_text,
                  std::string_view no_text) {
    qt::require_ui_thread("ask_question");
    if (g_question_observer.observer) return g_question_observer.observer(g_question_observer.context, caption, text);
    qt::WindowRec* r = qt::find(owner);
    QMessageBox box(QMessageBox::Question, to_qstring(caption), to_qstring(text), QMessageBox::NoButton,
                    r ? r->frame.data() : nullptr);
    QAbstractButton* yes = box.addButton(to_qstring(yes_text), QMessageBox::YesRole);
    QPushButton* no = box.addButton(to_qstring(no_text), QMessageBox::NoRole);
    // A change to the devices is not made by a stray Enter.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void set_question_observer(QuestionObserver observer, void* context) { g_question_observer = {observer, context}; }

void message_box(Window owner, std::string_view text, std::string_view caption, BoxIcon icon) {
    qt::require_ui_thread("message_box");
    if (g_box_observer.observer) {
        g_box_observer.observer(g_box_observer.context, caption, text);
        return;
    }
    qt::WindowRec* r = qt::find(owner);
    QMessageBox box(icon == BoxIcon::error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromUtf8(caption.data(), static_cast<int>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<int>(text.size())), QMessageBox::Ok,
                    r ? r->frame.data() : nullptr);
    box.exec();
}

void set_message_box_observer(BoxObserver observer, void* context) {
    g_box_observer = {observer, context};
}

Font create_font(const char* family, int height, int weight) {
    qt::require_ui_thread("create_font");
    QFont font = qt::font_for_family(family);
    if (height != 0) font.setPixelSize(height < 0 ? -height : height);
    font.setWeight(static_cast<QFont::Weight>(weight));
    uint32_t handle = g_next_font++;
    fonts()[handle] = font;
    return {handle};
}

void delete_font(Font f) { fonts().erase(f.handle); }

int vertical_dpi(Window w) {
    qt::WindowRec* r = qt::find(w);
    QScreen* screen = r && r->frame ? r->frame->screen() : QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

void process_events(int ms) {
    QCoreApplication::processEvents();
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace toolkit
