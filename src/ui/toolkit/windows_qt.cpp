// Windows from templates: frames, menus, controls, the close box and the dialog keys.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

#include "ui/toolkit/qt_internal.h"

#include <algorithm>

namespace toolkit::qt {

namespace {

std::map<uint32_t, std::unique_ptr<WindowRec>>& registry() {
    static auto* r = new std::map<uint32_t, std::unique_ptr<WindowRec>>;
    return *r;
}
uint32_t g_next_window = 1;

void follow_size(WindowRec& r);

// The window itself: the close box becomes a message, and the handle stays with it.
class FrameWidget : public QWidget {
public:
    FrameWidget(uint32_t handle, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), handle_(handle) {}
    uint32_t handle() const { return handle_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (WindowRec* r = qt::find(handle_)) follow_size(*r);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        WindowRec* r = qt::find(handle_);
        if (!r || r->destroying) return;
        if (r->frame_kind == Frame::window) {
            deliver(handle_, {MessageKind::close});
        } else {
            deliver(handle_, {MessageKind::command, kCommandCancel});
        }
    }

private:
    uint32_t handle_;
};

// Sizes of resizable windows by template id, for the next window of the session.
std::map<int, QSize>& session_sizes() {
    static auto* sizes = new std::map<int, QSize>;
    return *sizes;
}

// Anchored controls follow the frame's size, measured from the template's rectangles.
void follow_size(WindowRec& r) {
    if (!r.tmpl || !(r.tmpl->style & resizable) || !r.frame) return;
    QSize base = r.frame->property(qt::kTemplateSize).toSize();
    QSize delta = r.frame->size() - base;
    if (r.client && r.client != r.frame) r.client->resize(r.frame->width(), r.client->height() + delta.height());
    for (const ControlTemplate& ct : r.tmpl->controls) {
        auto it = r.controls.find(ct.id);
        if (it == r.controls.end() || !it->second) continue;
        QRect rect = it->second->property(qt::kTemplateRect).toRect();
        if (ct.style & grows_with_window) rect.setSize(rect.size() + delta);
        if (ct.style & follows_corner) rect.translate(delta.width(), delta.height());
        if (ct.style & (grows_with_window | follows_corner)) it->second->setGeometry(rect);
    }
    if (!r.destroying) session_sizes()[r.tmpl->id] = r.frame->size();
}

// A combo box that reports the closing of its list, after the chosen entry is in place.
class TemplateCombo : public QComboBox {
public:
    TemplateCombo(uint32_t window, int id, QWidget* parent) : QComboBox(parent), window_(window), id_(id) {
        view()->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == view()->window()) {
            QTimer::singleShot(0, this, [this] { deliver(window_, {MessageKind::command, id_, kDropDownClosed}); });
        }
        return QComboBox::eventFilter(watched, event);
    }

private:
    uint32_t window_;
    int id_;
};

// Paints each cell in the font its window's handler chooses.
class CellFontDelegate : public QStyledItemDelegate {
public:
    CellFontDelegate(uint32_t window, int id, QObject* parent)
        : QStyledItemDelegate(parent), window_(window), id_(id) {}

    // Rows as high as the list's own font needs, whichever font a cell is drawn in.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        auto* view = qobject_cast<QWidget*>(parent());
        int own = view ? QFontMetrics(view->font()).height() + 4 : 0;
        return QSize(size.width(), std::max(size.height(), own));
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        Message m{MessageKind::draw_item, id_};
        m.row = index.row();
        m.column = index.column();
        m.item_data = index.siblingAtColumn(0).data(Qt::UserRole).toLongLong();
        if (const QFont* font = font_of(static_cast<uint32_t>(deliver(window_, m)))) {
            option->font = *font;
            option->fontMetrics = QFontMetrics(*font);
        }
        option->palette.setColor(QPalette::Text, Qt::black);
        option->palette.setColor(QPalette::Base, Qt::white);
    }

private:
    uint32_t window_;
    int id_;
};

// The dialog manager's keys for windows that have them.
// The template list that holds widget (or is it) while one of its cells is being edited.
QWidget* editing_list(QWidget* widget);

class DialogKeys : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || QApplication::activePopupWidget()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        bool escape = key->key() == Qt::Key_Escape;
        if (!enter && !escape) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // A list cell's editor keeps its Enter and Escape, as the edit over a cell does on Win32:
        // the editor takes them, and on their way up from it the list holds them back.
        if (QWidget* list = editing_list(widget)) return widget == list || widget->parentWidget() == list;
        WindowRec* r = widget ? window_of(widget) : nullptr;
        if (!r || r->frame_kind != Frame::dialog_keys) return false;
        uint32_t handle = r->handle;
        if (escape) {
            deliver(handle, {MessageKind::command, kCommandCancel});
            return true;
        }
        int id = enter_command(*r, widget);
        if (id != -1) deliver(handle, {MessageKind::command, id});
        return true;
    }

private:
    static int enter_command(const WindowRec& r, QWidget* focus) {
        if (auto* button = qobject_cast<QPushButton*>(focus)) {
            if (button->isEnabled()) return button->objectName().toInt();
        }
        for (const auto& [id, kind] : r.kinds) {
            if (kind != ControlKind::default_push_button) continue;
            auto it = r.controls.find(id);
            bool enabled = it != r.controls.end() && it->second && it->second->isEnabled();
            return enabled ? id : -1;
        }
        return kCommandOk;
    }
};

Qt::WindowFlags frame_flags(const WindowTemplate& t, bool owned) {
    if (t.style & child) return Qt::Widget;
    Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if (t.style & has_caption) flags |= Qt::WindowTitleHint;
    if (t.style & system_menu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & minimize_box) flags |= Qt::WindowMinimizeButtonHint;
    if (t.style & resizable) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// A list that tells the user's own choices from the current row Qt sets by itself: only a
// click or a key pressed in the list itself, or the test driver's click, reaches the handler
// as a choice.
class TemplateList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    bool choosing() const { return choosing_ > 0; }
    void choose_row(QTreeWidgetItem* item) {
        Choosing scope(*this);
        setCurrentItem(item);
    }

    // In-place editing of one column: the editor is opened here only, so a cell set by the
    // program never counts as the user's edit.
    int editable_column = -1;
    QLineEdit* open_editor(int row) {
        QTreeWidgetItem* item = topLevelItem(row);
        if (!item || editable_column < 0 || editable_column >= columnCount() || !isEnabled()) return nullptr;
        edit_item_ = item;
        edit_before_ = item->text(editable_column);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        editItem(item, editable_column);
        auto editors = viewport()->findChildren<QLineEdit*>();
        return editors.isEmpty() ? nullptr : editors.back();
    }
    // The user's edit has been written into the item, or the editor closed without it.
    void edit_written(QTreeWidgetItem* item, int column, uint32_t window, int id) {
        if (item != edit_item_ || column != editable_column) return;
        edit_item_ = nullptr;
        if (item->text(column) == edit_before_) return;
        Message m{MessageKind::cell_edited, id};
        m.row = indexOfTopLevelItem(item);
        m.column = column;
        deliver(window, m);
    }
    void edit_closed() { edit_item_ = nullptr; }
    bool editing() const { return edit_item_ != nullptr; }

protected:
    // Qt makes row 0 current when the keyboard brings the focus into a list without a current
    // row. Undone, so that a later click on row 0 is still a change and reaches the handler.
    void focusInEvent(QFocusEvent* event) override {
        bool had_current = currentItem() != nullptr;
        QTreeWidget::focusInEvent(event);
        if (!had_current && currentItem()) selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    void mousePressEvent(QMouseEvent* event) override {
        Choosing scope(*this);
        QTreeWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        Choosing scope(*this);
        QTreeWidget::mouseMoveEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_F2 && editable_column >= 0 && currentItem()) {
            open_editor(indexOfTopLevelItem(currentItem()));
            return;
        }
        Choosing scope(*this);
        QTreeWidget::keyPressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QModelIndex at = indexAt(event->position().toPoint());
        if (at.isValid() && at.column() == editable_column) {
            open_editor(at.row());
            return;
        }
        QTreeWidget::mouseDoubleClickEvent(event);
    }

private:
    struct Choosing {
        explicit Choosing(TemplateList& list) : list_(list) { ++list_.choosing_; }
        ~Choosing() { --list_.choosing_; }
        TemplateList& list_;
    };
    int choosing_ = 0;
    QTreeWidgetItem* edit_item_ = nullptr;
    QString edit_before_;
};

QWidget* editing_list(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* list = dynamic_cast<TemplateList*>(w)) return list->editing() ? list : nullptr;
    }
    return nullptr;
}

QWidget* make_list(uint32_t window, const ControlTemplate& ct, QWidget* parent) {
    auto* tree = new TemplateList(parent);
    tree->setColumnCount(0);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* delegate = new CellFontDelegate(window, ct.id, tree);
    tree->setItemDelegate(delegate);
    int id = ct.id;
    QObject::connect(tree, &QTreeWidget::itemChanged, tree, [window, id, tree](QTreeWidgetItem* item, int column) {
        tree->edit_written(item, column, window, id);
    });
    QObject::connect(delegate, &QAbstractItemDelegate::closeEditor, tree, [tree] { tree->edit_closed(); });
    QObject::connect(tree, &QTreeWidget::currentItemChanged, tree,
                     [window, id, tree](QTreeWidgetItem* current, QTreeWidgetItem*) {
                         if (!current || !tree->choosing()) return;
                         Message m{MessageKind::list_item_changed, id};
                         m.row = tree->indexOfTopLevelItem(current);
                         deliver(window, m);
                     });
    return tree;
}

QWidget* make_edit(const ControlTemplate& ct, QWidget* parent) {
    if (ct.style & multi_line) {
        auto* edit = new QPlainTextEdit(parent);
        edit->setReadOnly(ct.style & read_only);
        edit->setLineWrapMode((ct.style & word_wrap) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        edit->setVerticalScrollBarPolicy((ct.style & vertical_scroll) ? Qt::ScrollBarAlwaysOn
                                                                      : Qt::ScrollBarAsNeeded);
        edit->setHorizontalScrollBarPolicy((ct.style & horizontal_scroll) ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAsNeeded);
        return edit;
    }
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(ct.style & read_only);
    if (ct.style & centred) edit->setAlignment(Qt::AlignCenter);
    if (ct.style & read_only) {
        // Read-only fields on the window's own background, as the platform draws them.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    return edit;
}

QWidget* make_control(uint32_t window, const ControlTemplate& ct, QWidget* parent) {
    QString text = QString::fromUtf8(ct.text);
    int id = ct.id;
    switch (ct.kind) {
        case ControlKind::group_box:
            return new QGroupBox(text, parent);
        case ControlKind::push_button:
        case ControlKind::default_push_button: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            button->setDefault(ct.kind == ControlKind::default_push_button);
            QObject::connect(button, &QPushButton::clicked, button,
                             [window, id] { deliver(window, {MessageKind::command, id, kClicked}); });
            return button;
        }
        case ControlKind::check_box: {
            auto* box = new QCheckBox(text, parent);
            QObject::connect(box, &QCheckBox::clicked, box,
                             [window, id] { deliver(window, {MessageKind::command, id, kClicked}); });
            return box;
        }
        case ControlKind::static_text: {
            auto* label = new QLabel(text, parent);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(((ct.style & centred) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
            return label;  // set_text fits it (controls_qt.cpp)
        }
        case ControlKind::edit:
            return make_edit(ct, parent);
        case ControlKind::combo_box: {
            auto* combo = new TemplateCombo(window, id, parent);
            combo->setEditable(ct.style & combo_editable);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setMaxVisibleItems(12);
            return combo;
        }
        case ControlKind::list_view:
            return make_list(window, ct, parent);
        case ControlKind::progress_bar: {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            return bar;
        }
        case ControlKind::picture: {
            auto* picture = new QLabel(parent);
            if (ct.style & sunken) picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            picture->setAlignment(Qt::AlignCenter);
            return picture;
        }
    }
    return nullptr;
}

void build_menus(WindowRec& r, FrameWidget* frame) {
    if (r.tmpl->menus.empty()) return;
    r.menu_bar = new QMenuBar(frame);
    uint32_t handle = r.handle;
    for (const MenuTemplate& top : r.tmpl->menus) {
        QMenu* menu = r.menu_bar->addMenu(QString::fromUtf8(top.text));
        r.top_menus.push_back(menu);
        for (const MenuItemTemplate& item : top.items) {
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            int id = item.id;
            r.menu_items[id] = action;
            r.menu_checks[id] = false;
            QObject::connect(action, &QAction::triggered, action, [handle, id, action] {
                // A check mark changes only when the handler says so.
                if (WindowRec* w = qt::find(handle)) action->setChecked(w->menu_checks[id]);
                deliver(handle, {MessageKind::command, id, kClicked});
            });
        }
    }
}

void centre_on_screen(QWidget* frame) {
    QScreen* screen = frame->screen() ? frame->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    frame->move(area.center() - QPoint(frame->width() / 2, frame->height() / 2));
}

bool is_within(QWidget* widget, QWidget* ancestor) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == ancestor) return true;
    }
    return false;
}

}  // namespace

WindowRec* find(uint32_t handle) {
    auto it = registry().find(handle);
    if (it == registry().end()) return nullptr;
    if (!it->second->frame) {
        registry().erase(it);
        return nullptr;
    }
    return it->second.get();
}

WindowRec* find(Window w) { return w ? find(w.handle) : nullptr; }

WindowRec* window_of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* frame = dynamic_cast<FrameWidget*>(w)) return find(frame->handle());
    }
    return nullptr;
}

QWidget* control_widget(Control c) {
    WindowRec* r = find(c.window);
    if (!r) return nullptr;
    auto it = r->controls.find(c.id);
    return it == r->controls.end() ? nullptr : it->second.data();
}

void set_editable_column(QWidget* list, int column) {
    if (auto* tree = dynamic_cast<TemplateList*>(list)) tree->editable_column = column;
}

QLineEdit* open_cell_editor(QWidget* list, int row, int column) {
    auto* tree = dynamic_cast<TemplateList*>(list);
    return tree && column == tree->editable_column ? tree->open_editor(row) : nullptr;
}

void choose_list_row(QWidget* list, int row) {
    auto* tree = dynamic_cast<TemplateList*>(list);
    if (!tree || !tree->isEnabled() || row < 0 || row >= tree->topLevelItemCount()) return;
    tree->choose_row(tree->topLevelItem(row));
}

intptr_t deliver(uint32_t handle, const Message& m) {
    WindowRec* r = find(handle);
    if (!r || !r->handler || (r->destroying && m.kind != MessageKind::destroy)) return 0;
    Handler handler = r->handler;
    return handler(Window{handle}, m);
}

void install_dialog_keys() { qApp->installEventFilter(new DialogKeys); }

}  // namespace toolkit::qt

namespace toolkit {

using qt::WindowRec;

Window create_window(const WindowTemplate& t, Window parent, Handler handler, Frame frame_kind) {
    qt::require_ui_thread("create_window");
    WindowRec* parent_rec = qt::find(parent);
    QWidget* parent_widget = nullptr;
    if (parent_rec) parent_widget = (t.style & child) ? parent_rec->client.data() : parent_rec->frame.data();

    auto owned = std::make_unique<WindowRec>();
    WindowRec& r = *owned;
    r.handle = qt::g_next_window++;
    r.tmpl = &t;
    r.handler = handler;
    r.frame_kind = frame_kind;
    r.font = qt::template_font(t.font_family, t.font_points);
    qt::registry()[r.handle] = std::move(owned);

    auto* frame = new qt::FrameWidget(r.handle, parent_widget, qt::frame_flags(t, parent_widget != nullptr));
    r.frame = frame;
    frame->setFont(r.font);
    frame->setWindowTitle(QString::fromUtf8(t.caption));
    frame->setObjectName(t.name ? QString::fromUtf8(t.name) : QString::number(t.id));
    qt::build_menus(r, frame);

    qt::BaseUnits units = qt::base_units(r.font);
    QRect client_rect = qt::dialog_rect(units, t.x, t.y, t.width, t.height);
    int menu_height = r.menu_bar ? r.menu_bar->sizeHint().height() : 0;
    if (r.menu_bar) {
        r.menu_bar->setGeometry(0, 0, client_rect.width(), menu_height);
        r.client = new QWidget(frame);
        r.client->setGeometry(0, menu_height, client_rect.width(), client_rect.height());
    } else {
        r.client = frame;
    }
    QSize template_size(client_rect.width(), client_rect.height() + menu_height);
    frame->setProperty(qt::kTemplateSize, template_size);
    if (t.style & resizable) {
        frame->setMinimumSize(template_size);
        frame->resize(template_size);
    } else {
        frame->setFixedSize(template_size);
    }
    if (t.style & child) {
        frame->move(client_rect.topLeft());
        frame->setProperty(qt::kTemplateRect, QRect(client_rect.topLeft(), frame->size()));
    }

    for (const ControlTemplate& ct : t.controls) {
        QWidget* widget = qt::make_control(r.handle, ct, r.client);
        widget->setObjectName(QString::number(ct.id));
        QRect rect = qt::dialog_rect(units, ct.x, ct.y, ct.w, ct.h);
        widget->setGeometry(rect);
        widget->setProperty(qt::kTemplateRect, rect);
        if (ct.style & hidden) widget->setVisible(false);
        if (!r.controls.count(ct.id)) {
            r.controls[ct.id] = widget;
            r.kinds[ct.id] = ct.kind;
        }
    }
    for (const auto& [id, widget] : r.controls) {
        if (auto* label = qobject_cast<QLabel*>(widget.data())) qt::fit_label(label);
    }
    if (t.style & resizable) {
        auto kept = qt::session_sizes().find(t.id);
        if (kept != qt::session_sizes().end()) frame->resize(kept->second);
    }
    if (t.style & child) {
        frame->setVisible(false);
    } else if (t.style & centred_on_screen) {
        qt::centre_on_screen(frame);
    }

    Window w{r.handle};
    qt::deliver(w.handle, {MessageKind::init});
    if ((t.style & visible_at_creation) && window_exists(w)) show_window(w, true);
    return w;
}

int run_modal(const WindowTemplate& t, Window owner, Handler handler) {
    Window w = create_window(t, owner, handler, Frame::dialog_keys);
    WindowRec* r = qt::find(w);
    if (!r) return -1;
    QEventLoop loop;
    r->modal_loop = &loop;
    r->frame->setWindowModality(Qt::WindowModal);
    r->frame->show();
    loop.exec();
    r = qt::find(w);
    int result = r ? r->modal_result : -1;
    if (r) r->modal_loop = nullptr;
    destroy_window(w);
    return result;
}

void end_dialog(Window w, int result) {
    WindowRec* r = qt::find(w);
    if (!r) return;
    if (r->modal_loop) {
        r->modal_result = result;
        r->modal_loop->quit();
        return;
    }
    r->frame->hide();
}

void destroy_window(Window w) {
    qt::require_ui_thread("destroy_window");
    WindowRec* r = qt::find(w);
    if (!r || r->destroying) return;
    QWidget* top = r->frame;
    // The window first, then the windows it holds or owns.
    std::vector<uint32_t> doomed{r->handle};
    for (auto& [handle, rec] : qt::registry()) {
        if (handle != r->handle && rec->frame && qt::is_within(rec->frame, top)) doomed.push_back(handle);
    }
    for (uint32_t handle : doomed) qt::find(handle)->destroying = true;
    for (uint32_t handle : doomed) {
        if (WindowRec* d = qt::find(handle)) {
            for (auto& [id, timer] : d->timers) {
                if (timer) timer->stop();
            }
            if (d->modal_loop) d->modal_loop->quit();
            qt::deliver(handle, {MessageKind::destroy});
        }
    }
    for (uint32_t handle : doomed) qt::registry().erase(handle);
    top->hide();
    top->deleteLater();
}

bool window_exists(Window w) { return qt::find(w) != nullptr; }

void show_window(Window w, bool shown) {
    if (WindowRec* r = qt::find(w)) r->frame->setVisible(shown);
}

bool window_shown(Window w) {
    WindowRec* r = qt::find(w);
    return r && !r->frame->isHidden();
}

void activate_window(Window w) {
    WindowRec* r = qt::find(w);
    if (!r) return;
    // The offscreen platform of the tests has no stacking order.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) r->frame->raise();
    r->frame->activateWindow();
    r->frame->setFocus();
}

void set_caption(Window w, std::string_view text) {
    if (WindowRec* r = qt::find(w)) {
        r->frame->setWindowTitle(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
}

std::string caption(Window w) {
    WindowRec* r = qt::find(w);
    return r ? r->frame->windowTitle().toStdString() : std::string();
}

int average_char_width(Window w) {
    WindowRec* r = qt::find(w);
    return r ? qt::base_units(r->font).x : 0;
}

intptr_t send_command(Window w, int id, int code) {
    qt::require_ui_thread("send_command");
    return qt::deliver(w.handle, {MessageKind::command, id, code});
}

bool save_screenshot(Window w, const char* png_path) {
    WindowRec* r = qt::find(w);
    return r && r->frame->grab().save(QString::fromUtf8(png_path), "PNG");
}

}  // namespace toolkit
