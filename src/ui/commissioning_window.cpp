#include "ui/commissioning_window.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mbus/commands/search_follower.h"
#include "mbus/commissioning/assign.h"
#include "mbus/commissioning/bus_line.h"
#include "mbus/commissioning/check.h"
#include "mbus/commissioning/inventory.h"
#include "mbus/commissioning/inventory_follower.h"
#include "store/inventory_file.h"
#include "mbus/commissioning/survey.h"
#include "mbus/link/baud_rates.h"
#include "platform/kind_table.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "serial/serial_port.h"
#include "ui/main_window.h"
#include "ui/parameter_view.h"
#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/templates.h"
#include "ui/ui_state.h"
#include "ui/worker.h"

namespace {

using toolkit::Window;

struct Column {
    const char* heading;
    int width;
};
// In pixels; together narrower than the list at the smallest dialog font, so that no empty
// horizontal scroll bar shows under it.
constexpr Column kColumns[] = {
    {"Secondaire", 125}, {"Primaire", 60}, {"Vitesse", 55}, {"Type", 125}, {"État", 100}, {"Note", 120},
};
constexpr int kSecondaryColumn = 0;
constexpr int kPrimaryColumn = 1;
constexpr int kRateColumn = 2;
constexpr int kKindColumn = 3;
constexpr int kStateColumn = 4;
constexpr int kNoteColumn = 5;

constexpr int kLiveTimer = 1;
constexpr int kLivePeriodMs = 250;

struct ButtonText {
    int id;
    const char* text;
};
constexpr ButtonText kTexts[] = {
    {kIdSurvey, "Relever le bus"},          {kIdSurveyAbort, "Abandonner"},
    {kIdAssign, "Attribuer les adresses"},  {kIdCheck, "Vérifier"},
    {kIdOpenInventory, "Ouvrir..."},         {kIdSaveInventory, "Enregistrer..."},
    {kIdCommissioningMaskLabel, "Masque de recherche"},
};
// Every text of the window beyond its controls' and columns', whole, with %1, %2, ... where
// a number or a name goes (say fills them).
enum class Words : int {
    caption,
    box_caption,
    searching,
    reading,
    probing,
    changing,
    file_not_written,
    line_lost,
    aborted,
    surveyed,
    shared_primaries,
    all_at_primary,
    changing_row,
    assigned,
    not_verified,
    assigned_count,
    as_expected,
    differences,
    tick_a_rate,
    survey_running,
    need_devices,
    nothing_to_assign,
    to_assign,
    assign_question,
    yes,
    no,
    assign_running,
    check_running,
    inventory_filter,
    open_title,
    file_not_read,
    devices_in_file,
    save_title,
    default_file,
};
inline constexpr int kWordsCount = 34;

struct WordsRow {
    Words kind;
    const char* text;
};
constexpr WordsRow kWords[] = {
    {Words::caption, "Mise en service du bus"},
    {Words::box_caption, "Tarvo Message"},
    {Words::searching, "Recherche à %1 Bd (%2 sur %3)"},
    {Words::reading, "Lecture de l'appareil %1 sur %2"},
    {Words::probing, "Essai de l'adresse %1 (%2 sur %3)"},
    {Words::changing, "Attribution %1 sur %2 : adresse %3"},
    {Words::file_not_written, "L'inventaire n'a pas pu être enregistré dans %1 : %2"},
    {Words::line_lost, " (ligne perdue après %1 sur %2)"},
    {Words::aborted, " (abandonné)"},
    {Words::surveyed, "%1 appareil(s) relevé(s)"},
    {Words::shared_primaries, ", %1 adresse(s) primaire(s) partagée(s) : %2"},
    {Words::all_at_primary, " : les %1 appareils sont à l'adresse primaire %2"},
    {Words::changing_row, "en cours"},
    {Words::assigned, "attribuée"},
    {Words::not_verified, "non vérifiée"},
    {Words::assigned_count, "%1 adresse(s) attribuée(s) sur %2"},
    {Words::as_expected, "Le bus est tel qu'attendu."},
    {Words::differences, "%1 différence(s)"},
    {Words::tick_a_rate, "Cochez au moins une vitesse de transmission."},
    {Words::survey_running, "Relevé en cours ..."},
    {Words::need_devices, "Relevez le bus ou ouvrez un inventaire d'abord."},
    {Words::nothing_to_assign, "Chaque appareil a déjà sa propre adresse primaire."},
    {Words::to_assign, "à attribuer"},
    {Words::assign_question, "Attribuer %1 adresses primaires ?"},
    {Words::yes, "Oui"},
    {Words::no, "Non"},
    {Words::assign_running, "Attribution en cours ..."},
    {Words::check_running, "Vérification en cours ..."},
    {Words::inventory_filter, "Inventaire (*.json)"},
    {Words::open_title, "Ouvrir l'inventaire"},
    {Words::file_not_read, "L'inventaire n'a pas pu être lu : %1"},
    {Words::devices_in_file, "%1 appareil(s) dans %2"},
    {Words::save_title, "Enregistrer l'inventaire"},
    {Words::default_file, "inventaire.json"},
};
static_assert(rows_in_kind_order(kWords, kWordsCount), "kWords is indexed by Words");

// The text with %1.. replaced by the values in their order.
std::string say(Words words, std::initializer_list<std::string> values = {}) {
    const std::string_view text = kWords[static_cast<int>(words)].text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t n = i + 1 < text.size() && text[i] == '%' ? static_cast<std::size_t>(text[i + 1] - '1') : 9;
        if (n < values.size()) {
            out += values.begin()[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string num(int value) { return std::to_string(value); }

// The bus work and the file buttons; "Abandonner" stays usable while a run goes on.
constexpr int kBusyButtons[] = {kIdSurvey, kIdAssign, kIdCheck, kIdOpenInventory, kIdSaveInventory};

// What the window shows: the inventory as the bus was last seen, and per device its "État".
// User-interface thread only.
struct Model {
    Inventory inventory;
    std::vector<std::string> states;
    std::string file;  // opened or saved last: a run keeps it true after every verified change
};
Model& model() {
    static auto* m = new Model;
    return *m;
}

Window& g_window = ui_state().commissioning_window;

toolkit::Control list() { return {g_window, kIdCommissioningList}; }

std::string primary_text(int primary) { return std::to_string(primary); }

void show_row(int row) {
    const Model& m = model();
    const InventoryDevice& d = m.inventory.devices[static_cast<std::size_t>(row)];
    toolkit::list_set_cell(list(), row, kSecondaryColumn, cp1252_to_utf8(d.secondary));
    toolkit::list_set_cell(list(), row, kPrimaryColumn, primary_text(d.primary));
    toolkit::list_set_cell(list(), row, kRateColumn, std::to_string(d.baud));
    toolkit::list_set_cell(list(), row, kKindColumn, device_kind_of(d.secondary.c_str()));
    toolkit::list_set_cell(list(), row, kStateColumn, m.states[static_cast<std::size_t>(row)]);
    toolkit::list_set_cell(list(), row, kNoteColumn, d.note);
}

void show_all_rows() {
    Model& m = model();
    m.states.resize(m.inventory.devices.size());
    toolkit::list_delete_all(list());
    for (int row = 0; row < static_cast<int>(m.inventory.devices.size()); ++row) {
        list_insert_row(list(), row);
        show_row(row);
    }
}

void set_status(const std::string& text) { toolkit::set_text({g_window, kIdCommissioningStatus}, text); }

void show_running(bool running) {
    toolkit::Control bar{g_window, kIdCommissioningProgress};
    toolkit::show(bar, running);
    if (running) toolkit::progress_marquee(bar, 30);
}

std::vector<int> ticked_rates() {
    std::vector<int> rates;
    for (int i = 0; i < kBaudRateCount; ++i) {
        if (toolkit::is_checked({g_window, kIdFirstRateBox + i})) rates.push_back(kBaudRates[i]);
    }
    return rates;
}

void tick_default_rates() {
    for (int rate : default_survey_rates(ui_state().baud_rate)) {
        int index = baud_rate_index(rate);
        if (index >= 0) toolkit::set_check({g_window, kIdFirstRateBox + index}, true);
    }
}

void show_error(const std::string& text) {
    toolkit::message_box(g_window, text, say(Words::box_caption), toolkit::BoxIcon::error);
}

// ----- the run on the worker -----

// Devices found by the search that runs now, handed from the worker to the window's timer.
// The search's block is alive while `block` names it: the worker clears it, under the lock,
// before the search's block goes.
struct Live {
    std::mutex lock;
    SearchFollower search;  // follows nothing between two searches
    int baud = 0;
    std::vector<InventoryDevice> found;
    std::string mask;
};
Live& live() {
    static auto* l = new Live;
    return *l;
}

void take_live_hits(Live& l) {
    const CommandBlock* block = l.search.followed();
    if (!block) return;
    const SearchNews news = l.search.look();
    l.mask = std::string(search_progress_text(block->kind, l.search.last()).view());
    for (const SearchHit& hit : news.hits) {
        InventoryDevice d;
        d.secondary = hit.secondary;
        parse_leading_int(hit.primary.c_str(), d.primary);
        d.baud = l.baud;
        d.kind = inventory_kind_of(d.secondary);
        l.found.push_back(d);
    }
}

// What a run needs from the window, copied before it starts: the worker reads only this.
struct Run {
    std::vector<int> rates;   // the survey's
    Inventory before;         // the list when the run started
    AssignPlan plan;          // the assignment's, as the user agreed to it
    std::string file;         // the window's inventory file, "" for none
    InventoryFollower inventory;  // the file kept true after every verified change
    int port_number = 0;
    int home_baud = 0;        // the main window's rate, which the line returns to
    StopToken stop;           // the window's "Abandonner" and its closing request it
};
Run& run() {
    static auto* r = new Run;
    return *r;
}

SerialHandle reopen_port(void* context, SerialHandle port, int baud) {
    if (port) serial_close(port);
    return serial_open(static_cast<Run*>(context)->port_number, baud).port;
}

struct Reopener {
    LineReopener reopen = reopen_port;
    void* context = nullptr;  // nullptr: the run
};
Reopener g_reopener;

BusLine line_of(Run& r) {
    UiState& ui = ui_state();
    BusLine line;
    line.port = ui.open_port;
    line.baud = r.home_baud;
    line.settings = ui.bus_settings;
    line.reopen = g_reopener.reopen;
    line.context = g_reopener.context ? g_reopener.context : &r;
    return line;
}

std::string phase_text(const Progress& step) {
    switch (step.phase) {
        case Phase::searching:
            return say(Words::searching, {num(step.baud), num(step.step), num(step.of)});
        case Phase::reading:
            return say(Words::reading, {num(step.step), num(step.of)});
        case Phase::probing:
            return say(Words::probing, {num(step.address), num(step.step), num(step.of)});
        case Phase::changing:
            return say(Words::changing, {num(step.step), num(step.of), num(step.address)});
    }
    return {};
}

void on_progress(void*, const Progress& step) {
    {
        Live& l = live();
        std::lock_guard<std::mutex> guard(l.lock);
        take_live_hits(l);  // the last hits of the search that ends here
        const CommandBlock* next = step.ended ? nullptr : step.search;
        if (l.search.followed() != next) l.search.follow(next);
        if (!next) l.mask.clear();  // the box names a mask only while a search runs
        l.baud = step.baud;
    }
    if (step.ended) return;
    toolkit::send([text = phase_text(step)] {
        if (toolkit::window_exists(g_window)) set_status(text);
    });
}

// The row of each planned device as its change is recorded: pending, then done or not known.
void show_change_states(const Inventory& now, const AssignPlan& plan) {
    Model& m = model();
    for (const PlannedChange& c : plan.changes) {
        const InventoryDevice* d = find_inventory_device(now, c.secondary);
        if (!d) continue;
        const bool unknown = d->state == kInventoryUnknown || (d->primary != c.new_primary && d->primary != c.old_primary);
        if (d->state != kInventoryPending && !unknown && d->primary != c.new_primary) continue;  // not reached yet
        const std::string state = say(d->state == kInventoryPending ? Words::changing_row
                                      : unknown                     ? Words::not_verified
                                                                    : Words::assigned);
        for (int row = 0; row < static_cast<int>(m.inventory.devices.size()); ++row) {
            if (m.inventory.devices[static_cast<std::size_t>(row)].secondary != c.secondary) continue;
            m.states[static_cast<std::size_t>(row)] = state;
            toolkit::list_set_cell(list(), row, kStateColumn, state);
            if (d->state.empty()) toolkit::list_set_cell(list(), row, kPrimaryColumn, primary_text(d->primary));
        }
    }
}

bool on_inventory_changed(void* context, const Inventory& inventory) {
    Run& r = *static_cast<Run*>(context);
    toolkit::send([now = inventory, plan = r.plan] {
        if (toolkit::window_exists(g_window)) show_change_states(now, plan);
    });
    return r.inventory.write(inventory);  // the end of the run names a failure
}

::Control control_of(Run& r) {
    ::Control control;
    control.progress = on_progress;
    control.stop = &r.stop;
    control.inventory_changed = on_inventory_changed;
    control.context = &r;
    return control;
}

void end_live() {
    Live& l = live();
    std::lock_guard<std::mutex> guard(l.lock);
    take_live_hits(l);
    l.search.follow(nullptr);
}

// The end of every run: the line back at the main window's rate, then the window's view of
// the result on the user-interface thread (nothing when the window has been closed).
template <class Show>
void finish_run(Run& r, BusLine& line, Show&& show) {
    end_live();
    line_at_rate(line, r.home_baud);
    toolkit::send([&] {
        ui_state().open_port = line.port;
        if (!toolkit::window_exists(g_window)) return;
        toolkit::stop_timer(g_window, kLiveTimer);
        show_running(false);
        toolkit::set_text({g_window, kIdCommissioningMask}, "");
        show();
        if (r.inventory.failed()) {
            show_error(say(Words::file_not_written, {r.inventory.file(), r.inventory.failure()}));
        }
    });
}

// The run's inventory with the notes the user has typed meanwhile.
void take_inventory(Inventory inventory) {
    Model& m = model();
    keep_notes(inventory, m.inventory);
    m.inventory = std::move(inventory);
    m.states.assign(m.inventory.devices.size(), std::string());
}

// A lost line names where it went: nothing after it was judged.
std::string ending_text(bool aborted, const LineLoss& line_lost) {
    if (line_lost) {
        return say(Words::line_lost, {num(line_lost.after), num(line_lost.of)});
    }
    return aborted ? say(Words::aborted) : "";
}

// "6 appareil(s) relevé(s) : les 6 appareils sont à l'adresse primaire 0": a shared address is
// what an assignment mends, so it is named.
std::string survey_summary(const SurveyResult& result) {
    const std::size_t count = result.inventory.devices.size();
    std::string text = say(Words::surveyed, {num(static_cast<int>(count))});
    const auto& shared = result.shared_primaries;
    if (shared.size() == 1 && shared[0].secondaries.size() == count) {
        text += say(Words::all_at_primary, {num(static_cast<int>(count)), num(shared[0].primary)});
    } else if (!shared.empty()) {
        std::string addresses;
        for (const auto& s : shared) addresses += (addresses.empty() ? "" : ", ") + std::to_string(s.primary);
        text += say(Words::shared_primaries, {num(static_cast<int>(shared.size())), addresses});
    }
    return text + ending_text(result.aborted, result.line_lost);
}

void survey_job(void* context) {
    auto& r = *static_cast<Run*>(context);
    BusLine line = line_of(r);
    SurveyResult result = survey_bus(line, r.rates, control_of(r));
    keep_notes(result.inventory, r.before);
    finish_run(r, line, [&] {
        take_inventory(result.inventory);
        show_all_rows();
        set_status(survey_summary(result));
    });
}

void set_state(const std::string& secondary, const std::string& state) {
    Model& m = model();
    for (std::size_t i = 0; i < m.inventory.devices.size(); ++i) {
        if (m.inventory.devices[i].secondary == secondary) m.states[i] = state;
    }
}

void assign_job(void* context) {
    auto& r = *static_cast<Run*>(context);
    BusLine line = line_of(r);
    Inventory inventory = r.before;
    ::Control control = control_of(r);
    // Nothing is changed that the file could not record; the run's end names the file.
    ProbeResult probed;
    if (r.inventory.prove()) probed = probe_plan(line, inventory, 1, false, r.plan, control);
    AssignResult result;
    if (!r.inventory.failed() && !probed.aborted && !probed.line_lost) {
        result = run_assignment(line, inventory, r.plan, control);
    }
    finish_run(r, line, [&] {
        take_inventory(inventory);
        int verified = 0;
        for (const ChangeResult& c : result.changes) {
            set_state(c.change.secondary, say(c.verified ? Words::assigned : Words::not_verified));
            verified += c.verified ? 1 : 0;
        }
        show_all_rows();
        set_status(say(Words::assigned_count, {num(verified), std::to_string(r.plan.changes.size())}) +
                   ending_text(result.aborted || probed.aborted, probed.line_lost ? probed.line_lost : result.line_lost));
    });
}

struct StateText {
    CheckStatus status;
    const char* text;
};
constexpr StateText kCheckStates[] = {
    {CheckStatus::present, "présent"},         {CheckStatus::moved, "déplacé"},
    {CheckStatus::other_rate, "autre vitesse"}, {CheckStatus::missing, "absent"},
    {CheckStatus::unexpected, "inattendu"},     {CheckStatus::not_checked, ""},
};

const char* check_state_text(CheckStatus status) {
    for (const StateText& s : kCheckStates) {
        if (s.status == status) return s.text;
    }
    return "";
}

void check_job(void* context) {
    auto& r = *static_cast<Run*>(context);
    BusLine line = line_of(r);
    CheckResult result = check_bus(line, r.before, true, control_of(r));
    finish_run(r, line, [&] {
        take_inventory(r.before);
        Model& m = model();
        int differences = 0;
        for (const CheckEntry& e : result.entries) {
            if (e.status == CheckStatus::unexpected) {
                // Listed as found, so that a save keeps the bus as it is.
                InventoryDevice d;
                d.secondary = e.secondary;
                d.primary = e.primary;
                d.baud = e.baud;
                d.kind = inventory_kind_of(e.secondary);
                m.inventory.devices.push_back(d);
                m.states.emplace_back();
            }
            set_state(e.secondary, check_state_text(e.status));
            // A device the run did not reach is no difference: the ending says why.
            differences += e.status == CheckStatus::present || e.status == CheckStatus::not_checked ? 0 : 1;
        }
        show_all_rows();
        set_status(result.exact() ? say(Words::as_expected)
                                  : say(Words::differences, {num(differences)}) +
                                        ending_text(result.aborted, result.line_lost));
    });
}

// What a run is started with, handed to the run only once it has passed the gate: until then
// a running job still reads the Run, and its stop must stand.
struct Starting {
    std::vector<int> rates;
    AssignPlan plan;
    bool fresh_list = false;  // a survey: the list fills as devices are found
    std::string status;
};
Starting g_starting;

void take_over_run(void* context) {
    Run& r = *static_cast<Run*>(context);
    Starting& s = g_starting;
    if (s.fresh_list) {
        // Notes come back by address.
        model().inventory.devices.clear();
        model().states.clear();
        toolkit::list_delete_all(list());
    }
    set_status(s.status);
    r.before = model().inventory;
    r.file = model().file;
    r.inventory = InventoryFollower(r.file, write_inventory, inventory_writable);
    r.port_number = ui_state().port_number;
    r.home_baud = ui_state().baud_rate;
    r.rates = s.rates;
    r.plan = s.plan;
    r.stop.reset();
}

void start_run(void (*job)(void*), Starting starting) {
    g_starting = std::move(starting);
    if (!launch_job(job, &run(), take_over_run)) return;
    show_running(true);
    toolkit::start_timer(g_window, kLiveTimer, kLivePeriodMs);
}

// The timer: the devices found so far join the list as the search finds them.
void show_live_hits() {
    Live& l = live();
    std::vector<InventoryDevice> found;
    std::string mask;
    {
        std::lock_guard<std::mutex> guard(l.lock);
        take_live_hits(l);
        found.swap(l.found);
        mask = l.mask;
    }
    toolkit::set_text({g_window, kIdCommissioningMask}, cp1252_to_utf8(mask));
    Model& m = model();
    for (InventoryDevice& d : found) {
        if (find_inventory_device(m.inventory, d.secondary)) continue;
        if (const InventoryDevice* earlier = find_inventory_device(run().before, d.secondary)) d.note = earlier->note;
        m.inventory.devices.push_back(d);
        m.states.emplace_back();
        int row = static_cast<int>(m.inventory.devices.size()) - 1;
        list_insert_row(list(), row);
        show_row(row);
        toolkit::list_ensure_visible(list(), row);
    }
}

void start_survey() {
    std::vector<int> rates = ticked_rates();
    if (rates.empty()) {
        show_error(say(Words::tick_a_rate));
        return;
    }
    Starting starting;
    starting.rates = rates;
    starting.fresh_list = true;
    starting.status = say(Words::survey_running);
    start_run(survey_job, std::move(starting));
}

bool have_devices() {
    if (!model().inventory.devices.empty()) return true;
    show_error(say(Words::need_devices));
    return false;
}

// The plan is shown in the list and agreed to before anything is sent.
void start_assignment() {
    if (!have_devices()) return;
    Model& m = model();
    AssignPlan plan = plan_assignment(m.inventory, 1, false);
    if (plan.changes.empty()) {
        set_status(say(Words::nothing_to_assign));
        return;
    }
    for (const PlannedChange& c : plan.changes) {
        for (int row = 0; row < static_cast<int>(m.inventory.devices.size()); ++row) {
            if (m.inventory.devices[static_cast<std::size_t>(row)].secondary != c.secondary) continue;
            toolkit::list_set_cell(list(), row, kPrimaryColumn,
                                   std::to_string(c.old_primary) + " -> " + std::to_string(c.new_primary));
            toolkit::list_set_cell(list(), row, kStateColumn, say(Words::to_assign));
        }
    }
    std::string question = say(Words::assign_question, {std::to_string(plan.changes.size())});
    if (!toolkit::ask_question(g_window, question, say(Words::caption), say(Words::yes), say(Words::no))) {
        show_all_rows();
        return;
    }
    Starting starting;
    starting.plan = plan;
    starting.status = say(Words::assign_running);
    start_run(assign_job, std::move(starting));
}

void start_check() {
    if (!have_devices()) return;
    Starting starting;
    starting.status = say(Words::check_running);
    start_run(check_job, std::move(starting));
}

void request_stop() { run().stop.request(); }

// ----- the file -----

void open_inventory() {
    std::string path = toolkit::choose_open_file(g_window, say(Words::open_title), say(Words::inventory_filter));
    if (path.empty()) return;
    Inventory inventory;
    InventoryError error;
    if (!read_inventory(path.c_str(), inventory, error)) {
        show_error(say(Words::file_not_read, {inventory_error_text(path.c_str(), error)}));
        return;
    }
    model().inventory = inventory;
    model().states.assign(inventory.devices.size(), std::string());
    model().file = path;
    show_all_rows();
    set_status(say(Words::devices_in_file, {std::to_string(inventory.devices.size()), path}));
}

void save_inventory() {
    std::string path =
        toolkit::choose_save_file(g_window, say(Words::save_title), say(Words::default_file), say(Words::inventory_filter));
    if (path.empty()) return;
    std::string error;
    if (!write_inventory(path.c_str(), model().inventory, error)) {
        show_error(say(Words::file_not_written, {path, error}));
        return;
    }
    model().file = path;
}

void note_edited(int row) {
    Model& m = model();
    if (row < 0 || row >= static_cast<int>(m.inventory.devices.size())) return;
    m.inventory.devices[static_cast<std::size_t>(row)].note = toolkit::list_cell(list(), row, kNoteColumn);
}

// A click on a device reads it in the main window, at its own rate.
void device_clicked(int row) {
    const Model& m = model();
    if (ui_state().command_running.load() != 0 || row < 0 || row >= static_cast<int>(m.inventory.devices.size())) {
        return;
    }
    const InventoryDevice& d = m.inventory.devices[static_cast<std::size_t>(row)];
    select_device_in_main_window(d.secondary, primary_text(d.primary), d.baud);
    // The readout shows in the main window, which would otherwise lie beneath this one.
    if (toolkit::window_exists(ui_state().main_window)) toolkit::activate_window(ui_state().main_window);
}

struct Action {
    int id;
    void (*action)();
};
constexpr Action kActions[] = {
    {kIdSurvey, start_survey},           {kIdSurveyAbort, request_stop},
    {kIdAssign, start_assignment},       {kIdCheck, start_check},
    {kIdOpenInventory, open_inventory},  {kIdSaveInventory, save_inventory},
};

void initialise(Window window) {
    g_window = window;
    toolkit::set_caption(window, say(Words::caption));
    for (const ButtonText& t : kTexts) toolkit::set_text({window, t.id}, t.text);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        list_insert_column(list(), i, kColumns[i].heading, kColumns[i].width);
    }
    toolkit::list_set_editable_column(list(), kNoteColumn);
    tick_default_rates();
    show_all_rows();
    enable_commissioning_controls(ui_state().command_running.load() == 0);
}

}  // namespace

void set_line_reopener(LineReopener reopen, void* context) {
    g_reopener = reopen ? Reopener{reopen, context} : Reopener{};
}

void open_commissioning_window(Window main_window) {
    if (toolkit::window_exists(g_window)) {
        toolkit::activate_window(g_window);
        return;
    }
    toolkit::create_window(*find_template(kCommissioningTemplate), main_window, commissioning_window_proc,
                           toolkit::Frame::dialog_keys);
}

void enable_commissioning_controls(bool enabled) {
    if (!toolkit::window_exists(g_window)) return;
    for (int id : kBusyButtons) toolkit::enable({g_window, id}, enabled);
    for (int i = 0; i < kBaudRateCount; ++i) toolkit::enable({g_window, kIdFirstRateBox + i}, enabled);
}

intptr_t commissioning_window_proc(Window window, const toolkit::Message& message) {
    switch (message.kind) {
        case toolkit::MessageKind::init:
            initialise(window);
            return 1;
        case toolkit::MessageKind::command:
            if (message.id == toolkit::kCommandOk || message.id == toolkit::kCommandCancel) {
                toolkit::destroy_window(window);
                return 1;
            }
            for (const Action& a : kActions) {
                if (a.id == message.id) a.action();
            }
            return 1;
        case toolkit::MessageKind::list_item_changed:
            if (message.id == kIdCommissioningList) device_clicked(message.row);
            return 1;
        case toolkit::MessageKind::cell_edited:
            if (message.column == kNoteColumn) note_edited(message.row);
            return 1;
        case toolkit::MessageKind::timer:
            if (message.id == kLiveTimer) show_live_hits();
            return 1;
        case toolkit::MessageKind::destroy:
            // Closing the window ends its run after the current exchange.
            if (g_window == window) {
                g_window = {};
                request_stop();
            }
            return 1;
        default:
            return 0;
    }
}
