// The search results list: what each refresh shows, and a search of the demo bus.
#include <algorithm>
#include <mutex>

#include "ui/resource_ids.h"
#include "ui/search_list.h"
#include "ui/ui_state.h"
#include "ui/worker.h"
#include "views_fixture.h"

namespace {

constexpr const char* kDemoDevices[] = {
    "21040117-PLM-30-0", "21730342-PLM-10-2", "45712309-QQX-20-4", "48801166-QQW-33-7", "7b041520-QQG-5-3",
};

class SearchListTest : public ViewsTest {
protected:
    // A search's block as the search publishes it, step by step.
    void publish(int state, const char* mask, std::initializer_list<std::pair<const char*, const char*>> hits) {
        std::lock_guard<std::mutex> lock(search_publication_lock());
        SearchResult& r = block_.result.search;
        r.search_state = state;
        r.search_mask_text.set(mask);
        for (const auto& [secondary, primary] : hits) {
            r.found_secondary[r.found_count].set(secondary);
            r.found_primary[r.found_count].set(primary);
            ++r.found_count;
        }
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> rows;
        toolkit::Control list = ui_state().search_list;
        for (int row = 0; row < toolkit::list_row_count(list); ++row) {
            rows.push_back(toolkit::list_cell(list, row, 0) + " " + toolkit::list_cell(list, row, 1));
            EXPECT_EQ(toolkit::list_item_data(list, row), row);
        }
        return rows;
    }
    std::string state_text() const { return toolkit::get_text(main(kIdSearchState)); }
    std::string mask_text() const { return toolkit::get_text(main(kIdSearchMask)); }

    static CommandBlock block_;
};
CommandBlock SearchListTest::block_;

TEST_F(SearchListTest, EachRefreshShowsStateAndMaskAndAppendsOnlyTheNewHits) {
    start_without_bus();
    block_ = CommandBlock{};
    set_command(block_, CommandKind::search);
    ui_state().current_command = &block_;

    refresh_search_list();  // before the first step
    EXPECT_EQ(state_text(), "Recherche en cours ... ");
    EXPECT_EQ(mask_text(), "");
    EXPECT_TRUE(listed().empty());

    publish(1, "21 FF FF FF FF FF FF FF", {{"21040117-PLM-30-0", "1"}, {"21730342-PLM-10-2", "2"}});
    refresh_search_list();
    EXPECT_EQ(mask_text(), "21 FF FF FF FF FF FF FF");
    EXPECT_EQ(listed(), (std::vector<std::string>{"21040117-PLM-30-0 1", "21730342-PLM-10-2 2"}));

    // Rows already shown are not looked at again; an unchanged table adds none.
    toolkit::list_set_cell(ui_state().search_list, 0, 1, "edited");
    refresh_search_list();
    EXPECT_EQ(listed(), (std::vector<std::string>{"21040117-PLM-30-0 edited", "21730342-PLM-10-2 2"}));

    publish(2, "7B FF FF FF FF FF FF FF", {{"7b041520-QQG-5-3", "5"}});
    refresh_search_list();
    EXPECT_EQ(state_text(), "Recherche terminée.");
    EXPECT_EQ(mask_text(), "7B FF FF FF FF FF FF FF");
    ASSERT_EQ(listed().size(), 3u);
    EXPECT_EQ(listed()[2], "7b041520-QQG-5-3 5");

    // Another command's block holds no search: the list is left alone.
    CommandBlock readout{};
    set_command(readout, CommandKind::readout);
    ui_state().current_command = &readout;
    refresh_search_list();
    EXPECT_EQ(listed().size(), 3u);
    EXPECT_EQ(state_text(), "Recherche terminée.");
}

TEST_F(SearchListTest, TheEndOfASearchThatMayHaveMissedDevicesSaysSo) {
    start_without_bus();
    struct Case {
        CommandKind kind;
        int empty, hex_seen, answered_on_repeat;
        RepeatCause cause;
        int probed_again, answered_again, last_try;
        const char* said;
        int mute = 0, collided = 0, cut = 0;
    };
    constexpr RepeatCause kNone = RepeatCause::none;
    const Case cases[] = {
        {CommandKind::search, 0, 0, 0, kNone, 0, 0, 0, "Recherche terminée."},
        {CommandKind::search, 1, 1, 0, kNone, 0, 0, 0,
         "Recherche terminée, peut-être incomplète : 1 masque a répondu sans appareil (essayez la recherche avec "
         "chiffres hexadécimaux)."},
        {CommandKind::search, 2, 0, 3, kNone, 0, 0, 0,
         "Recherche terminée, peut-être incomplète : 2 masques ont répondu sans appareil."},
        {CommandKind::search, 0, 0, 3, kNone, 0, 0, 0, "Recherche terminée."},  // the repeats found what the losses hid
        {CommandKind::search, 0, 0, 2, RepeatCause::failed_frame, 40, 1, 0,
         "Recherche terminée ; la ligne perd des réponses : 40 sondages sans réponse reposés à la fin, 1 a répondu."},
        {CommandKind::search, 0, 0, 0, RepeatCause::always, 0, 0, 0, "Recherche terminée."},
        {CommandKind::search, 1, 0, 2, RepeatCause::empty_branch, 40, 2, 2,
         "Recherche terminée, peut-être incomplète : 1 masque a répondu sans appareil ; 2 sondages n'ont répondu "
         "qu'au dernier essai, la ligne perd des réponses (relancez la recherche)."},
        {CommandKind::search, 0, 0, 0, kNone, 0, 0, 0,
         "Recherche terminée, peut-être incomplète : 1 appareil a accepté sa sélection sans envoyer de données ; 2 "
         "masques ont reçu des données en collision avec moins de deux appareils trouvés dessous.",
         1, 2},
        {CommandKind::search, 0, 1, 0, kNone, 0, 0, 0,
         "Recherche terminée, peut-être incomplète : 3 collisions n'ont pas été parcourues, la ligne en donne plus "
         "qu'un bus (essayez la recherche avec chiffres hexadécimaux).",
         0, 0, 3},
        {CommandKind::search, 0, 1, 0, kNone, 0, 0, 0, "Recherche terminée."},  // a..e alone hides nothing
        {CommandKind::primary_scan, 0, 0, 1, RepeatCause::answered_on_repeat, 200, 1, 1,
         "Recherche terminée, peut-être incomplète : 1 sondage n'a répondu qu'au dernier essai, la ligne perd des "
         "réponses (relancez la recherche)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        block_ = CommandBlock{};
        set_command(block_, c.kind);
        block_.result.search.empty_branch_count = c.empty;
        block_.result.search.hex_digits_seen = c.hex_seen;
        block_.result.search.mute_count = c.mute;
        block_.result.search.collided_count = c.collided;
        block_.result.search.branches_cut = c.cut;
        block_.result.search.answered_on_repeat = c.answered_on_repeat;
        block_.result.search.repeat_cause = c.cause;
        block_.result.search.probed_again = c.probed_again;
        block_.result.search.answered_again = c.answered_again;
        block_.result.search.last_try_answers = c.last_try;
        ui_state().current_command = &block_;
        publish(2, "", {});
        refresh_search_list();
        EXPECT_EQ(state_text(), c.said);
    }
}

TEST_F(SearchListTest, AFullTableGivesTwoHundredFiftyRowsAndNoMore) {
    start_without_bus();
    block_ = CommandBlock{};
    set_command(block_, CommandKind::search);
    for (int i = 0; i < kMaxSlaves; ++i) {
        block_.result.search.found_secondary[i].format("%08d-QQW-1-7", i);
        block_.result.search.found_primary[i].format("%d", i % 251);
    }
    block_.result.search.search_state = 2;
    ui_state().current_command = &block_;
    refresh_search_list();
    refresh_search_list();
    toolkit::Control list = ui_state().search_list;
    ASSERT_EQ(toolkit::list_row_count(list), kMaxSlaves);
    EXPECT_EQ(toolkit::list_cell(list, 249, 0), "00000249-QQW-1-7");
}

// The scan's address that acknowledged but sent no data may hide a device: the window says so
// as the tool does.
TEST_F(SearchListTest, AScanAddressThatSentNoDataLeavesTheScanPossiblyIncomplete) {
    start_without_bus();
    block_ = CommandBlock{};
    set_command(block_, CommandKind::primary_scan);
    block_.result.search.unread_count = 1;
    block_.result.search.unread[0] = {7, UnreadReason::no_data, {}};
    block_.result.search.search_state = kSearchEnded;
    ui_state().current_command = &block_;
    refresh_search_list();
    EXPECT_EQ(state_text(), "Recherche terminée, peut-être incomplète : 1 adresse a répondu sans appareil à lister.");
}

// In-process on the virtual clock: a whole search takes milliseconds.
TEST_F(SearchListTest, ASecondSearchStartsTheListAgainAndAnEarlierAbortDoesNotStopIt) {
    start_on_line(9600);
    toolkit::click(main(kIdAbortSearch));  // while no search runs
    search();
    std::vector<std::string> first = listed();
    ASSERT_EQ(first.size(), 5u);
    for (const char* device : kDemoDevices) EXPECT_GE(row_of(device), 0) << device;
    search();
    EXPECT_EQ(listed(), first);
    EXPECT_EQ(state_text(), "Recherche terminée.");
    EXPECT_FALSE(toolkit::timer_running(main_window(), kSearchTimer));
}

// Real time on the simulated bus behind a pseudo-terminal: the timer's refresh shows the
// hits while the search runs, and the abort ends it after its current step.
TEST_F(SearchListTest, TheDemoBusFillsTheListWhileTheSearchRunsAndTheAbortStopsIt) {
    SimPort sim;
    ASSERT_TRUE(sim.start(dir_, 9600));
    write_settings({sim.settings_line(1)}, "[COM]\nport=1\nbaudrate=9600\n");
    start();
    UiState& ui = ui_state();
    toolkit::click(main(kIdStartSearch));
    EXPECT_TRUE(toolkit::timer_running(main_window(), kSearchTimer));
    ASSERT_TRUE(wait_until([&] { return toolkit::list_row_count(ui.search_list) > 0; }, 30000));
    EXPECT_EQ(ui.command_running.load(), 1);
    EXPECT_EQ(state_text(), "Recherche en cours ... ");
    EXPECT_EQ(mask_text().size(), 23u) << mask_text();
    EXPECT_TRUE(toolkit::is_enabled(main(kIdAbortSearch)));
    EXPECT_FALSE(toolkit::is_enabled(main(kIdStartSearch)));
    screenshot(main_window(), "search_running");

    toolkit::click(main(kIdAbortSearch));
    wait_idle(30000);
    EXPECT_EQ(state_text(), "Recherche terminée.");
    EXPECT_FALSE(toolkit::timer_running(main_window(), kSearchTimer));
    int rows = toolkit::list_row_count(ui.search_list);
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 5);  // the walk would have found all five
    for (int row = 0; row < rows; ++row) {
        std::string shown = toolkit::list_cell(ui.search_list, row, 0);
        EXPECT_NE(std::find(std::begin(kDemoDevices), std::end(kDemoDevices), shown), std::end(kDemoDevices)) << shown;
    }
    EXPECT_TRUE(toolkit::is_enabled(main(kIdStartSearch)));
}

// The primary-address scan from the Options menu fills the same list, in address order, and a
// row reads the device as after a secondary search.
TEST_F(SearchListTest, PrimaryScanFillsTheListAndARowReadsTheDevice) {
    start_on_line(9600);
    EXPECT_EQ(toolkit::menu_item_text(main_window(), kCmdPrimaryScan), "Recherche par adresse primaire");
    search();
    toolkit::click_row(ui_state().search_list, 0);
    wait_idle();
    toolkit::choose_menu(main_window(), kCmdPrimaryScan);
    EXPECT_TRUE(toolkit::timer_running(main_window(), kSearchTimer));
    EXPECT_TRUE(listed().empty()) << "the scan starts on an empty list";
    wait_idle();
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) expected.push_back(std::string(kDemoDevices[i]) + " " + std::to_string(i + 1));
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(state_text(), "Recherche terminée.");
    EXPECT_EQ(mask_text(), "Adresse primaire 250");
    EXPECT_FALSE(toolkit::timer_running(main_window(), kSearchTimer));

    click_device(kDemoDevices[2]);
    EXPECT_EQ(ui_state().selected_primary_address.view(), "3");
    std::vector<std::string> shown = values();
    EXPECT_NE(std::find_if(shown.begin(), shown.end(), [](const std::string& v) { return !v.empty(); }), shown.end());
}

}  // namespace
