#include "ui/data_windows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "mbus/commands/readout_export.h"
#include "platform/hooks.h"
#include "platform/text.h"
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/templates.h"
#include "ui/ui_state.h"
#include "ui/worker.h"

namespace {

struct ListColumn {
    int index;
    const char* heading;
    int width;
};
constexpr ListColumn kAnalysisColumns[] = {
    {0, "Telegr.", 60}, {1, "Record", 60}, {2, "Description", 150}, {3, "Unité", 150}, {4, "Valeur", 110},
    {5, "Info", 150},  // beyond the five of the window's layout: storage, tariff, function, VIFE texts
    {6, "Origine", 200},  // the table or makers' file that gave the record its meaning
};
constexpr int kInfoColumn = 5;
constexpr int kSourceColumn = 6;

// Where a record's meaning came from, in the window's words, one per source.
struct SourceWords {
    MeaningSource source;
    const char* words;
};
constexpr SourceWords kSourceWords[] = {
    {MeaningSource::none, ""},
    {MeaningSource::primary_table, "Table EN 13757-3 des VIF primaires"},
    {MeaningSource::fd_table, "Table EN 13757-3 derrière VIF 0xFD"},
    {MeaningSource::fb_table, "Table EN 13757-3 derrière VIF 0xFB"},
    {MeaningSource::plain_text, "VIF en texte : l'appareil nomme son unité"},
    {MeaningSource::maker_file, "Fichier constructeur "},
    {MeaningSource::unknown_code, "Code inconnu : absent des tables EN 13757-3, VIF "},
    {MeaningSource::manufacturer, "Inconnu : propre au constructeur, aucun fichier constructeur ne le connaît"},
    {MeaningSource::special_function, "Fonction spéciale : pas de VIF"},
};

std::string hex_code(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string source_text(const RecordMeaning& m) {
    std::string text;
    for (const SourceWords& w : kSourceWords) {
        if (w.source == m.source) text = w.words;
    }
    if (m.source == MeaningSource::maker_file) {
        text += cp1252_to_utf8(m.file ? m.file : "") + ", ligne " + std::to_string(m.line);
    } else if (m.source == MeaningSource::unknown_code) {
        text += hex_code(m.vif);
        if (m.vif == 0xFB || m.vif == 0xFD) text += " code " + hex_code(m.code);
    }
    return text;
}

// Lines waiting for the raw-data window, which takes them in one piece at most every
// kFlushPeriodMs: a window repaint per line would cost far more than the line itself.
// User-interface thread only.
constexpr int kFlushTimer = 1;
constexpr int kFlushPeriodMs = 50;
struct PendingLines {
    toolkit::Window window;
    std::string text;
};
PendingLines g_pending;

void drop_pending(toolkit::Window window) {
    if (g_pending.window != window) return;
    toolkit::stop_timer(window, kFlushTimer);
    g_pending.text.clear();
}

void raw_data_sink(void*, const char* label, const uint8_t* bytes, int count) {
    show_raw_line(label, bytes, count);
}

void save_raw_data(toolkit::Window window);

// Command 1 or 2 (Enter, Escape, the close box) ends the window.
bool is_close_command(const toolkit::Message& message) {
    return message.kind == toolkit::MessageKind::command &&
           (message.id == toolkit::kCommandOk || message.id == toolkit::kCommandCancel);
}

}  // namespace

std::string raw_line_text(const char* label, const uint8_t* bytes, int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = label ? label : "";
    line.reserve(line.size() + 3 * static_cast<std::size_t>(count > 0 ? count : 0) + 2);
    for (int i = 0; i < count; ++i) {
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 0x0F];
        line += ' ';
    }
    line += "\r\n";
    return line;
}

int show_raw_line(const char* label, const uint8_t* bytes, int count) {
    std::string line = raw_line_text(label, bytes, count);
    int appended = 0;
    // The window handle is the user-interface thread's: look at it there.
    toolkit::send([&] {
        toolkit::Window window = ui_state().raw_data_window;
        if (!toolkit::window_exists(window)) return;
        if (g_pending.window != window) {
            flush_raw_lines();
            g_pending.window = window;
        }
        g_pending.text += line;
        if (!toolkit::timer_running(window, kFlushTimer)) toolkit::start_timer(window, kFlushTimer, kFlushPeriodMs);
        appended = 1;
    });
    return appended;
}

void flush_raw_lines() {
    toolkit::stop_timer(g_pending.window, kFlushTimer);
    // At the end, whatever the user has selected or where the view stands.
    if (!g_pending.text.empty()) toolkit::append_text({g_pending.window, kIdRawText}, g_pending.text);
    g_pending.text.clear();
}

void open_raw_data_window(toolkit::Window main_window) {
    flush_raw_lines();  // the lines so far belong to the older window
    ui_state().raw_data_window = toolkit::create_window(*find_template(kRawDataTemplate), main_window,
                                                        raw_data_window_proc, toolkit::Frame::dialog_keys);
}

void open_analysis_window(toolkit::Window main_window) {
    UiState& ui = ui_state();
    ui.analysis_window = toolkit::create_window(*find_template(kAnalysisTemplate), main_window,
                                                analysis_window_proc, toolkit::Frame::dialog_keys);
    ui.analysis_list = {ui.analysis_window, kIdAnalysisList};
    for (const ListColumn& c : kAnalysisColumns) list_insert_column(ui.analysis_list, c.index, c.heading, c.width);
}

intptr_t raw_data_window_proc(toolkit::Window window, const toolkit::Message& message) {
    if (message.kind == toolkit::MessageKind::init) {
        toolkit::set_caption(window, "Données brutes M-Bus");
        toolkit::set_text({window, kIdRawClear}, "Supprimer les données");
        toolkit::add_context_menu_item({window, kIdRawText}, kCmdSaveRawData, "Enregistrer...");
        return 1;
    }
    if (is_close_command(message)) {
        toolkit::destroy_window(window);
        return 1;
    }
    if (message.kind == toolkit::MessageKind::command && message.id == kCmdSaveRawData) {
        save_raw_data(window);
        return 1;
    }
    if (message.kind == toolkit::MessageKind::command && message.id == kIdRawClear) {
        drop_pending(window);
        toolkit::set_text({window, kIdRawText}, "");
        return 1;
    }
    if (message.kind == toolkit::MessageKind::timer && message.id == kFlushTimer) {
        if (g_pending.window == window) flush_raw_lines();
        return 1;
    }
    if (message.kind == toolkit::MessageKind::destroy) {
        drop_pending(window);
        UiState& ui = ui_state();
        if (ui.raw_data_window == window) ui.raw_data_window = {};
    }
    return 0;
}

intptr_t analysis_window_proc(toolkit::Window window, const toolkit::Message& message) {
    if (message.kind == toolkit::MessageKind::init) {
        toolkit::set_caption(window, "Analyse des données M-Bus");
        return 1;
    }
    if (is_close_command(message)) {
        toolkit::destroy_window(window);
        return 1;
    }
    if (message.kind == toolkit::MessageKind::destroy) {
        UiState& ui = ui_state();
        if (ui.analysis_window == window) {
            ui.analysis_window = {};
            ui.analysis_list = {};
        }
    }
    return 0;
}

void install_raw_data_sink() { set_raw_data_sink(raw_data_sink, nullptr); }

void fill_analysis_list(const ReadoutResult& readout) {
    toolkit::Control list = ui_state().analysis_list;
    for (int i = 0; i < kMaxRows && readout.rows[i].telegram_number != 0; ++i) {
        const RecordRow& r = readout.rows[i];
        list_insert_row(list, i);
        toolkit::list_set_cell(list, i, 0, std::to_string(r.telegram_number));
        toolkit::list_set_cell(list, i, 1, std::to_string(r.record_number));
        toolkit::list_set_cell(list, i, 2, cp1252_to_utf8(r.description.view()));
        toolkit::list_set_cell(list, i, 3, cp1252_to_utf8(r.unit.view()));
        toolkit::list_set_cell(list, i, 4, cp1252_to_utf8(r.value.view()));
        toolkit::list_set_cell(list, i, kInfoColumn, cp1252_to_utf8(r.record_info.view()));
        toolkit::list_set_cell(list, i, kSourceColumn, source_text(r.meaning));
    }
    toolkit::list_fit_column(list, kInfoColumn);
    toolkit::list_fit_column(list, kSourceColumn);
}

namespace {

// Writes text to path; a failure is named in a box: "<what> n'a pas pu être enregistrée ...".
void save_text(toolkit::Window owner, const std::string& path, const std::string& text, const char* what) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = errno;
    if (file && std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        toolkit::message_box(owner, std::string(what) + " n'a pas pu être enregistrée dans " + path + " : " +
                                        std::strerror(error),
                             "Tarvo Message", toolkit::BoxIcon::error);
    }
}

void save_raw_data(toolkit::Window window) {
    flush_raw_lines();
    std::string path =
        toolkit::choose_save_file(window, "Enregistrer les données brutes", "donnees-brutes.txt", "Texte (*.txt)");
    if (path.empty()) return;
    save_text(window, path, toolkit::get_text({window, kIdRawText}), "La liste des données brutes");
}

}  // namespace

void export_last_readout(toolkit::Window owner) {
    // The block belongs to the worker while a command runs.
    if (ui_state().command_running.load() == 1) return;
    const ReadoutResult& readout = last_command_block(CommandKind::readout).result.readout;
    if (readout.telegram_count == 0) {
        toolkit::message_box(owner, "Aucune lecture à exporter : lisez d'abord un appareil.", "Tarvo Message",
                             toolkit::BoxIcon::error);
        return;
    }
    std::string path = toolkit::choose_save_file(owner, "Exporter la lecture", "lecture.csv", "CSV (*.csv)");
    if (path.empty()) return;
    // The same typed CSV as tarvo-cli read --csv, so a saved readout and a scripted one match.
    std::ostringstream csv;
    write_readout_csv(csv, readout);
    save_text(owner, path, csv.str(), "La lecture");
}

void clear_analysis_list() { toolkit::list_delete_all(ui_state().analysis_list); }
