// The info dialog and its legal text.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <fstream>
#include <iterator>

#include "platform/text.h"
#include "ui/info_dialog.h"
#include "ui/resource_ids.h"
#include "ui/templates.h"
#include "views_fixture.h"

namespace {

// The name is relative, so the file lands in the current directory. Binary mode keeps line ends
// and single bytes as given, each call replaces the earlier content, and the stream closes on
// return, so a reader sees the whole text.
void write_file(const std::string& bytes) {
    std::ofstream out(kLegalFileName, std::ios::binary);
    out << bytes;
}

class InfoDialogTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        start_without_bus();
    }
};

TEST_F(InfoDialogTest, TheLegalTextFromTheFileInTheCurrentDirectory) {
    // Nothing has been written yet, so the message stands in for the text. An empty file, the
    // first case below, gives an empty text instead.
    EXPECT_EQ(load_legal_text(), "Informations légales.txt - File not found!");
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    // A lone \xE9 is not valid UTF-8, so those bytes are read as Windows-1252, where \x80 is the
    // euro sign. Bare line feeds become \r\n, while existing \r\n pairs are not doubled. The zero
    // byte needs the explicit length, because a string built from the literal alone would already
    // end there.
    const Case cases[] = {
        {"empty", "", ""},
        {"UTF-8", "Société «Tarvo»\r\nContact : é\r\n", "Société «Tarvo»\r\nContact : é\r\n"},
        {"Windows-1252", "Soci\xE9t\xE9 \xABTarvo\xBB\r\n\x80 5", "Société «Tarvo»\r\n€ 5"},
        {"line feeds alone", "Ligne 1\nLigne 2\n\nFin", "Ligne 1\r\nLigne 2\r\n\r\nFin"},
        {"zero byte", std::string("avant\0apr\xE8s", 10), "avant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.bytes);
        EXPECT_EQ(load_legal_text(), c.shown);  // read again at every opening
    }
}

TEST_F(InfoDialogTest, TextsPictureAndKeys) {
    write_file("Tarvostudio\nSans garantie.\nContact : à compléter\n");
    // Created directly and not through the menu, the dialog is not modal and the test can go on
    // while it is open. The file has to be written first, as the dialog takes its text from it.
    toolkit::Window dialog = toolkit::create_window(*find_template(kInfoDialogTemplate), main_window(),
                                                    info_dialog_proc, toolkit::Frame::dialog_keys);
    toolkit::show_window(dialog, true);
    EXPECT_EQ(toolkit::caption(dialog), "Info...");
    EXPECT_EQ(toolkit::get_text({dialog, kIdVersionText}), "Version du logiciel 1.0");
    // Shown as three lines.
    EXPECT_EQ(toolkit::get_text({dialog, kIdLegalText}), "Tarvostudio\nSans garantie.\nContact : à compléter\n");
    ASSERT_FALSE(info_picture_path().empty());
    QLabel* picture = nullptr;
    // The picture is checked on the Qt widgets themselves, whose object names are the resource
    // numbers. findChild gives null when there is no such label, hence the fatal check before the
    // pixmap is used.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "600") picture = top->findChild<QLabel*>(QStringLiteral("1031"));
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(221, 93));
    screenshot(dialog, "info_dialog");

    // Escape leaves the dialog open. Enter only hides it, so it still has to be destroyed below.
    toolkit::press_key_escape(dialog);
    EXPECT_TRUE(toolkit::window_shown(dialog));
    toolkit::press_key_enter(dialog);
    EXPECT_FALSE(toolkit::window_shown(dialog));
    toolkit::destroy_window(dialog);
}

TEST_F(InfoDialogTest, TheShippedLegalFile) {
    std::ifstream shipped(std::string(TARVO_SOURCE_DIR) + "/data/" + kLegalFileName, std::ios::binary);
    ASSERT_TRUE(shipped);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(is_valid_utf8(bytes));
    // The dialog reads from the current directory, not from the source tree, so the shipped bytes
    // are copied there.
    write_file(bytes);
    toolkit::Window dialog = toolkit::create_window(*find_template(kInfoDialogTemplate), main_window(),
                                                    info_dialog_proc, toolkit::Frame::dialog_keys);
    toolkit::show_window(dialog, true);
    std::string shown = toolkit::get_text({dialog, kIdLegalText});
    EXPECT_NE(shown.find("sans aucune garantie"), std::string::npos) << shown;
    screenshot(dialog, "info_dialog_shipped_text");
    toolkit::destroy_window(dialog);
}

// Through the menu the dialog runs modally and reads the file at each opening.
TEST_F(InfoDialogTest, TheMenuOpensItModallyUntilOk) {
    std::vector<std::string> seen;
    // Has to be called before the menu: choose_menu returns only after the dialog closes, so the
    // timer must already be set to fire inside the modal loop.
    auto close_when_shown = [&] {
        QTimer::singleShot(50, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // A fatal assertion in here leaves only this lambda, not the test.
            ASSERT_NE(modal, nullptr);
            auto* legal = modal->findChild<QWidget*>(QStringLiteral("1600"));
            ASSERT_NE(legal, nullptr);
            seen.push_back(legal->property("plainText").toString().toStdString());
            auto* ok = modal->findChild<QWidget*>(QStringLiteral("1"));
            ASSERT_NE(ok, nullptr);
            QMetaObject::invokeMethod(ok, "click");
        });
    };
    close_when_shown();
    toolkit::choose_menu(main_window(), kCmdInfo);
    write_file("changed");
    close_when_shown();
    toolkit::choose_menu(main_window(), kCmdInfo);
    EXPECT_EQ(seen, (std::vector<std::string>{"Informations légales.txt - File not found!", "changed"}));
}

}  // namespace
