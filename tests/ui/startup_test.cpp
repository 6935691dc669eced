// The main window and its panels as start-up leaves them.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include "ui/main_window.h"
#include "ui/resource_ids.h"
#include "ui/templates.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace {

using toolkit::Control;

struct Expected {
    int id;
    const char* text;
    bool enabled;
    bool shown;
};

// Every control of the main window (the group without id is the first control -1).
constexpr Expected kMainControls[] = {
    {-1, "COM - Interface", true, true},
    {kIdComPorts, "COM - Ports", true, true},
    {kIdBaudLabel, "Vitesse de transmission:", true, true},
    {kIdBaudList, "2400", true, true},
    {kIdPortStatus, "COM 1: 2400 8 EVEN 1", true, true},
    {kIdBusGroup, "Communication M-Bus", true, true},
    {kIdConnectionTest, "Essai de connexion", true, true},
    {kIdConnectionResult, "", true, true},
    {kIdProgressBar, "", true, false},
    {kIdSearchGroup, "Recherche sur le M-bus", true, true},
    {kIdSearchLabel, "Recherche automatique des adresses des dispositifs M-Bus", true, true},
    {kIdStartSearch, "Démarrer la recherche", true, true},
    {kIdAbortSearch, "Abandonner la recherche", true, true},
    {kIdSearchState, "", true, true},
    {kIdStateLabel, "État", true, true},
    {kIdSearchMask, "", true, true},
    {kIdMaskLabel, "Masque de recherche", true, true},
    {kIdSearchList, "", true, true},
    {kIdSearchHint, "Sélectionner le compteur en cliquant sur l'adresse secondaire", true, true},
    {kIdParameterGroup, "Module - Paramètres", true, true},
    {kIdDeviceLabel, "Dispositif M-Bus:", true, true},
    {kIdDeviceText, "", true, true},
    {kIdKindLabel, "Type:", true, true},
    {kIdDeviceKind, "", true, true},
    {kIdParameterList, "", true, true},
    {kIdParameterHint, "Cliquer sur les paramètres à modifier", true, true},
    {kIdReadParameters, "Accéder aux paramètres", true, true},
};

struct ExpectedPanel {
    toolkit::Window UiState::*panel;
    int label_id;
    const char* label;
    int send_id;
};
constexpr ExpectedPanel kPanels[] = {
    {&UiState::baud_panel, kIdBaudPanelLabel, "Nouvelle vitesse de transmission:", kIdBaudPanelSend},
    {&UiState::address_panel, kIdAddressPanelLabel, "Nouvelle adresse primaire:", kIdAddressPanelSend},
    {&UiState::offset_panel, kIdOffsetPanelLabel, "Nouveau décalage de température:", kIdOffsetPanelSend},
    {&UiState::sensor_panel, kIdSensorPanelLabel, "Nouveau type de capteur:", kIdSensorPanelSend},
};

std::vector<std::string> combo_items(Control c) {
    std::vector<std::string> items;
    for (int i = 0; i < toolkit::combo_count(c); ++i) items.push_back(toolkit::combo_item_text(c, i));
    return items;
}

class StartupTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(sim_.start(dir_, 2400));
        write_settings({sim_.settings_line(1)}, "[COM]\nport=1\nbaudrate=2400\n");
        start();
    }
    SimPort sim_;
};

TEST_F(StartupTest, EveryControlOfTheMainWindow) {
    EXPECT_EQ(toolkit::caption(main_window()), "Tarvostudio v1.0");
    EXPECT_TRUE(toolkit::window_shown(main_window()));
    for (const Expected& e : kMainControls) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(toolkit::get_text(main(e.id)), e.text);
        EXPECT_EQ(toolkit::is_enabled(main(e.id)), e.enabled);
        EXPECT_EQ(toolkit::is_shown(main(e.id)), e.shown);
    }
    EXPECT_EQ(combo_items(main(kIdBaudList)),
              (std::vector<std::string>{"300", "600", "1200", "2400", "4800", "9600"}));
    EXPECT_EQ(toolkit::combo_current(main(kIdBaudList)), 3);
    EXPECT_TRUE(toolkit::progress_is_marquee(main(kIdProgressBar)));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_NE(ui_state().open_port, nullptr);
    screenshot(main_window(), "main_window");
}

TEST_F(StartupTest, ListColumnsAndTheirFonts) {
    struct Column {
        int list;
        int index;
        const char* heading;
        int width;
    };
    const Column columns[] = {
        {kIdSearchList, 0, "Secondaire", 190},
        {kIdSearchList, 1, "Primaire", 50},
        {kIdParameterList, 0, "Paramètre", 150},
        {kIdParameterList, 1, "Valeur", 200},
    };
    // The widths are for a 6-pixel average character; they grow with the font here.
    int average = toolkit::average_char_width(main_window());
    ASSERT_GE(average, 6);
    for (const Column& c : columns) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(toolkit::list_column_count(main(c.list)), 2);
        EXPECT_EQ(toolkit::list_column_heading(main(c.list), c.index), c.heading);
        EXPECT_EQ(toolkit::list_column_width(main(c.list), c.index), (c.width * average + 3) / 6);
    }

    // Names bold, values plain; the three measured rows of the maker's converters plain.
    UiState& ui = ui_state();
    ASSERT_TRUE(ui.bold_font);
    ASSERT_TRUE(ui.normal_font);
    auto font_of = [&](int list, int column, intptr_t data) {
        toolkit::Message m{toolkit::MessageKind::draw_item, list};
        m.column = column;
        m.item_data = data;
        return static_cast<uint32_t>(main_window_proc(main_window(), m));
    };
    EXPECT_EQ(font_of(kIdSearchList, 0, 0), ui.bold_font.handle);
    EXPECT_EQ(font_of(kIdSearchList, 1, 0), ui.normal_font.handle);
    struct DrawCase {
        const char* device;
        intptr_t row;
        uint32_t name_font;
        uint32_t value_font;
    };
    const DrawCase cases[] = {
        {"12345678-PLM-30-2", 1, ui.bold_font.handle, ui.normal_font.handle},
        {"12345678-PLM-30-2", 2, 0, 0},
        {"12345678-PLM-10-2", 4, 0, 0},
        {"12345678-PLM-10-2", 5, ui.bold_font.handle, ui.normal_font.handle},
        {"12345678-ABC-30-2", 3, ui.bold_font.handle, ui.normal_font.handle},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " row " + std::to_string(c.row));
        ui.selected_secondary_address.set(c.device);
        EXPECT_EQ(font_of(kIdParameterList, 0, c.row), c.name_font);
        EXPECT_EQ(font_of(kIdParameterList, 1, c.row), c.value_font);
    }
}

// A picture of both lists with rows, to look at the bold names and plain values.
TEST_F(StartupTest, ListsWithRows) {
    ui_state().selected_secondary_address.set("21040117-PLM-30-0");
    const char* hits[][2] = {{"21040117-PLM-30-0", "1"}, {"21040118-PLM-10-0", "2"}, {"12345678-ABC-7-4", "250"}};
    for (int i = 0; i < 3; ++i) {
        toolkit::list_new_row(main(kIdSearchList), i, "", i);
        toolkit::list_set_cell(main(kIdSearchList), i, 0, hits[i][0]);
        toolkit::list_set_cell(main(kIdSearchList), i, 1, hits[i][1]);
    }
    const char* rows[][2] = {{"Vitesse de transmission", "2400"}, {"Adresse primaire", "1"},
                             {"Résistance", "1095.0 Ohm"}, {"Décalage de la résistance", "1.5 Ohm"},
                             {"Température", "21.2 °C"}, {"Type de capteur", "PT1000 (-30...+130°C)"},
                             {"Décalage de température", "-1.2 °C"}};
    for (int i = 0; i < 7; ++i) {
        toolkit::list_new_row(main(kIdParameterList), i, "", i);
        toolkit::list_set_cell(main(kIdParameterList), i, 0, rows[i][0]);
        toolkit::list_set_cell(main(kIdParameterList), i, 1, rows[i][1]);
    }
    EXPECT_EQ(toolkit::list_cell(main(kIdParameterList), 5, 1), "PT1000 (-30...+130°C)");
    EXPECT_EQ(toolkit::list_item_data(main(kIdParameterList), 6), 6);
    screenshot(main_window(), "main_window_lists");
}

TEST_F(StartupTest, MenusInFrench) {
    const char* tops[] = {"Fichier", "Options", "Info..."};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(toolkit::menu_top_text(main_window(), i), tops[i]);
    struct Item {
        int id;
        const char* text;
    };
    const Item items[] = {
        {kCmdQuit, "Quitter"},
        {kCmdRawData, "Données brutes M-Bus"},
        {kCmdAnalysis, "Analyse des données M-Bus"},
        {kCmdExtendedRates, "Vitesses de transmission étendues"},
        {kCmdInfo, "&Info..."},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(toolkit::menu_item_text(main_window(), item.id), item.text);
        EXPECT_FALSE(toolkit::menu_item_checked(main_window(), item.id));
    }
}

TEST_F(StartupTest, FourPanelsHiddenWithTheirTextsAndChoices) {
    UiState& ui = ui_state();
    for (const ExpectedPanel& p : kPanels) {
        toolkit::Window panel = ui.*p.panel;
        SCOPED_TRACE(p.label);
        ASSERT_TRUE(toolkit::window_exists(panel));
        EXPECT_FALSE(toolkit::window_shown(panel));
        EXPECT_EQ(toolkit::get_text({panel, p.label_id}), p.label);
        EXPECT_EQ(toolkit::get_text({panel, p.send_id}), "Envoyer paramètres");
        EXPECT_TRUE(toolkit::is_enabled({panel, p.send_id}));
    }
    EXPECT_EQ(combo_items({ui.baud_panel, kIdPanelChoice}),
              (std::vector<std::string>{"300", "600", "1200", "2400", "4800", "9600"}));
    EXPECT_EQ(combo_items({ui.sensor_panel, kIdPanelChoice}),
              (std::vector<std::string>{
                  "Valeur de résistance", "PT100 (-30...+130°C)", "PT500 (-30...+130°C)",
                  "PT1000 (-30...+130°C)", "NI100 (-30...+130°C)", "NI1000 (-30...+130°C)",
                  "NTC1k8 (-30...+130°C)", "NTC10k (-30...+130°C)", "NTC20k (-30...+130°C)",
                  "KTY10 (-30...+130°C)", "PT100 (0...+400°C)", "PT1000 (0...+400°C)"}));
    // Each panel in its place, one at a time.
    for (const ExpectedPanel& p : kPanels) {
        toolkit::show_window(ui.*p.panel, true);
        screenshot(main_window(), (std::string("panel_") + std::to_string(p.send_id)).c_str());
        toolkit::show_window(ui.*p.panel, false);
    }
}

TEST_F(StartupTest, ExtendedRatesMenuAddsAndRemovesTheTwoRates) {
    Control list = main(kIdBaudList);
    toolkit::choose_menu(main_window(), kCmdExtendedRates);
    EXPECT_TRUE(toolkit::menu_item_checked(main_window(), kCmdExtendedRates));
    EXPECT_EQ(ui_state().extended_rates, 1);
    EXPECT_EQ(combo_items(list), (std::vector<std::string>{"300", "600", "1200", "2400", "4800", "9600",
                                                           "19200", "38400"}));
    toolkit::combo_select(list, 7);
    toolkit::choose_menu(main_window(), kCmdExtendedRates);
    EXPECT_FALSE(toolkit::menu_item_checked(main_window(), kCmdExtendedRates));
    EXPECT_EQ(ui_state().extended_rates, 0);
    EXPECT_EQ(toolkit::combo_count(list), 6);
    EXPECT_EQ(toolkit::combo_current(list), -1);
    EXPECT_EQ(ui_state().baud_rate, 2400);  // until the list is next closed
}

// "Quitter" with no command running: the port is closed, the window goes and the loop ends.
TEST_F(StartupTest, QuitEndsTheMessageLoop) {
    ASSERT_NE(ui_state().open_port, nullptr);
    QTimer::singleShot(0, [this] { toolkit::choose_menu(main_window(), kCmdQuit); });
    EXPECT_EQ(toolkit::run_message_loop(), 0);
    EXPECT_FALSE(toolkit::window_exists(main_window()));
    EXPECT_FALSE(toolkit::window_exists(ui_state().baud_panel));
    EXPECT_EQ(ui_state().open_port, nullptr);
}

// Every text that start-up puts in a control fits it with the font the windows use here.
TEST_F(StartupTest, TextsFitTheirControls) {
    for (const ExpectedPanel& p : kPanels) toolkit::show_window(ui_state().*p.panel, true);
    int checked = 0;
    for (QWidget* w : QApplication::allWidgets()) {
        if (!w->isVisibleTo(w->window()) || w->objectName().isEmpty()) continue;
        QFontMetrics fm(w->font());
        QString text;
        int room = w->width();
        bool fits = true;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            QRect need = fm.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text);
            fits = need.width() <= room && need.height() <= w->height();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text = group->title();
            fits = fm.horizontalAdvance(text) + 2 * fm.averageCharWidth() <= room;
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            int extra = qobject_cast<QPushButton*>(w) ? 8 : w->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
            fits = fm.horizontalAdvance(text) + extra <= room;
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            text = edit->text();
            fits = fm.horizontalAdvance(text) + 8 <= room;
        } else {
            continue;
        }
        if (text.isEmpty()) continue;
        ++checked;
        EXPECT_TRUE(fits) << "\"" << text.toStdString() << "\" in control " << w->objectName().toStdString()
                          << " (" << room << "x" << w->height() << " px)";
    }
    EXPECT_GT(checked, 20);  // the check saw the windows
}

}  // namespace
