// Control operations by id, menus and timers.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>

#include "ui/toolkit/qt_internal.h"

#include <algorithm>

namespace toolkit::qt {

// A one-line static text is as wide as its template says. When the fallback font makes its
// text wider than that, it grows to the right into free space, so the text is not cut.
void fit_label(QLabel* label) {
    QRect base = label->property(kTemplateRect).toRect();
    if (!base.isValid()) return;
    QFontMetrics metrics(label->font());
    int need = metrics.horizontalAdvance(label->text()) + 2;
    if (base.height() >= 2 * metrics.height() || need <= base.width()) {
        label->setGeometry(base);
        return;
    }
    int right = base.left() + need;
    if (QWidget* parent = label->parentWidget()) {
        right = std::min(right, parent->width());
        for (QObject* child : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (!sibling || sibling == label || qobject_cast<QGroupBox*>(sibling)) continue;
            QRect other = sibling->property(kTemplateRect).toRect();
            if (!other.isValid()) other = sibling->geometry();
            bool same_line = other.top() < base.bottom() && other.bottom() > base.top();
            if (same_line && other.left() >= base.right()) right = std::min(right, other.left() - 2);
        }
    }
    label->setGeometry(base.left(), base.top(), std::max(base.width(), right - base.left()), base.height());
}

}  // namespace toolkit::qt

namespace toolkit {

using qt::control_widget;
using qt::WindowRec;

namespace {

QString to_q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Text areas show "\r\n" as one line end.
QString to_area_text(std::string_view text) {
    QString s = to_q(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

template <class T>
T* widget_as(Control c) {
    return qobject_cast<T*>(control_widget(c));
}

QTreeWidgetItem* row_item(QTreeWidget* tree, int row) {
    return tree && row >= 0 && row < tree->topLevelItemCount() ? tree->topLevelItem(row) : nullptr;
}

}  // namespace

void set_text(Control c, std::string_view text) {
    qt::require_ui_thread("set_text");
    QWidget* w = control_widget(c);
    if (!w) return;
    QString q = to_q(text);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(q);
    } else if (auto* a = qobject_cast<QPlainTextEdit*>(w)) {
        a->setPlainText(to_area_text(text));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(q);
        qt::fit_label(l);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(q);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(q);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable()) combo->setEditText(q);
    }
}

std::string get_text(Control c) {
    qt::require_ui_thread("get_text");
    QWidget* w = control_widget(c);
    QString q;
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        q = e->text();
    } else if (auto* a = qobject_cast<QPlainTextEdit*>(w)) {
        q = a->toPlainText();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        q = l->text();
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        q = b->text();
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        q = g->title();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        q = combo->currentText();
    }
    return q.toStdString();
}

void enable(Control c, bool enabled) {
    qt::require_ui_thread("enable");
    if (QWidget* w = control_widget(c)) w->setEnabled(enabled);
}

bool is_enabled(Control c) {
    QWidget* w = control_widget(c);
    return w && w->isEnabled();
}

void show(Control c, bool shown) {
    qt::require_ui_thread("show");
    if (QWidget* w = control_widget(c)) w->setVisible(shown);
}

bool is_shown(Control c) {
    QWidget* w = control_widget(c);
    return w && !w->isHidden();
}

void set_tooltip(Control c, std::string_view text) {
    if (QWidget* w = control_widget(c)) w->setToolTip(to_q(text));
}

std::string tooltip(Control c) {
    QWidget* w = control_widget(c);
    return w ? w->toolTip().toStdString() : std::string();
}

void set_focus(Control c) {
    if (QWidget* w = control_widget(c)) w->setFocus();
}

bool has_focus(Control c) {
    QWidget* w = control_widget(c);
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box holds the focus in its edit field.
    return w && focus && (focus == w || w->isAncestorOf(focus));
}

void set_check(Control c, bool checked) {
    if (auto* b = widget_as<QAbstractButton>(c)) b->setChecked(checked);
}

bool is_checked(Control c) {
    auto* b = widget_as<QAbstractButton>(c);
    return b && b->isChecked();
}

void append_text(Control c, std::string_view text) {
    qt::require_ui_thread("append_text");
    auto* area = widget_as<QPlainTextEdit>(c);
    if (!area) return;
    QScrollBar* bar = area->verticalScrollBar();
    bool following = bar->value() == bar->maximum();
    QTextCursor end(area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(to_area_text(text));
    if (following) bar->setValue(bar->maximum());
}

void set_picture_file(Control c, const char* path) {
    if (auto* l = widget_as<QLabel>(c)) l->setPixmap(QPixmap(QString::fromUtf8(path)));
}

// ----- list views -----

void list_new_column(Control c, int index, std::string_view heading, int width_pixels) {
    qt::require_ui_thread("list_new_column");
    auto* tree = widget_as<QTreeWidget>(c);
    if (!tree) return;
    int count = tree->columnCount();
    if (index < 0 || index > count) index = count;
    tree->setColumnCount(count + 1);
    QTreeWidgetItem* header = tree->headerItem();
    for (int col = count; col > index; --col) {
        header->setText(col, header->text(col - 1));
        tree->setColumnWidth(col, tree->columnWidth(col - 1));
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            item->setText(col, item->text(col - 1));
        }
    }
    for (int row = 0; row < tree->topLevelItemCount(); ++row) tree->topLevelItem(row)->setText(index, QString());
    header->setText(index, to_q(heading));
    header->setTextAlignment(index, Qt::AlignLeft | Qt::AlignVCenter);
    tree->setColumnWidth(index, qt::scaled_pixels(tree->font(), width_pixels));
}

int list_column_count(Control c) {
    auto* tree = widget_as<QTreeWidget>(c);
    return tree ? tree->columnCount() : 0;
}

std::string list_column_heading(Control c, int index) {
    auto* tree = widget_as<QTreeWidget>(c);
    return tree && index < tree->columnCount() ? tree->headerItem()->text(index).toStdString() : std::string();
}

void add_context_menu_item(Control c, int id, std::string_view text) {
    QWidget* widget = control_widget(c);
    if (!widget) return;
    auto* action = new QAction(to_q(text), widget);
    action->setData(id);
    uint32_t window = c.window.handle;
    QObject::connect(action, &QAction::triggered, action,
                     [window, id] { qt::deliver(window, {MessageKind::command, id, kClicked}); });
    widget->setContextMenuPolicy(Qt::ActionsContextMenu);
    widget->addAction(action);
}

void list_fit_column(Control c, int index) {
    auto* tree = widget_as<QTreeWidget>(c);
    if (!tree || index < 0 || index >= tree->columnCount()) return;
    tree->resizeColumnToContents(index);
    // The heading counts too, as the platform's automatic width does.
    int heading = tree->header()->sectionSizeHint(index);
    if (tree->columnWidth(index) < heading) tree->setColumnWidth(index, heading);
}

int list_column_width(Control c, int index) {
    auto* tree = widget_as<QTreeWidget>(c);
    return tree && index < tree->columnCount() ? tree->columnWidth(index) : 0;
}

void list_new_row(Control c, int row, std::string_view text, intptr_t item_data) {
    qt::require_ui_thread("list_new_row");
    auto* tree = widget_as<QTreeWidget>(c);
    if (!tree) return;
    QSignalBlocker quiet(tree);
    auto* item = new QTreeWidgetItem;
    item->setText(0, to_q(text));
    item->setData(0, Qt::UserRole, static_cast<qlonglong>(item_data));
    int count = tree->topLevelItemCount();
    tree->insertTopLevelItem(row < 0 || row > count ? count : row, item);
}

void list_set_cell(Control c, int row, int column, std::string_view text) {
    qt::require_ui_thread("list_set_cell");
    auto* tree = widget_as<QTreeWidget>(c);
    QTreeWidgetItem* item = row_item(tree, row);
    if (item && column >= 0 && column < tree->columnCount()) item->setText(column, to_q(text));
}

std::string list_cell(Control c, int row, int column) {
    qt::require_ui_thread("list_cell");
    auto* tree = widget_as<QTreeWidget>(c);
    QTreeWidgetItem* item = row_item(tree, row);
    return item && column >= 0 ? item->text(column).toStdString() : std::string();
}

intptr_t list_item_data(Control c, int row) {
    QTreeWidgetItem* item = row_item(widget_as<QTreeWidget>(c), row);
    return item ? static_cast<intptr_t>(item->data(0, Qt::UserRole).toLongLong()) : 0;
}

int list_row_count(Control c) {
    auto* tree = widget_as<QTreeWidget>(c);
    return tree ? tree->topLevelItemCount() : 0;
}

void list_delete_all(Control c) {
    qt::require_ui_thread("list_delete_all");
    auto* tree = widget_as<QTreeWidget>(c);
    if (!tree) return;
    QSignalBlocker quiet(tree);
    tree->clear();
}

void list_ensure_visible(Control c, int row) {
    auto* tree = widget_as<QTreeWidget>(c);
    if (QTreeWidgetItem* item = row_item(tree, row)) tree->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void list_set_editable_column(Control c, int column) {
    qt::require_ui_thread("list_set_editable_column");
    qt::set_editable_column(qt::control_widget(c), column);
}

// ----- combo boxes -----

void combo_add(Control c, std::string_view text) {
    qt::require_ui_thread("combo_add");
    if (auto* combo = widget_as<QComboBox>(c)) {
        QSignalBlocker quiet(combo);
        int current = combo->currentIndex();
        combo->addItem(to_q(text));
        // The first entry of a list is not chosen by being added.
        if (current < 0) combo->setCurrentIndex(-1);
    }
}

void combo_delete(Control c, int index) {
    qt::require_ui_thread("combo_delete");
    if (auto* combo = widget_as<QComboBox>(c)) {
        QSignalBlocker quiet(combo);
        int current = combo->currentIndex();
        combo->removeItem(index);
        // Deleting the chosen entry leaves no choice.
        if (current == index) combo->setCurrentIndex(-1);
    }
}

int combo_count(Control c) {
    auto* combo = widget_as<QComboBox>(c);
    return combo ? combo->count() : 0;
}

void combo_select(Control c, int index) {
    qt::require_ui_thread("combo_select");
    if (auto* combo = widget_as<QComboBox>(c)) {
        QSignalBlocker quiet(combo);
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

int combo_current(Control c) {
    auto* combo = widget_as<QComboBox>(c);
    if (!combo) return -1;
    int index = combo->currentIndex();
    // A typed text that is not the chosen entry's leaves no choice.
    if (index >= 0 && combo->isEditable() && combo->currentText() != combo->itemText(index)) return -1;
    return index;
}

std::string combo_item_text(Control c, int index) {
    auto* combo = widget_as<QComboBox>(c);
    return combo && index >= 0 && index < combo->count() ? combo->itemText(index).toStdString() : std::string();
}

// ----- progress bar -----

void progress_marquee(Control c, int interval_ms) {
    (void)interval_ms;  // the style paces the busy animation itself
    if (auto* bar = widget_as<QProgressBar>(c)) bar->setRange(0, 0);
}

bool progress_is_marquee(Control c) {
    auto* bar = widget_as<QProgressBar>(c);
    return bar && bar->minimum() == 0 && bar->maximum() == 0;
}

// ----- menus -----

void set_menu_top_text(Window w, int position, std::string_view text) {
    WindowRec* r = qt::find(w);
    if (r && position >= 0 && position < static_cast<int>(r->top_menus.size()) && r->top_menus[position]) {
        r->top_menus[position]->setTitle(to_q(text));
    }
}

std::string menu_top_text(Window w, int position) {
    WindowRec* r = qt::find(w);
    if (r && position >= 0 && position < static_cast<int>(r->top_menus.size()) && r->top_menus[position]) {
        return r->top_menus[position]->title().toStdString();
    }
    return {};
}

void set_menu_item_text(Window w, int id, std::string_view text) {
    WindowRec* r = qt::find(w);
    if (!r) return;
    auto it = r->menu_items.find(id);
    if (it != r->menu_items.end() && it->second) it->second->setText(to_q(text));
}

std::string menu_item_text(Window w, int id) {
    WindowRec* r = qt::find(w);
    if (!r) return {};
    auto it = r->menu_items.find(id);
    return it != r->menu_items.end() && it->second ? it->second->text().toStdString() : std::string();
}

void check_menu_item(Window w, int id, bool checked) {
    WindowRec* r = qt::find(w);
    if (!r) return;
    auto it = r->menu_items.find(id);
    if (it == r->menu_items.end() || !it->second) return;
    r->menu_checks[id] = checked;
    it->second->setCheckable(true);
    it->second->setChecked(checked);
}

bool menu_item_checked(Window w, int id) {
    WindowRec* r = qt::find(w);
    if (!r) return false;
    auto it = r->menu_checks.find(id);
    return it != r->menu_checks.end() && it->second;
}

void enable_menu_item(Window w, int id, bool enabled) {
    WindowRec* r = qt::find(w);
    if (!r) return;
    auto it = r->menu_items.find(id);
    if (it != r->menu_items.end() && it->second) it->second->setEnabled(enabled);
}

bool menu_item_enabled(Window w, int id) {
    WindowRec* r = qt::find(w);
    if (!r) return false;
    auto it = r->menu_items.find(id);
    return it != r->menu_items.end() && it->second && it->second->isEnabled();
}

// ----- timers -----

void start_timer(Window w, int timer_id, int period_ms) {
    qt::require_ui_thread("start_timer");
    WindowRec* r = qt::find(w);
    if (!r) return;
    QPointer<QTimer>& timer = r->timers[timer_id];
    if (!timer) {
        timer = new QTimer(r->frame);
        uint32_t handle = r->handle;
        QObject::connect(timer, &QTimer::timeout, timer,
                         [handle, timer_id] { qt::deliver(handle, {MessageKind::timer, timer_id}); });
    }
    timer->start(period_ms);
}

void stop_timer(Window w, int timer_id) {
    qt::require_ui_thread("stop_timer");
    WindowRec* r = qt::find(w);
    if (!r) return;
    auto it = r->timers.find(timer_id);
    if (it != r->timers.end() && it->second) it->second->stop();
}

bool timer_running(Window w, int timer_id) {
    WindowRec* r = qt::find(w);
    if (!r) return false;
    auto it = r->timers.find(timer_id);
    return it != r->timers.end() && it->second && it->second->isActive();
}

}  // namespace toolkit
