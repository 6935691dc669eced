// Real time, real programs: tarvo-cli's connection test against a running tarvo-sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kSim = TARVO_BINARY_DIR "/src/tarvo-sim";
const std::string kCli = TARVO_BINARY_DIR "/src/tarvo-cli";

// Starts a program in `dir` with its standard output on a pipe.
pid_t spawn(const std::string& dir, const std::vector<std::string>& args, int* out_fd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    *out_fd = pipe_fds[0];
    return pid;
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

struct ProgramRun {
    int status = -1;
    std::string out;
};

ProgramRun run_program(const std::string& dir, const std::vector<std::string>& args) {
    ProgramRun result;
    int fd = -1;
    pid_t pid = spawn(dir, args, &fd);
    if (pid < 0) return result;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(SimHallo, CliSaysOkAtTheDemoRateAndNoAnswerAtAnother) {
    ASSERT_EQ(access(kSim.c_str(), X_OK), 0) << "build tarvo-sim first: " << kSim;
    ASSERT_EQ(access(kCli.c_str(), X_OK), 0) << "build tarvo-cli first: " << kCli;
    char templ[] = "/tmp/tarvo-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string dir = templ;
    std::string link = dir + "/tarvo-bus";

    int sim_out = -1;
    pid_t sim = spawn(dir, {kSim, "--demo", "--link", link, "--baud", "2400"}, &sim_out);
    ASSERT_GT(sim, 0);
    // The first line is the device, written once the link is in place.
    std::string device = read_line(sim_out);
    EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;

    ProgramRun ok = run_program(dir, {kCli, "hallo", "--device", link, "--baud", "2400"});
    EXPECT_EQ(ok.out, "OK\n");
    EXPECT_EQ(ok.status, 0);
    ProgramRun silent = run_program(dir, {kCli, "hallo", "--device", link, "--baud", "9600"});
    EXPECT_EQ(silent.out, "No Answer\n");
    EXPECT_EQ(silent.status, 1);

    kill(sim, SIGTERM);
    int status = 0;
    waitpid(sim, &status, 0);
    close(sim_out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "tarvo-sim removes its link when it ends";
    rmdir(dir.c_str());
}

}  // namespace
