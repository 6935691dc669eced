// The user's actions, for tests.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include "ui/toolkit/qt_internal.h"

namespace toolkit {

namespace {

void press_key(Window w, int key) {
    qt::WindowRec* r = qt::find(w);
    if (!r) return;
    QWidget* target = QApplication::focusWidget();
    if (!target || qt::window_of(target) != r) target = r->frame;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

}  // namespace

void click(Control c) {
    if (auto* b = qobject_cast<QAbstractButton*>(qt::control_widget(c))) b->click();
}

void choose(Control c, int index) {
    auto* combo = qobject_cast<QComboBox*>(qt::control_widget(c));
    if (!combo || !combo->isEnabled()) return;
    combo->setCurrentIndex(index);
    qt::deliver(c.window.handle, {MessageKind::command, c.id, kDropDownClosed});
}

void type_text(Control c, std::string_view text) {
    QWidget* w = qt::control_widget(c);
    QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable()) combo->setEditText(q);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(q);
    }
}

void click_row(Control c, int row) {
    qt::choose_list_row(qt::control_widget(c), row);
}

void edit_cell(Control c, int row, int column, std::string_view text) {
    QLineEdit* editor = qt::open_cell_editor(qt::control_widget(c), row, column);
    if (!editor) return;
    editor->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &press);
    QApplication::processEvents();
}

void choose_menu(Window w, int id) {
    qt::WindowRec* r = qt::find(w);
    if (!r) return;
    auto it = r->menu_items.find(id);
    if (it != r->menu_items.end() && it->second) it->second->trigger();
}

void press_key_enter(Window w) { press_key(w, Qt::Key_Return); }
void press_key_escape(Window w) { press_key(w, Qt::Key_Escape); }
void press_key_tab(Window w) { press_key(w, Qt::Key_Tab); }

void resize_window(Window w, PixelSize size) {
    if (qt::WindowRec* r = qt::find(w)) r->frame->resize(size.width, size.height);
}

PixelSize window_size(Window w) {
    qt::WindowRec* r = qt::find(w);
    return r ? PixelSize{r->frame->width(), r->frame->height()} : PixelSize{};
}

PixelSize control_size(Control c) {
    QWidget* widget = qt::control_widget(c);
    return widget ? PixelSize{widget->width(), widget->height()} : PixelSize{};
}

void choose_context_menu_item(Control c, int id) {
    QWidget* widget = qt::control_widget(c);
    if (!widget) return;
    for (QAction* action : widget->actions()) {
        if (action->data().toInt() == id) action->trigger();
    }
}

void request_close(Window w) {
    if (qt::WindowRec* r = qt::find(w)) r->frame->close();
}

}  // namespace toolkit
