// The [mqtt] section: what it takes, and its refusals by line and key, as a table.
#include "publish/mqtt_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "test_support.h"

namespace {

class MqttSettingsTest : public ::testing::Test {
protected:
    // Initialised with the fixture object, of which each test gets its own, so the folder's path
    // is ready before a test body writes its first file.
    std::string dir = make_scratch_dir("mqtt-settings");
    // Writes a file into the scratch folder and returns its full path, ready to hand to
    // read_mqtt_settings or to set against a path in the settings.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller reads it. Opening also truncates, so a name can be used again.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(MqttSettingsTest, TakesEveryKeyWithPathsFromTheFilesFolder) {
    // One byte that is no certificate: reading the settings is expected to take the path without
    // parsing what the file holds.
    write("ca.pem", "x");
    // Only the first line is the password, without its line end; the second line is there to show
    // that it is left out.
    write("secret", "s3cret\nignored\n");
    // [store] comes first, so keys of other sections must be passed over. The prefix line has a
    // trailing remark, which must go together with the blanks in front of it.
    const std::string file = write("reader.ini",
                                   "[store]\nsqlite = readings.db\n"
                                   "[mqtt]\n"
                                   "host = broker.lan\n"
                                   "prefix = site/tarvo      ; the default is tarvostudio\n"
                                   "discovery = no\n"
                                   "client_id = reader-1\n"
                                   "ca_file = ca.pem\n"
                                   "user = meters\n"
                                   "password_file = secret\n"
                                   "qos = 1\n"
                                   "queue = 50\n"
                                   "reconnect_max = 10\n");
    MqttSettings s;
    bool present = false;
    std::string error;
    ASSERT_TRUE(read_mqtt_settings(file, s, present, error)) << error;
    EXPECT_TRUE(present);
    EXPECT_EQ(s.host, "broker.lan");
    EXPECT_EQ(s.port, 8883);  // TLS without a port
    EXPECT_EQ(s.prefix, "site/tarvo");
    // "no" is stored as an empty prefix, so an empty string is how the settings say that discovery
    // is off.
    EXPECT_EQ(s.discovery, "");
    EXPECT_EQ(s.client_id, "reader-1");
    // The file has no tls key: naming a ca_file is enough to turn TLS on, and that in turn moves
    // the default port.
    EXPECT_TRUE(s.tls);
    // A relative path is taken from the folder of the ini file, not from the working directory of
    // the process.
    EXPECT_EQ(s.ca_file, dir + "/ca.pem");
    EXPECT_EQ(s.user, "meters");
    EXPECT_EQ(s.password, "s3cret");
    EXPECT_EQ(s.qos, 1);
    EXPECT_EQ(s.queue, 50);
    EXPECT_EQ(s.reconnect_max_s, 10);
}

TEST_F(MqttSettingsTest, DefaultsAndAFileWithoutTheSection) {
    MqttSettings s;
    // Starts as true, so the check below passes only if the reader itself sets it to false.
    bool present = true;
    std::string error;
    // A file without the section is no error: the call succeeds and only present tells the caller
    // that there is nothing to use.
    ASSERT_TRUE(read_mqtt_settings(write("none.ini", "[store]\nsqlite = x.db\n"), s, present, error));
    EXPECT_FALSE(present);
    // Section and key are written in another case and without blanks around the equals sign; both
    // must be accepted.
    ASSERT_TRUE(read_mqtt_settings(write("plain.ini", "[MQTT]\nHost=127.0.0.1\n"), s, present, error)) << error;
    EXPECT_TRUE(present);
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.prefix, "tarvostudio");
    EXPECT_EQ(s.discovery, "homeassistant");
    EXPECT_EQ(s.qos, 2);
    EXPECT_FALSE(s.tls);
}

struct Refusal {
    const char* section;  // the lines after "[mqtt]", which is line 1
    const char* error;
};

TEST_F(MqttSettingsTest, RefusesWithTheLineAndTheKey) {
    // The rows that name this variable expect a later refusal; were it unset, they would stop at
    // "not set" instead.
    setenv("TARVO_TEST_MQTT_PASSWORD", "from-env", 1);
    // Clears a value that the calling shell might have passed on.
    unsetenv("TARVO_TEST_NO_SUCH_VARIABLE");
    // Some refusals concern keys that are absent, so the message names the absent or incomplete
    // key and borrows a line: a password without a user is reported as user, on the line of
    // password_env. /dev/null as cert_file exists, which leaves the missing key_file as the thing
    // to refuse.
    const Refusal cases[] = {
        {"host = h\nhots = x\n", "line 3: hots: not a key of [mqtt] (host, port, prefix, discovery, client_id, tls, "
                                 "ca_file, cert_file, key_file, user, password_file, password_env, qos, queue, "
                                 "reconnect_max, keepalive)"},
        {"host = h\nport = 0\n", "line 3: port: takes a whole number from 1 to 65535, not \"0\""},
        {"host = h\nport = 18x\n", "line 3: port: takes a whole number from 1 to 65535, not \"18x\""},
        {"host = h\nprefix = a/+/b\n", "line 3: prefix: takes a topic without +, # or empty levels, not \"a/+/b\""},
        {"host = h\nprefix = a//b\n", "line 3: prefix: takes a topic without +, # or empty levels, not \"a//b\""},
        {"host = h\ndiscovery = #\n",
         "line 3: discovery: takes the discovery prefix (a topic without +, # or empty levels) or \"no\", not \"#\""},
        {"host = h\nuser = u\npassword = hunter2\n",
         "line 4: password: a password is not kept in this file: put it in a file that password_file names, or in "
         "the environment variable that password_env names"},
        {"host = h\nuser = u\npassword_env = TARVO_TEST_NO_SUCH_VARIABLE\n",
         "line 4: password_env: names an environment variable that is not set: \"TARVO_TEST_NO_SUCH_VARIABLE\""},
        {"host = h\npassword_env = TARVO_TEST_MQTT_PASSWORD\n", "line 3: user: a password is given without a user"},
        {"host = h\nuser = u\npassword_env = TARVO_TEST_MQTT_PASSWORD\npassword_file = /nonexistent/pw\n",
         "line 5: password_file: cannot read \"/nonexistent/pw\": No such file or directory"},
        {"host = h\ncert_file = /dev/null\n", "line 3: cert_file: a client certificate needs both cert_file and key_file"},
        {"host = h\ntls = maybe\n", "line 3: tls: takes yes or no, not \"maybe\""},
        {"host = h\nqos = 3\n", "line 3: qos: takes a whole number from 0 to 2, not \"3\""},
        {"host = h\nqueue = 0\n", "line 3: queue: takes a whole number from 1 to 1000000, not \"0\""},
        {"host = h\nHOST = g\n", "line 3: HOST: given twice (also on line 2)"},
        {"host = h\njust words\n", "line 3: not a KEY = VALUE line: \"just words\""},
        {"port = 1883\n", "line 2: host: missing; [mqtt] names the broker's host"},
    };
    for (const Refusal& c : cases) {
        const std::string file = write("bad.ini", std::string("[mqtt]\n") + c.section);
        // Fresh for each row, so nothing taken from one refused file can reach the next.
        MqttSettings s;
        bool present = false;
        std::string error;
        EXPECT_FALSE(read_mqtt_settings(file, s, present, error)) << c.section;
        // The whole message is compared, path included, so a change of wording in the reader needs
        // the same change in the table.
        EXPECT_EQ(error, file + ": " + c.error) << c.section;
        // Checked for every row: neither a password typed into the file nor one from the
        // environment may show up in a message.
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
        EXPECT_EQ(error.find("from-env"), std::string::npos);
    }
}

TEST_F(MqttSettingsTest, APasswordFromTheEnvironment) {
    // Set again here, because this test may run alone or before the one above.
    setenv("TARVO_TEST_MQTT_PASSWORD", "from-env", 1);
    MqttSettings s;
    bool present = false;
    std::string error;
    const std::string file = write("env.ini", "[mqtt]\nhost = h\nuser = u\npassword_env = TARVO_TEST_MQTT_PASSWORD\n");
    ASSERT_TRUE(read_mqtt_settings(file, s, present, error)) << error;
    EXPECT_EQ(s.password, "from-env");
}

}  // namespace
