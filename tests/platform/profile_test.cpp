// The settings-file format: integers as the Windows reader takes them, names without case,
// and writes that change one line and keep every other byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/profile.h"
#include "test_support.h"

namespace {

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = make_scratch_dir("tarvo-profile");
        ASSERT_FALSE(dir_.empty());
        file_ = dir_ + "/Tarvo.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void put(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
    std::string get() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    const char* file() const { return file_.c_str(); }

    std::string dir_;
    std::string file_;
};

TEST(ParseLeadingInt, TakesTheLeadingDecimalNumberAndSaturates) {
    const struct {
        const char* text;
        bool found;
        int value;
    } cases[] = {
        {"9600", true, 9600},
        {"   42", true, 42},
        {"\t 7", true, 7},
        {"-5", true, -5},
        {"12abc", true, 12},
        {"12 34", true, 12},
        {"007", true, 7},
        {"-0", true, 0},
        {"2147483647", true, INT_MAX},
        {"2147483648", true, INT_MAX},
        {"4294967297", true, INT_MAX},  // not 1, as a wrapping reader would give
        {"99999999999999999999999", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"-2147483649", true, INT_MIN},
        {"-99999999999999999999999", true, INT_MIN},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
        {"- 5", false, 0},
        {"+5", false, 0},
        {"--5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int value = 12345;
        EXPECT_EQ(parse_leading_int(c.text, value), c.found);
        EXPECT_EQ(value, c.found ? c.value : 12345);
    }
    int value = 1;
    EXPECT_FALSE(parse_leading_int(nullptr, value));
}

TEST_F(ProfileTest, ReadsIntegersAndTextsWithTheirDefaults) {
    put("[COM]\nport = 3 \nbaudrate=abc\nbig=4294967297\nneg=-12x\n  name =  a b  \n");
    EXPECT_EQ(profile_read_int(file(), "COM", "port", 1), 3);
    EXPECT_EQ(profile_read_int(file(), "COM", "baudrate", 9600), 9600);  // no digits
    EXPECT_EQ(profile_read_int(file(), "COM", "big", 0), INT_MAX);
    EXPECT_EQ(profile_read_int(file(), "COM", "neg", 0), -12);
    EXPECT_EQ(profile_read_int(file(), "COM", "missing", 77), 77);
    EXPECT_EQ(profile_read_int(file(), "OTHER", "port", 5), 5);
    EXPECT_EQ(profile_read_int((dir_ + "/none.ini").c_str(), "COM", "port", 6), 6);
    EXPECT_EQ(profile_read_string(file(), "COM", "name", "x"), "a b");
    EXPECT_EQ(profile_read_string(file(), "COM", "gone", "fallback"), "fallback");
    EXPECT_EQ(profile_read_string(file(), "COM", "gone", nullptr), "");
}

TEST_F(ProfileTest, ASectionsLinesComeWithTheirNumbersAndWithoutComments) {
    put("[store]\nsqlite = x.db\n[MQTT]\r\n; a comment\nhost = h   ; the broker\n\nprefix=a;b # and this\n"
        "not a key\n[bus a]\nhost = other\n");
    std::vector<ProfileEntry> entries;
    bool found = false;
    int error = 0;
    ASSERT_TRUE(profile_read_section(file(), "mqtt", entries, found, error));
    EXPECT_TRUE(found);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].line, 5);
    EXPECT_EQ(entries[0].key, "host");
    EXPECT_EQ(entries[0].value, "h");
    EXPECT_EQ(entries[1].line, 7);
    EXPECT_EQ(entries[1].value, "a;b");  // a ";" without a blank before it is the value's
    EXPECT_EQ(entries[2].line, 8);
    EXPECT_EQ(entries[2].key, "");
    EXPECT_EQ(entries[2].value, "not a key");
    ASSERT_TRUE(profile_read_section(file(), "none", entries, found, error));
    EXPECT_FALSE(found);
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(profile_read_section((dir_ + "/none.ini").c_str(), "mqtt", entries, found, error));
    EXPECT_EQ(error, ENOENT);
}

TEST_F(ProfileTest, NamesAreComparedWithoutCase) {
    put("[ports]\nCom3=/dev/pts/4\n[ com ]\nPORT=2\n");
    EXPECT_EQ(profile_read_string(file(), "PORTS", "COM3", ""), "/dev/pts/4");
    EXPECT_EQ(profile_read_int(file(), "Com", "port", 0), 2);
    ASSERT_TRUE(profile_write_int(file(), "COM", "Port", 7));
    EXPECT_EQ(get(), "[ports]\nCom3=/dev/pts/4\n[ com ]\nPORT=7\n");
}

TEST_F(ProfileTest, KeysOutsideTheSectionOrInCommentsDoNotCount) {
    put("port=9\n[COM]\n;port=8\n# port=7\n[PORTS]\nport=6\n");
    EXPECT_EQ(profile_read_int(file(), "COM", "port", 1), 1);
    ASSERT_TRUE(profile_write_int(file(), "COM", "port", 2));
    EXPECT_EQ(get(), "port=9\n[COM]\n;port=8\n# port=7\nport=2\n[PORTS]\nport=6\n");
}

TEST_F(ProfileTest, AWriteChangesOnlyItsLine) {
    const struct {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"replace keeps the rest",
         "; Tarvostudio\n[COM]\nport=1\n; rate of the bus\nbaudrate=2400\n\n[PORTS]\nCOM1=/dev/pts/3\n",
         "COM", "baudrate", "9600",
         "; Tarvostudio\n[COM]\nport=1\n; rate of the bus\nbaudrate=9600\n\n[PORTS]\nCOM1=/dev/pts/3\n"},
        {"new key goes to the end of its section, before the blank line",
         "[COM]\nport=1\n\n[PORTS]\nCOM1=/dev/pts/3\n", "COM", "baudrate", "2400",
         "[COM]\nport=1\nbaudrate=2400\n\n[PORTS]\nCOM1=/dev/pts/3\n"},
        {"new section at the end of a file without a last line feed",
         "[PORTS]\nCOM1=/dev/pts/3", "COM", "port", "4",
         "[PORTS]\nCOM1=/dev/pts/3\n[COM]\nport=4\n"},
        {"new key in the last section, which has no last line feed",
         "[COM]\nport=1", "COM", "baudrate", "300", "[COM]\nport=1\nbaudrate=300\n"},
        {"a file with CRLF lines keeps them",
         "[COM]\r\nport=1\r\n[X]\r\na=b\r\n", "COM", "port", "2",
         "[COM]\r\nport=2\r\n[X]\r\na=b\r\n"},
        {"an added line follows CRLF too",
         "[COM]\r\nport=1\r\n", "PORTS", "COM2", "/dev/x",
         "[COM]\r\nport=1\r\n[PORTS]\r\nCOM2=/dev/x\r\n"},
        {"the key keeps its spelling and indent",
         "[COM]\n  Port = 1  \n", "COM", "PORT", "5", "[COM]\n  Port=5\n"},
        {"the first of two equal sections is the one",
         "[COM]\nport=1\n[COM]\nport=2\n", "COM", "port", "3", "[COM]\nport=3\n[COM]\nport=2\n"},
        {"an empty value", "[COM]\nport=1\n", "COM", "port", "", "[COM]\nport=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.before);
        ASSERT_TRUE(profile_write_string(file(), c.section, c.key, c.value));
        EXPECT_EQ(get(), c.after);
        EXPECT_EQ(profile_read_string(file(), c.section, c.key, "none"), c.value);
    }
}

TEST_F(ProfileTest, WritingCreatesTheFileAndRoundTripsIntegers) {
    ASSERT_TRUE(profile_write_int(file(), "COM", "port", 12));
    ASSERT_TRUE(profile_write_int(file(), "COM", "baudrate", -2400));
    ASSERT_TRUE(profile_write_int(file(), "COM", "big", INT_MIN));
    EXPECT_EQ(get(), "[COM]\nport=12\nbaudrate=-2400\nbig=-2147483648\n");
    EXPECT_EQ(profile_read_int(file(), "COM", "port", 0), 12);
    EXPECT_EQ(profile_read_int(file(), "COM", "baudrate", 0), -2400);
    EXPECT_EQ(profile_read_int(file(), "COM", "big", 0), INT_MIN);
}

TEST_F(ProfileTest, AReplaceLeavesNoTemporaryFileAndKeepsThePermissions) {
    put("[COM]\nport=1\n");
#ifndef _WIN32  // Windows files have no mode bits; the folder's rights apply
    ASSERT_EQ(::chmod(file(), 0640), 0);
#endif
    ASSERT_TRUE(profile_write_int(file(), "COM", "port", 2));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(file(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "Tarvo.ini");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, AWriteThatCannotBeDoneReturnsFalseAndChangesNothing) {
    put("[COM]\nport=1\n");
    // No directory there, or a file where a directory should be: fails for root as well.
    EXPECT_FALSE(profile_write_int((dir_ + "/missing/Tarvo.ini").c_str(), "COM", "port", 2));
    EXPECT_FALSE(profile_write_int((file_ + "/Tarvo.ini").c_str(), "COM", "port", 2));
    // A line break in a value or name would write lines of its own into the file.
    EXPECT_FALSE(profile_write_string(file(), "COM", "port", "2\n[EVIL]\nx=1"));
    EXPECT_FALSE(profile_write_string(file(), "COM", "port\nx", "2"));
    EXPECT_FALSE(profile_write_string(file(), "COM]\n[x", "port", "2"));
    EXPECT_EQ(get(), "[COM]\nport=1\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// rename() ignores the mode of the file it replaces: the writer refuses on its own, for root too.
TEST_F(ProfileTest, AReadOnlyFileIsRefusedAndKept) {
    put("[COM]\nport=1\n");
    ASSERT_EQ(::chmod(file(), 0444), 0);
    EXPECT_FALSE(profile_write_int(file(), "COM", "port", 2));
    EXPECT_EQ(get(), "[COM]\nport=1\n");
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"Tarvo.ini"});
    // Windows removes no read-only file, not even in the clean-up.
    std::filesystem::permissions(file_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

// The link stays a link; its target gets the new text, through a temporary file beside the
// target (the one left there by a killed writer is taken over).
TEST_F(ProfileTest, ASymbolicLinkIsWrittenThroughToItsTarget) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links to settings files: POSIX only";
#endif
    std::filesystem::create_directories(dir_ + "/real");
    std::ofstream(dir_ + "/real/settings.ini") << "[COM]\r\nport=1\r\n";
    std::ofstream(dir_ + "/real/settings.ini.tmp") << "half a fi";
    std::filesystem::create_symlink("link2", file_);
    std::filesystem::create_symlink("real/settings.ini", dir_ + "/link2");
    ASSERT_TRUE(profile_write_int(file(), "COM", "port", 2));
    EXPECT_TRUE(std::filesystem::is_symlink(file_));
    EXPECT_EQ(get(), "[COM]\r\nport=2\r\n");
    EXPECT_EQ(entries_of(dir_), (std::vector<std::string>{"Tarvo.ini", "link2", "real"}));
    EXPECT_EQ(entries_of(dir_ + "/real"), std::vector<std::string>{"settings.ini"});
}

TEST_F(ProfileTest, ALinkToAFileNotYetThereCreatesItAndALoopFails) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links to settings files: POSIX only";
#endif
    std::filesystem::create_symlink("made.ini", file_);
    ASSERT_TRUE(profile_write_int(file(), "COM", "port", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(file_));
    EXPECT_EQ(get(), "[COM]\nport=3\n");
    std::filesystem::create_symlink("loop.ini", dir_ + "/loop.ini");
    EXPECT_FALSE(profile_write_int((dir_ + "/loop.ini").c_str(), "COM", "port", 3));
}

// Writers killed at any moment: the file is always one whole version, and at most one
// temporary file is ever left.
TEST_F(ProfileTest, KilledWritersLeaveAWholeFileAndAtMostOneTemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the writers run in forked children: POSIX only";
#else
    const std::string head = "; kept comment\r\n[COM]\r\nport=";
    const std::string tail = "\r\n\r\n[PORTS]\r\nCOM1=/dev/ttyS0\r\n";
    put(head + "1" + tail);
    std::srand(12345);
    int broken = 0, most_temporary = 0;
    for (int kill = 0; kill < 300; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int value = 1;; value = 3 - value) profile_write_int(file(), "COM", "port", value);
        }
        ::usleep(static_cast<useconds_t>(std::rand() % 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string text = get();
        broken += text != head + "1" + tail && text != head + "2" + tail;
        most_temporary = std::max(most_temporary, static_cast<int>(entries_of(dir_).size()) - 1);
    }
    EXPECT_EQ(broken, 0);
    EXPECT_LE(most_temporary, 1);
#endif
}

}  // namespace
