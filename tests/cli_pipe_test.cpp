// SPDX-License-Identifier: MIT
// '-' as IN and OUT: the tool read from a real pipe and writing into one;
// --format with OUT '-'; nothing on standard output when a run fails; no
// temporary file left behind, whatever ends the run; and the output names
// whose extension the tool does not write.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "fixture.h"

namespace {

using bytes = std::vector<unsigned char>;

struct piped {
    int code = -1;    // the exit code, or -1 when a signal ended the tool
    int signal = 0;   // the signal that ended it
    bytes out;        // its standard output
    std::string err;  // its standard error
};

// How start_tool starts the tool beyond its descriptors.
struct launch {
    bool ignore_sigpipe = false;
    rlim_t file_size = 0;  // RLIMIT_FSIZE in bytes; 0: as inherited
    bool traced = false;   // stopped for the test's ptrace at its exec
};

// Starts the tool with stdin and stdout on the given descriptors, stderr
// into err_path and TMPDIR set to tmpdir, without core files. SIGALRM ends
// it after 120 s, so that no test can hang on it.
pid_t start_tool(const std::vector<std::string>& args, int in_fd, int out_fd, const std::string& err_path,
                 const std::string& tmpdir, const launch& how = {}) {
    std::vector<char*> argv{const_cast<char*>(PIXTUNE_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    signal(SIGPIPE, how.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const struct rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (how.file_size) {
        const struct rlimit size{how.file_size, how.file_size};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
    }
    if (how.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    alarm(120);
    execv(PIXTUNE_CLI, argv.data());
    _exit(127);
}

void wait_for(pid_t pid, piped* r) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r->code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r->signal = WTERMSIG(status);
}

std::string text_of(const std::string& path) {
    const bytes b = fixture::read_bytes(path);
    return std::string(b.begin(), b.end());
}

// Runs the tool with `input` written into a pipe on its standard input by a
// feeder process, and its standard output read whole from a pipe. With
// close_output the reading end is closed before the tool starts.
piped run_piped(const std::vector<std::string>& args, const bytes& input, const std::string& tmpdir,
                bool close_output = false, bool ignore_sigpipe = false) {
    fixture::temp_dir capture;
    const std::string err_path = capture.path("stderr");
    piped r;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return r;
    if (close_output) close(out[0]);
    launch how;
    how.ignore_sigpipe = ignore_sigpipe;
    const pid_t tool = start_tool(args, in[0], out[1], err_path, tmpdir, how);
    std::fflush(nullptr);
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(in[0]);
        close(out[1]);
        if (!close_output) close(out[0]);
        signal(SIGPIPE, SIG_IGN);  // a tool that stops reading ends the feeder by EPIPE
        alarm(120);
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(in[0]);
    close(in[1]);
    close(out[1]);
    if (!close_output) {
        unsigned char buffer[8192];
        for (;;) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.out.insert(r.out.end(), buffer, buffer + n);
        }
        close(out[0]);
    }
    if (tool > 0) wait_for(tool, &r);
    if (feeder > 0) {
        piped ignored;
        wait_for(feeder, &ignored);
    }
    r.err = text_of(err_path);
    return r;
}

class CliPipe : public fixture::cli_test {
protected:
    void SetUp() override {
        // Larger than a pipe's buffer both ways, so that the reads and
        // writes must loop.
        ASSERT_TRUE(fixture::write_image(in, fixture::noise(200, 150, 7)));
        input = fixture::read_bytes(in);
        ASSERT_GT(input.size(), 65536u);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    }

    // The bytes a named OUT gets from the same command line.
    bytes named(std::vector<std::string> args, const std::string& name) {
        const std::string path = dir.path(name);
        for (std::string& a : args) {
            if (a == "IN") a = in;
            if (a == "OUT") a = path;
        }
        EXPECT_EQ(run(args), 0) << err;
        return fixture::read_bytes(path);
    }

    std::vector<std::string> with(std::vector<std::string> args, const std::string& in_word,
                                  const std::string& out_word) {
        for (std::string& a : args) {
            if (a == "IN") a = in_word;
            if (a == "OUT") a = out_word;
        }
        return args;
    }

    bytes input;
    const std::string tmp = dir.path("tmp");  // the tool's TMPDIR
};

// IN '-' reads standard input whole: the result is the named input's.
TEST_F(CliPipe, StandardInputGivesTheResultOfTheNamedFile) {
    const std::vector<std::vector<std::string>> commands = {
        {"invert", "IN", "OUT"},
        {"levels", "IN", "OUT", "16", "235", "1.1"},
        {"chain", "IN", "OUT", "saturation", "30", "vignette", "40", "80"},
        {"chain", "--", "IN", "OUT", "sepia"},
    };
    for (const auto& command : commands) {
        for (const std::string& ext : {".png", ".bmp", ".jpg"}) {
            const bytes expected = named(command, "expected" + ext);
            const std::string out_path = dir.path("from-stdin" + ext);
            const piped r = run_piped(with(command, "-", out_path), input, tmp);
            EXPECT_EQ(r.code, 0) << command[0] << ext << ": " << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(fixture::read_bytes(out_path), expected) << command[0] << ext;
            EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{}) << command[0];
        }
    }
}

// --quality keep reads the quality of a JPEG on standard input as of a
// named one, into a named OUT or standard output.
TEST_F(CliPipe, QualityKeepReadsAJpegOnStandardInput) {
    const std::string jpeg = dir.path("q58.jpg");
    ASSERT_TRUE(fixture::write_jpeg(jpeg, fixture::noise(40, 30, 5), 58));
    const bytes input_jpeg = fixture::read_bytes(jpeg);
    ASSERT_EQ(run({"sepia", jpeg, dir.path("asked.jpg"), "--quality", "58"}), 0) << err;
    const bytes expected = fixture::read_bytes(dir.path("asked.jpg"));
    const piped to_file = run_piped({"sepia", "-", dir.path("kept.jpg"), "--quality", "keep"}, input_jpeg, tmp);
    EXPECT_EQ(to_file.code, 0) << to_file.err;
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(fixture::read_bytes(dir.path("kept.jpg")), expected);
    const piped to_out = run_piped({"sepia", "-", "-", "--format", "jpg", "--quality=keep"}, input_jpeg, tmp);
    EXPECT_EQ(to_out.code, 0) << to_out.err;
    EXPECT_EQ(to_out.out, expected);
    const piped not_jpeg = run_piped({"sepia", "-", "-", "--format", "jpg", "--quality", "keep"}, input, tmp);
    EXPECT_EQ(not_jpeg.err, "pixtune: standard input: quality: no JPEG quality to keep (the input is not a JPEG); "
                            "written at 92\n");
}

// OUT '-' writes to standard output exactly the bytes a file named with
// --format's extension gets, in any letter case and either spelling, with
// IN named or '-'.
TEST_F(CliPipe, StandardOutputGetsTheBytesOfANamedFile) {
    const struct {
        std::vector<std::string> format;
        std::string ext;
    } formats[] = {
        {{"--format", "png"}, ".png"},  {{"--format=PNG"}, ".png"},   {{"--format", "jpg"}, ".jpg"},
        {{"--format", "JPEG"}, ".jpeg"}, {{"--format=bmp"}, ".bmp"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"brightness", "IN", "OUT", "-20"},
        {"chain", "IN", "OUT", "curves", "0:0,128:160,255:255", "hue", "-40"},
    };
    for (const auto& command : commands) {
        for (const auto& f : formats) {
            const bytes expected = named(command, "expected" + f.ext);
            ASSERT_FALSE(expected.empty());
            // --format after the words, and before them.
            std::vector<std::string> after = with(command, in, "-");
            after.insert(after.end(), f.format.begin(), f.format.end());
            std::vector<std::string> before = with(command, "-", "-");
            before.insert(before.begin() + 1, f.format.begin(), f.format.end());
            for (const auto& args : {after, before}) {
                const piped r = run_piped(args, input, tmp);
                EXPECT_EQ(r.code, 0) << command[0] << f.ext << ": " << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.out, expected) << command[0] << f.ext;
                EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{});
            }
        }
    }
}

// A run that fails writes nothing to standard output, names '-' as
// "standard input" in the library's message, and leaves no temporary file.
TEST_F(CliPipe, AFailureWritesNothingToStandardOutput) {
    const bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const bytes cut(input.begin(), input.begin() + 100);
    const std::string missing = dir.path("missing.png");
    const struct {
        std::vector<std::string> args;
        bytes stdin_bytes;
        std::string err;  // whole, or its beginning when it ends in '('
    } cases[] = {
        {{"invert", "-", "-", "--format", "png"}, junk, "pixtune: invert: unsupported image format: standard input\n"},
        {{"invert", "-", "-", "--format", "png"}, {}, "pixtune: invert: cannot read standard input\n"},
        {{"white-balance", "-", "-", "--format", "png", "10"}, cut,
         "pixtune: white_balance: cannot decode standard input ("},
        {{"chain", "-", "-", "invert", "--format", "bmp"}, cut, "pixtune: chain: cannot decode standard input ("},
        {{"brightness", "-", "-", "101", "--format", "png"}, input,
         "pixtune: brightness: value 101 out of range -100..+100\n"},
        {{"chain", "-", "-", "invert", "saturation", "101", "--format", "png"}, input,
         "pixtune: saturation: value 101 out of range -100..+100\n"},
        {{"invert", missing, "-", "--format", "jpg"}, input, "pixtune: invert: cannot read " + missing + ": No such file or directory\n"},
        {{"chain", "-", out, "invert"}, junk, "pixtune: chain: unsupported image format: standard input\n"},
    };
    for (const auto& c : cases) {
        const piped r = run_piped(c.args, c.stdin_bytes, tmp);
        EXPECT_EQ(r.code, 1) << c.err << r.err;
        if (c.err.back() == '(') {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            EXPECT_EQ(fixture::lines_of(r.err).size(), 1u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_TRUE(r.out.empty()) << c.err;
        EXPECT_FALSE(fixture::exists(out));
        EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{}) << c.err;
    }
}

// --format belongs to OUT '-', and '-' cannot be one of many inputs: usage
// errors, exit 2, nothing read or written.
TEST_F(CliPipe, MisusedDashesAndFormatsAreUsageErrors) {
    const std::string usage = "usage: pixtune invert IN OUT\n";
    const std::string chain_usage = "usage: pixtune chain IN OUT STEP...\n";
    const std::string res = dir.path("res");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"invert", in, "-"}, "pixtune invert: OUT '-' (standard output) needs --format png|jpg|jpeg|bmp\n" + usage},
        {{"chain", "-", "-", "invert"},
         "pixtune chain: OUT '-' (standard output) needs --format png|jpg|jpeg|bmp\n" + chain_usage},
        {{"invert", in, out, "--format", "png"},
         "pixtune invert: --format is for OUT '-' only: a named OUT's extension gives its format\n" + usage},
        {{"chain", "--format=bmp", in, out, "sepia"},
         "pixtune chain: --format is for OUT '-' only: a named OUT's extension gives its format\n" + chain_usage},
        {{"invert", in, "-", "--format", "tif"}, "pixtune invert: --format must be png, jpg or bmp: 'tif'\n" + usage},
        {{"invert", in, "-", "--format", "png", "--format=bmp"},
         "pixtune invert: --format given more than once\n" + usage},
        {{"invert", in, "-", "--format"}, "pixtune invert: --format needs a value\n" + usage},
        // After "--" every word is IN, OUT or a parameter.
        {{"invert", "--", in, "-", "--format", "png"}, "pixtune invert: extra argument '--format'\n" + usage},
        {{"invert", "--out-dir", res, in, "-"},
         "pixtune invert: '-' (standard input) cannot be an input of batch mode\n"
         "usage: pixtune invert --out-dir DIR [OPTIONS] IN...\n"},
        {{"chain", "invert", "--out-dir", res, "--", "-"},
         "pixtune chain: '-' (standard input) cannot be an input of batch mode\n"
         "usage: pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN...\n"},
    };
    const std::vector<std::string> before = dir.entries();
    for (const auto& c : cases) {
        const piped r = run_piped(c.args, input, tmp);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.empty()) << c.err;
        EXPECT_EQ(dir.entries(), before) << c.err;
        EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{}) << c.err;
    }
}

// A reader that has gone: with SIGPIPE as usual the tool ends by it; with
// SIGPIPE ignored it reports the failed write. Either way no temporary file
// stays.
TEST_F(CliPipe, AClosedStandardOutputLeavesNoTemporaryFile) {
    const std::vector<std::string> args = {"chain", "-", "-", "invert", "--format", "png"};
    const piped killed = run_piped(args, input, tmp, /*close_output=*/true, /*ignore_sigpipe=*/false);
    EXPECT_EQ(killed.signal, SIGPIPE) << killed.code << ": " << killed.err;
    EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{});

    const piped reported = run_piped(args, input, tmp, /*close_output=*/true, /*ignore_sigpipe=*/true);
    EXPECT_EQ(reported.code, 1);
    EXPECT_EQ(reported.err, "pixtune: chain: cannot write standard output\n");
    EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{});
}

// Polls `ready` every few milliseconds, at most two minutes: a guard against
// a hang, far beyond what the awaited step takes even under load.
template <typename F>
bool eventually(F ready) {
    const timespec pause{0, 5 * 1000 * 1000};
    for (int k = 0; k < 24000; ++k) {
        if (ready()) return true;
        nanosleep(&pause, nullptr);
    }
    return ready();
}

// The signals that end the tool, sent while it waits for more of standard
// input: it ends by the signal, and its private directory goes with it.
const int ending_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

TEST_F(CliPipe, ASignalWhileReadingLeavesNoTemporaryFile) {
    for (const int signo : ending_signals) {
        SCOPED_TRACE(strsignal(signo));
        int stdin_pipe[2];
        ASSERT_EQ(pipe2(stdin_pipe, O_CLOEXEC), 0);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        const pid_t tool = start_tool({"invert", "-", "-", "--format", "png"}, stdin_pipe[0], null,
                                      dir.path("stderr"), tmp);
        ASSERT_GT(tool, 0);
        close(stdin_pipe[0]);
        close(null);
        // Some of the input, then wait until the copy holds it all: the tool
        // is then blocked reading the rest.
        ASSERT_EQ(write(stdin_pipe[1], input.data(), 1000), 1000);
        EXPECT_TRUE(eventually([&] {
            const auto made = fixture::entries_of(tmp);
            struct stat st;
            return made.size() == 1 && stat((tmp + "/" + made[0] + "/standard-input").c_str(), &st) == 0 &&
                   st.st_size == 1000;
        }));
        kill(tool, signo);
        piped r;
        wait_for(tool, &r);
        close(stdin_pipe[1]);
        EXPECT_EQ(r.signal, signo) << r.code << ": " << text_of(dir.path("stderr"));
        EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{});
    }
}

// A signal that comes the moment the private directory has been made, before
// the tool has gone on: the directory goes too. The tool is held, by ptrace,
// at the return of the mkdir that made the directory, the signal is sent
// there, and the tool let go.
TEST_F(CliPipe, ASignalAsTheDirectoryIsMadeLeavesNoTemporaryFile) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call numbers are x86-64's";
#else
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(null, 0);
        launch how;
        how.traced = true;
        const pid_t tool = start_tool({"invert", "-", "-", "--format", "png"}, null, null, dir.path("stderr"), tmp, how);
        ASSERT_GT(tool, 0);
        close(null);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        if (!WIFSTOPPED(status)) GTEST_SKIP() << "ptrace is not allowed here (status " << status << ")";
        ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, tool, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
        bool in_call = false, held = false;
        int pass_on = 0;  // a signal the tool got meanwhile, delivered as it goes on
        while (!held) {
            ASSERT_EQ(ptrace(PTRACE_SYSCALL, tool, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on))), 0);
            pass_on = 0;
            ASSERT_EQ(waitpid(tool, &status, 0), tool);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the tool ended before it made its directory: " << status;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass_on = WSTOPSIG(status);
                continue;
            }
            in_call = !in_call;
            if (in_call) continue;
            user_regs_struct regs{};
            ASSERT_EQ(ptrace(PTRACE_GETREGS, tool, nullptr, &regs), 0);
            const bool mkdir_call = regs.orig_rax == SYS_mkdir || regs.orig_rax == SYS_mkdirat;
            held = mkdir_call && static_cast<long>(regs.rax) == 0 && !fixture::entries_of(tmp).empty();
        }
        // The signal is pending while the tool is held; let go, it runs on
        // with it.
        ASSERT_EQ(kill(tool, signo), 0);
        ASSERT_EQ(ptrace(PTRACE_DETACH, tool, nullptr, nullptr), 0);
        piped r;
        wait_for(tool, &r);
        EXPECT_EQ(r.signal, signo) << r.code << ": " << text_of(dir.path("stderr"));
        EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{});
    }
#endif
}

// Under a limit on the size of files, a copy of standard input or a result
// past it is a failed write, reported, with nothing left behind; it used to
// end the tool by SIGXFSZ with its private directory in place. The noise
// PNG (over 64 KiB) does not fit in 32 KiB; a smooth one does, but not its
// BMP result (117 KiB).
TEST_F(CliPipe, AFileSizeLimitIsAReportedFailure) {
    const std::string smooth = dir.path("smooth.png");
    ASSERT_TRUE(fixture::write_image(smooth, fixture::make(200, 150, [](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 90, 255};
    })));
    ASSERT_LT(fixture::read_bytes(smooth).size(), 32 * 1024u);
    const struct {
        const std::string& input;
        std::vector<std::string> args;
        std::string err_starts;
    } cases[] = {
        {in, {"invert", "-", "-", "--format", "bmp"}, "pixtune: cannot copy standard input to "},
        {smooth, {"invert", "-", "-", "--format", "bmp"},
         "pixtune: invert: cannot write standard output: File too large\n"},
        {smooth, {"chain", "-", "-", "invert", "sepia", "--format", "bmp"},
         "pixtune: chain: cannot write standard output: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err_starts);
        fixture::temp_dir capture;
        const int in_fd = open(c.input.c_str(), O_RDONLY | O_CLOEXEC);
        const int out_fd = open(capture.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_TRUE(in_fd >= 0 && out_fd >= 0);
        launch how;
        how.file_size = 32 * 1024;
        const pid_t tool = start_tool(c.args, in_fd, out_fd, capture.path("stderr"), tmp, how);
        close(in_fd);
        close(out_fd);
        piped r;
        wait_for(tool, &r);
        const std::string err = text_of(capture.path("stderr"));
        EXPECT_EQ(r.code, 1) << "signal " << r.signal << ": " << err;
        EXPECT_EQ(err.rfind(c.err_starts, 0), 0u) << err;
        EXPECT_EQ(fixture::read_bytes(capture.path("stdout")).size(), 0u);
        EXPECT_EQ(fixture::entries_of(tmp), std::vector<std::string>{});
    }
}

// ---- the extensions of OUT -------------------------------------------------

// An OUT whose extension the tool does not write is refused (exit 2) before
// anything is read, in any letter case; a name without an extension keeps
// the input's format, as does a dot in a directory's name.
TEST(CliOutputName, UnknownExtensionsAreRefusedBeforeAnythingIsRead) {
    fixture::temp_dir dir;
    const std::string missing = dir.path("missing.png");
    const std::vector<std::string> refused_names = {"out.webp", "out.tif", "x.", "OUT.WebP", "dir.d/out.gif",
                                                    ".hidden", "a.png.gz"};
    for (const std::string& name : refused_names) {
        const std::string extension = name.substr(name.rfind('.'));
        const std::string message = "pixtune: " + dir.path(name) + ": unknown output extension '" + extension +
                                    "' (the tool writes .jpg, .jpeg, .png, .bmp)\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"invert", missing, dir.path(name)},
              std::vector<std::string>{"chain", missing, dir.path(name), "invert", "sepia"}}) {
            std::string err;
            EXPECT_EQ(fixture::run_cli(args, &err), 2) << name;
            EXPECT_EQ(err, message);
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});

    const std::string bmp = dir.path("in.bmp");
    ASSERT_TRUE(fixture::write_image(bmp, fixture::noise(3, 3, 1)));
    ASSERT_EQ(mkdir(dir.path("dir.d").c_str(), 0700), 0);
    const struct {
        std::string name;
        std::string starts;  // the written file's first bytes
    } accepted[] = {
        {"OUT.PNG", "\x89PNG"}, {"o.JpEg", "\xff\xd8"}, {"o.Jpg", "\xff\xd8"}, {"o.BMP", "BM"},
        {"dir.d/out", "BM"},    {"plain", "BM"},
    };
    for (const auto& a : accepted) {
        for (const bool chained : {false, true}) {
            const std::string path = dir.path(a.name);
            std::vector<std::string> args{"invert", bmp, path};
            if (chained) args = {"chain", bmp, path, "invert"};
            std::string err;
            EXPECT_EQ(fixture::run_cli(args, &err), 0) << a.name << ": " << err;
            const bytes written = fixture::read_bytes(path);
            EXPECT_EQ(std::string(written.begin(), written.begin() + std::min(written.size(), a.starts.size())),
                      a.starts)
                << a.name;
        }
    }
}

// Batch mode names its results itself: without --format a result keeps its
// input's name and format, whatever the extension ("a.tif" holding a PNG
// stays so); with --format it takes the format's extension.
TEST(CliOutputName, BatchResultsKeepTheirInputsNameWhateverItsExtension) {
    fixture::temp_dir dir;
    const std::string tif = dir.path("a.tif"), res = dir.path("res");
    ASSERT_TRUE(fixture::write_image(dir.path("a.png"), fixture::noise(3, 3, 2)));
    ASSERT_EQ(rename(dir.path("a.png").c_str(), tif.c_str()), 0);
    std::string err;
    ASSERT_EQ(fixture::run_cli({"chain", "invert", "--out-dir", res, tif}, &err), 0) << err;
    ASSERT_EQ(fixture::run_cli({"sepia", "--out-dir", res, "--format", "bmp", tif}, &err), 0) << err;
    EXPECT_EQ(fixture::entries_of(res), (std::vector<std::string>{"a.bmp", "a.tif"}));
    EXPECT_EQ(fixture::read_bytes(res + "/a.tif")[0], 0x89);
    EXPECT_EQ(fixture::read_bytes(res + "/a.bmp")[0], 'B');
}

}  // namespace
