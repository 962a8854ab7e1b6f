// SPDX-License-Identifier: MIT
// Batch mode under pressure: a low limit on open files, signals to the
// parent, per-file time and memory limits, names with control bytes, and
// options given twice.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

std::multiset<std::string> line_set(const std::string& text) {
    const auto lines = fixture::lines_of(text);
    return {lines.begin(), lines.end()};
}

std::string read_text(const std::string& path) {
    const auto bytes = fixture::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// How the tool is started: the limit on open files, SIGCHLD ignored as some
// parents leave it (an ignored disposition survives exec), and standard
// error a pipe whose reader has gone.
struct launch {
    rlim_t open_files = 0;  // 0: as inherited
    bool ignore_sigchld = false;
    bool stderr_unread = false;
    std::string stdin_path;  // empty: /dev/null
};

// Starts the tool in a child of its own with stdout on /dev/null and stderr
// into err_path; none of the test's descriptors beyond 0-2 reach it, the
// signals are at their defaults, and a worker killed by SIGQUIT leaves no
// core file.
pid_t start_tool(const std::vector<std::string>& args, const std::string& err_path, const launch& how = {}) {
    std::vector<char*> argv{const_cast<char*>(PIXTUNE_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDWR);
    if (err < 0 || null < 0) _exit(126);
    const int in = how.stdin_path.empty() ? null : open(how.stdin_path.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    dup2(in, 0);
    dup2(null, 1);
    dup2(err, 2);
    if (how.stderr_unread) {
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[1], 2) < 0) _exit(126);
        close(fds[0]);
    }
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) signal(sig, SIG_DFL);
    signal(SIGCHLD, how.ignore_sigchld ? SIG_IGN : SIG_DFL);
    const struct rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (how.open_files) {
        const struct rlimit limit{how.open_files, how.open_files};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execv(PIXTUNE_CLI, argv.data());
    _exit(127);
}

struct outcome {
    int status = -1;  // as waitpid gives it
    std::string err;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Waits for the tool, at most `seconds` (a hung tool is killed and fails the
// test rather than the run): a guard against a hang, far beyond what any run
// here takes under load.
int wait_tool(pid_t pid, int seconds = 120) {
    int status = -1;
    for (int waited_ms = 0;; waited_ms += 5) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0) return -1;
        if (waited_ms >= seconds * 1000) {
            ADD_FAILURE() << "the tool did not finish within " << seconds << " s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(5000);
    }
}

outcome run_tool(const fixture::temp_dir& dir, const std::vector<std::string>& args, const launch& how = {}) {
    const std::string err_path = dir.path("stderr.txt");
    outcome r;
    r.status = wait_tool(start_tool(args, err_path, how));
    r.err = read_text(err_path);
    return r;
}

// The live (not zombie) processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat_file, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(line.substr(close_paren + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') found.push_back(pid);
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

bool is_running(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return false;
    const size_t close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z';
}

// Polls `ready` every few milliseconds, for at most two minutes: what it
// waits for is a step that will come, and the bound only guards against a
// hang.
template <typename F>
bool eventually(F ready) {
    for (int k = 0; k < 24000; ++k) {
        if (ready()) return true;
        usleep(5000);
    }
    return ready();
}

// A FIFO where a result goes, with a reader that never reads and a buffer of
// one page: the worker writing that result opens it (a reader is there) and
// then blocks for good, half-way through its write. That is a file that never
// finishes, without depending on the machine's speed.
class stuck_output {
public:
    explicit stuck_output(const std::string& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) fcntl(fd_, F_SETPIPE_SZ, 4096);
    }
    ~stuck_output() {
        if (fd_ >= 0) close(fd_);
    }
    stuck_output(const stuck_output&) = delete;
    stuck_output& operator=(const stuck_output&) = delete;
    bool ok() const { return fd_ >= 0; }
    // True once a worker has begun writing into it.
    bool written_to() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

private:
    std::string path_;
    int fd_ = -1;
};

class CliBatchLimits : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir(dir.path("in").c_str(), 0777), 0); }
    // A small image; `big` is one whose BMP (over 64 KiB) fills any pipe.
    std::string input(const std::string& name, bool big = false) {
        const std::string path = dir.path("in/" + name);
        const int width = big ? 160 : 9, height = big ? 120 : 5;
        EXPECT_TRUE(fixture::write_image(path, fixture::make(width, height, [](int x, int y) {
            return fixture::rgba{static_cast<unsigned char>(x * 25), static_cast<unsigned char>(y * 50), 90, 255};
        })));
        return path;
    }
    // Fails the test for, and ends, any of `pids` still running.
    static void expect_gone(const std::vector<pid_t>& pids) {
        for (const pid_t pid : pids) {
            if (!is_running(pid)) continue;
            ADD_FAILURE() << "worker " << pid << " outlived the tool";
            kill(pid, SIGKILL);
        }
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        DIR* d = opendir(out_dir.c_str());
        if (!d) return found;
        while (const dirent* entry = readdir(d)) {
            if (std::string(entry->d_name).rfind(".pixtune-", 0) == 0) found.push_back(entry->d_name);
        }
        closedir(d);
        return found;
    }

    fixture::temp_dir dir;
    const std::string out_dir = dir.path("out");
};

// Each worker used to keep the read ends of every other worker's pipe: under
// a low limit on open files the newest workers could not open their own
// files. The parent, short of descriptors for a new worker's pipe, waits for
// a running one instead of failing the file.
TEST_F(CliBatchLimits, ALowLimitOnOpenFilesFailsNoFile) {
    std::vector<std::string> args{"invert", "--out-dir", out_dir, "-j", "16"};
    const std::string one = input("one.png");
    for (int k = 0; k < 300; ++k) {
        const std::string path = dir.path("in/f" + std::to_string(k) + ".png");
        ASSERT_EQ(link(one.c_str(), path.c_str()), 0);
        args.push_back(path);
    }
    launch how;
    how.open_files = 16;
    const outcome r = run_tool(dir, args, how);
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.err, "pixtune: 300 of 300 files written to " + out_dir + "\n");
    int missing = 0;
    for (int k = 0; k < 300; ++k) missing += fixture::exists(out_dir + "/f" + std::to_string(k) + ".png") ? 0 : 1;
    EXPECT_EQ(missing, 0);
}

// A signal that would end the tool, to the parent alone (SIGTERM, SIGINT, a
// hang-up, a timer): it passes the signal to its workers, starts no more,
// waits for them, reports each as failed, prints the summary and exits as a
// shell expects of a command the signal stopped. Those other than SIGINT
// and SIGTERM used to end the tool at once and leave its workers running.
TEST_F(CliBatchLimits, ASignalToTheParentStopsTheWholeBatch) {
    const struct {
        int signo;
        int code;
        const char* killed;
    } cases[] = {{SIGTERM, 143, "the worker was killed by signal 15 (Terminated)"},
                 {SIGINT, 130, "the worker was killed by signal 2 (Interrupt)"},
                 {SIGHUP, 129, "the worker was killed by signal 1 (Hangup)"},
                 {SIGQUIT, 131, "the worker was killed by signal 3 (Quit)"},
                 {SIGALRM, 142, "the worker was killed by signal 14 (Alarm clock)"},
                 {SIGUSR1, 138, "the worker was killed by signal 10 (User defined signal 1)"},
                 {SIGUSR2, 140, "the worker was killed by signal 12 (User defined signal 2)"}};
    const std::string b = input("b.bmp", true), c = input("c.bmp", true), a = input("a.png"), d = input("d.bmp", true);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.code);
        ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
        {
            stuck_output out_b(out_dir + "/b.bmp"), out_c(out_dir + "/c.bmp");
            ASSERT_TRUE(out_b.ok() && out_c.ok());
            const std::string err_path = dir.path("stderr.txt");
            const pid_t tool = start_tool({"invert", "--out-dir", out_dir, "-j", "2", b, c, a, d}, err_path);
            // Both workers are writing (and stuck): the batch is under way.
            EXPECT_TRUE(eventually([&] { return out_b.written_to() && out_c.written_to(); }));
            std::vector<pid_t> workers;
            EXPECT_TRUE(eventually([&] { return (workers = children_of(tool)).size() == 2; }));
            ASSERT_EQ(kill(tool, test.signo), 0);
            const int status = wait_tool(tool);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == test.code)
                << "status " << status << ": " << read_text(err_path);
            expect_gone(workers);
            EXPECT_EQ(line_set(read_text(err_path)),
                      (std::multiset<std::string>{"pixtune: " + b + ": " + test.killed, "pixtune: " + c + ": " + test.killed,
                                                  "pixtune: 0 of 4 files written to " + out_dir + ", 2 failed, 2 not done"}));
        }
        // No worker started after the signal; nothing half-written is left.
        EXPECT_FALSE(fixture::exists(out_dir + "/a.png"));
        EXPECT_FALSE(fixture::exists(out_dir + "/d.bmp"));
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        std::filesystem::remove_all(out_dir);
    }
}

// The tool killed outright, by a signal no process can catch: its workers
// die with it, and what had not started is not written.
TEST_F(CliBatchLimits, NoWorkerOutlivesAKilledTool) {
    const std::string b = input("b.bmp", true), c = input("c.bmp", true), a = input("a.png");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
    stuck_output out_b(out_dir + "/b.bmp"), out_c(out_dir + "/c.bmp");
    ASSERT_TRUE(out_b.ok() && out_c.ok());
    const pid_t tool = start_tool({"invert", "--out-dir", out_dir, "-j", "2", b, c, a}, dir.path("stderr.txt"));
    EXPECT_TRUE(eventually([&] { return out_b.written_to() && out_c.written_to(); }));
    std::vector<pid_t> workers;
    EXPECT_TRUE(eventually([&] { return (workers = children_of(tool)).size() == 2; }));
    ASSERT_EQ(kill(tool, SIGKILL), 0);
    const int status = wait_tool(tool);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // Their end is under way once the tool has gone; it may take a moment.
    for (const pid_t pid : workers) EXPECT_TRUE(eventually([&] { return !is_running(pid); })) << pid;
    expect_gone(workers);
    EXPECT_FALSE(fixture::exists(out_dir + "/a.png"));
}

// Standard error a pipe whose reader has gone: the first failure the tool
// reports raises SIGPIPE, which stops the batch as the other signals do,
// instead of ending the tool with its workers left running.
TEST_F(CliBatchLimits, AStandardErrorWithoutReaderStopsTheBatch) {
    const std::string b = input("b.bmp", true), bad = dir.path("in/bad.png");
    fixture::write_bytes(bad, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
    stuck_output out_b(out_dir + "/b.bmp");
    ASSERT_TRUE(out_b.ok());
    launch how;
    how.stderr_unread = true;
    // b's worker is stuck; bad.png fails, and its report meets the gone reader.
    const pid_t tool = start_tool({"invert", "--out-dir", out_dir, "-j", "2", b, bad}, dir.path("stderr.txt"), how);
    std::vector<pid_t> seen;
    int status = -1;
    const bool ended = eventually([&] {
        for (const pid_t pid : children_of(tool)) seen.push_back(pid);
        return waitpid(tool, &status, WNOHANG) == tool;
    });
    if (!ended) status = wait_tool(tool, 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << "status " << status;
    expect_gone(seen);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A worker that dies of a signal is a failed file, also when the tool was
// started with SIGCHLD ignored: then the kernel reaps the workers itself,
// waitpid finds nothing, and a killed worker used to count as written.
TEST_F(CliBatchLimits, AWorkerKilledBySignalCountsAsFailed) {
    const std::string a = input("a.png"), b = input("b.bmp", true);
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGCHLD ignored" : "SIGCHLD default");
        ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
        {
            stuck_output out_b(out_dir + "/b.bmp");
            ASSERT_TRUE(out_b.ok());
            const std::string err_path = dir.path("stderr.txt");
            launch how;
            how.ignore_sigchld = ignored;
            const pid_t tool = start_tool({"invert", "--out-dir", out_dir, "-j", "2", a, b}, err_path, how);
            std::vector<pid_t> workers;
            // a.png is done and its worker gone; b's worker is stuck.
            EXPECT_TRUE(eventually([&] {
                return fixture::exists(out_dir + "/a.png") && out_b.written_to() &&
                       (workers = children_of(tool)).size() == 1;
            }));
            ASSERT_EQ(workers.size(), 1u);
            ASSERT_EQ(kill(workers[0], SIGKILL), 0);
            const int status = wait_tool(tool);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
            EXPECT_EQ(line_set(read_text(err_path)),
                      (std::multiset<std::string>{"pixtune: " + b + ": the worker was killed by signal 9 (Killed)",
                                                  "pixtune: 1 of 2 files written to " + out_dir + ", 1 failed"}));
        }
        std::filesystem::remove_all(out_dir);
    }
}

// --timeout: a file that takes longer is killed, named and failed; the
// others are written.
TEST_F(CliBatchLimits, AFileOverItsTimeIsKilledAndFailed) {
    const std::string a = input("a.png"), b = input("b.bmp", true), c = input("c.png");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0777), 0);
    stuck_output out_b(out_dir + "/b.bmp");
    ASSERT_TRUE(out_b.ok());
    for (const char* form : {"--timeout", "--timeout="}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args{"invert", "--out-dir", out_dir, "-j", "2"};
        // Long enough for a small file on a loaded machine: the stuck one
        // never ends.
        if (std::string(form) == "--timeout") {
            args.insert(args.end(), {"--timeout", "2.5"});
        } else {
            args.push_back("--timeout=2.5");
        }
        args.insert(args.end(), {a, b, c});
        const std::string err_path = dir.path("stderr.txt");
        const pid_t tool = start_tool(args, err_path);
        std::vector<pid_t> seen;
        // Record the workers while the tool runs, to check none outlives it.
        int status = -1;
        EXPECT_TRUE(eventually([&] {
            for (const pid_t pid : children_of(tool)) seen.push_back(pid);
            return waitpid(tool, &status, WNOHANG) == tool;
        }));
        if (!WIFEXITED(status)) status = wait_tool(tool, 1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        expect_gone(seen);
        EXPECT_EQ(line_set(read_text(err_path)),
                  (std::multiset<std::string>{"pixtune: " + b + ": timed out after 2.5 s",
                                              "pixtune: 2 of 3 files written to " + out_dir + ", 1 failed"}));
        EXPECT_TRUE(fixture::exists(out_dir + "/a.png"));
        EXPECT_TRUE(fixture::exists(out_dir + "/c.png"));
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        ASSERT_EQ(unlink((out_dir + "/a.png").c_str()), 0);
        ASSERT_EQ(unlink((out_dir + "/c.png").c_str()), 0);
    }
}

// A BMP of 58 bytes declaring 16384 x 16384 pixels, which decodes into a
// 1 GiB block.
std::vector<unsigned char> huge_bmp() {
    std::vector<unsigned char> bytes(58, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 58);
    put32(10, 54);
    put32(14, 40);
    put32(18, 16384);
    put32(22, 16384);
    bytes[26] = 1;   // planes
    bytes[28] = 24;  // bits per pixel
    return bytes;
}

TEST_F(CliBatchLimits, AMemoryLimitFailsTheHugeFileAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot work under AddressSanitizer, whose shadow memory needs terabytes";
#else
    const std::string a = input("a.png"), c = input("c.png"), huge = dir.path("in/huge.bmp");
    fixture::write_bytes(huge, huge_bmp());
    for (const char* size : {"256M", "262144k"}) {
        SCOPED_TRACE(size);
        const outcome r = run_tool(dir, {"invert", "--out-dir", out_dir, "--max-memory", size, "-j", "2", a, huge, c});
        EXPECT_TRUE(r.exited(1)) << r.err;
        const auto lines = fixture::lines_of(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind("pixtune: " + huge + ": invert: cannot decode " + huge, 0), 0u) << r.err;
        EXPECT_EQ(lines[1], "pixtune: 2 of 3 files written to " + out_dir + ", 1 failed");
        EXPECT_TRUE(fixture::exists(out_dir + "/a.png"));
        EXPECT_TRUE(fixture::exists(out_dir + "/c.png"));
        EXPECT_FALSE(fixture::exists(out_dir + "/huge.bmp"));
        std::filesystem::remove_all(out_dir);
    }
#endif
}

TEST_F(CliBatchLimits, LimitsTakeTheirDocumentedForms) {
    const std::string a = input("a.png");
    for (const std::vector<std::string>& limits : {std::vector<std::string>{"--max-memory", "1G"},
                                                   {"--max-memory=1073741824"}, {"--max-memory", "64g"},
                                                   {"--timeout", "30"}, {"--timeout=2.5"}}) {
        std::vector<std::string> args{"invert", "--out-dir", out_dir};
        args.insert(args.end(), limits.begin(), limits.end());
        args.push_back(a);
#if defined(__SANITIZE_ADDRESS__)
        if (limits[0].rfind("--max-memory", 0) == 0) continue;
#endif
        const outcome r = run_tool(dir, args);
        EXPECT_TRUE(r.exited(0)) << limits[0] << ": " << r.err;
        EXPECT_TRUE(fixture::exists(out_dir + "/a.png")) << limits[0];
    }
}

// Every name batch mode prints shows its control bytes and DEL as '?': a
// file name cannot split a message into lines or drive the terminal.
TEST_F(CliBatchLimits, ControlBytesInNamesArePrintedAsQuestionMarks) {
    const std::string junk = dir.path("in/new\nline.png");
    fixture::write_bytes(junk, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const std::string shown_junk = dir.path("in/new?line.png");
    const std::string escape_dir = dir.path("out\033[2J\177");
    const std::string shown_escape_dir = dir.path("out?[2J?");
    const std::string good = input("\033[2J.png");
    ASSERT_EQ(mkdir(dir.path("other").c_str(), 0777), 0);
    const std::string twin = dir.path("other/\033[2J.png");
    ASSERT_EQ(link(good.c_str(), twin.c_str()), 0);
    const std::string file = dir.path("file\n");
    fixture::write_bytes(file, {'x'});

    const struct {
        std::vector<std::string> args;
        int code;
        std::multiset<std::string> lines;  // for a usage error, its first line only
    } cases[] = {
        // A failing file, the worker's library message and the summary's directory.
        {{"invert", "--out-dir", escape_dir, junk, good},
         1,
         {"pixtune: " + shown_junk + ": invert: unsupported image format: " + shown_junk,
          "pixtune: 1 of 2 files written to " + shown_escape_dir + ", 1 failed"}},
        // Two inputs with one result name.
        {{"invert", "--out-dir", out_dir, good, twin},
         2,
         {"pixtune: " + dir.path("in/?[2J.png") + " and " + dir.path("other/?[2J.png") + " would both be written to " +
          out_dir + "/?[2J.png"}},
        // A result that would replace its own input.
        {{"invert", "--out-dir", dir.path("in"), good},
         2,
         {"pixtune: " + dir.path("in/?[2J.png") + ": the output " + dir.path("in/?[2J.png") +
          " is the input itself (--overwrite allows it)"}},
        // A directory that cannot be made.
        {{"invert", "--out-dir", file + "/sub", good},
         1,
         {"pixtune: cannot create directory " + dir.path("file?/sub") + ": Not a directory"}},
        // Usage errors quoting a word.
        {{"invert", "--out-dir", out_dir, "--format", "p\033ng", good},
         2,
         {"pixtune invert: --format must be png, jpg or bmp: 'p?ng'"}},
        {{"invert", "--out-dir", out_dir, "--fa\nst", good}, 2, {"pixtune invert: unknown option '--fa?st'"}},
        {{"invert", "--out-dir", out_dir, dir.path("in\n/")},
         2,
         {"pixtune invert: input '" + dir.path("in?/") + "' names no file"}},
    };
    for (const auto& c : cases) {
        const outcome r = run_tool(dir, c.args);
        EXPECT_TRUE(r.exited(c.code)) << r.err;
        const auto lines = fixture::lines_of(r.err);
        if (c.lines.size() == 1 && c.code == 2 && lines.size() == 2 && lines[1].rfind("usage: ", 0) == 0) {
            EXPECT_EQ(lines[0], *c.lines.begin());
        } else {
            EXPECT_EQ(line_set(r.err), c.lines);
        }
        for (const char ch : r.err) {
            EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F))
                << "byte " << static_cast<int>(static_cast<unsigned char>(ch)) << " in: " << r.err;
        }
    }
    EXPECT_TRUE(fixture::exists(escape_dir + "/\033[2J.png"));
}

// An option that takes a value is refused when given twice, in any mix of
// its spellings, naming it; nothing is written. --quiet and --overwrite may
// be repeated.
TEST_F(CliBatchLimits, AnOptionGivenTwiceIsAUsageError) {
    const std::string a = input("a.png");
    const std::string other = dir.path("other");
    const struct {
        std::vector<std::string> options;
        std::string named;
    } cases[] = {
        {{"-o", out_dir, "-o", other}, "--out-dir"},
        {{"--out-dir", out_dir, "--out-dir=" + other}, "--out-dir"},
        {{"-o", out_dir, "--format", "png", "--format=jpg"}, "--format"},
        {{"-o", out_dir, "--format=png", "--format", "png"}, "--format"},
        {{"-o", out_dir, "-j", "2", "-j3"}, "-j/--jobs"},
        {{"-o", out_dir, "--jobs=2", "-j", "2"}, "-j/--jobs"},
        {{"-o", out_dir, "--max-memory", "1G", "--max-memory", "2G"}, "--max-memory"},
        {{"-o", out_dir, "--timeout", "5", "--timeout=6"}, "--timeout"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"invert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(a);
        const outcome r = run_tool(dir, args);
        EXPECT_TRUE(r.exited(2)) << c.named << ": " << r.err;
        ASSERT_FALSE(fixture::lines_of(r.err).empty());
        EXPECT_EQ(fixture::lines_of(r.err)[0], "pixtune invert: " + c.named + " given more than once");
        EXPECT_FALSE(fixture::exists(out_dir)) << c.named;
        EXPECT_FALSE(fixture::exists(other)) << c.named;
    }
    const outcome twice = run_tool(dir, {"invert", "-o", out_dir, "--quiet", "-q", "--overwrite", "--overwrite", a});
    EXPECT_TRUE(twice.exited(0)) << twice.err;
    EXPECT_TRUE(fixture::exists(out_dir + "/a.png"));
}

TEST_F(CliBatchLimits, BadLimitsAreUsageErrors) {
    const std::string a = input("a.png");
    const std::string memory = "pixtune invert: --max-memory needs a whole size above 0, in bytes or with K, M or G: '";
    const std::string timeout = "pixtune invert: --timeout needs a number of seconds above 0: '";
    const struct {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"--max-memory", "0"}, memory + "0'"},
        {{"--max-memory", "0M"}, memory + "0M'"},
        {{"--max-memory", ""}, memory + "'"},
        {{"--max-memory", "M"}, memory + "M'"},
        {{"--max-memory", "12X"}, memory + "12X'"},
        {{"--max-memory", "1.5G"}, memory + "1.5G'"},
        {{"--max-memory", "-1"}, memory + "-1'"},
        {{"--max-memory", " 5"}, memory + " 5'"},
        {{"--max-memory", "1GB"}, memory + "1GB'"},
        {{"--max-memory", "18446744073709551616"}, memory + "18446744073709551616'"},
        {{"--max-memory=17179869184G"}, memory + "17179869184G'"},
        {{"--timeout", "0"}, timeout + "0'"},
        {{"--timeout", "-1"}, timeout + "-1'"},
        {{"--timeout", "soon"}, timeout + "soon'"},
        {{"--timeout", "inf"}, timeout + "inf'"},
        {{"--timeout", "nan"}, timeout + "nan'"},
        {{"--timeout", "1s"}, timeout + "1s'"},
        {{"--timeout="}, timeout + "'"},
        {{"--timeout"}, "pixtune invert: --timeout needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"invert", "--out-dir", out_dir};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.options[0] != "--timeout" || c.options.size() > 1) args.push_back(a);
        const outcome r = run_tool(dir, args);
        EXPECT_TRUE(r.exited(2)) << c.err << ": " << r.err;
        ASSERT_FALSE(fixture::lines_of(r.err).empty());
        EXPECT_EQ(fixture::lines_of(r.err)[0], c.err);
        EXPECT_FALSE(fixture::exists(out_dir)) << c.err;
    }
}

// --planned runs the pairs of a plan made elsewhere (the distributed
// batch's), read from standard input, and only when each output is the one
// this planner makes from the same words: nothing is written under a name
// of the host's own, nor over an input without --overwrite.
TEST_F(CliBatchLimits, APlannedRunWritesOnlyThePlansOutputs) {
    const std::string a = input("a.png"), b = input("b.bmp");
    const auto a_bytes = fixture::read_bytes(a), b_bytes = fixture::read_bytes(b);
    const std::string usage = "usage: pixtune invert --out-dir DIR [OPTIONS] IN...";
    const struct {
        const char* what;
        std::string pairs;
        std::vector<std::string> options;
        int code;
        std::string first_line;
        std::vector<std::string> written;  // in out_dir
    } cases[] = {
        {"the plan's pairs, with --format", std::string(a + '\0' + out_dir + "/a.jpg" + '\0' + b + '\0' + out_dir +
                                                        "/b.jpg" + '\0'),
         {"--format", "jpg"}, 0, "pixtune: 2 of 2 files written to " + out_dir, {"a.jpg", "b.jpg"}},
        {"an output the planner does not make", std::string(a + '\0' + out_dir + "/a.png" + '\0'), {"--format", "jpg"},
         2, "pixtune invert: --planned: the output of " + a + " is " + out_dir + "/a.jpg, not " + out_dir + "/a.png", {}},
        {"an output outside the directory", std::string(a + '\0' + a + '\0'), {}, 2,
         "pixtune invert: --planned: the output of " + a + " is " + out_dir + "/a.png, not " + a, {}},
        {"an input over itself without --overwrite", std::string(a + '\0' + dir.path("in/a.png") + '\0'),
         {"--out-dir", dir.path("in")}, 2,
         "pixtune: " + a + ": the output " + dir.path("in/a.png") + " is the input itself (--overwrite allows it)", {}},
        {"an input without its output", std::string(a + '\0'), {}, 2,
         "pixtune invert: --planned: an input without its output on standard input", {}},
        {"a name not ended by NUL", std::string(a + '\0' + out_dir + "/a.png"), {}, 2,
         "pixtune invert: --planned needs on standard input each input and its output, each name ended by a NUL byte",
         {}},
        {"no pairs", "", {}, 2, "pixtune invert: missing input files", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(out_dir);
        const std::string pairs_path = dir.path("pairs");
        {
            std::ofstream pairs(pairs_path, std::ios::binary);
            pairs << c.pairs;
        }
        std::vector<std::string> args{"invert"};
        const bool own_dir = std::find(c.options.begin(), c.options.end(), "--out-dir") != c.options.end();
        if (!own_dir) args.insert(args.end(), {"--out-dir", out_dir});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-j", "1", "--timeout", "60", "--planned"});
        launch how;
        how.stdin_path = pairs_path;
        const outcome r = run_tool(dir, args, how);
        EXPECT_TRUE(r.exited(c.code)) << r.err;
        ASSERT_FALSE(fixture::lines_of(r.err).empty());
        EXPECT_EQ(fixture::lines_of(r.err)[0], c.first_line);
        if (c.code == 2 && c.first_line.rfind("pixtune invert: ", 0) == 0) EXPECT_EQ(fixture::lines_of(r.err)[1], usage);
        std::vector<std::string> written;
        if (fixture::exists(out_dir)) {
            for (const auto& entry : std::filesystem::directory_iterator(out_dir))
                written.push_back(entry.path().filename().string());
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(fixture::read_bytes(a), a_bytes);
        EXPECT_EQ(fixture::read_bytes(b), b_bytes);
    }
    // Its inputs come from standard input alone.
    const outcome r = run_tool(dir, {"invert", "--out-dir", out_dir, "--planned", a});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(fixture::lines_of(r.err)[0],
              "pixtune invert: --planned takes the inputs from standard input, not from the command line: '" + a + "'");
}

}  // namespace
