// SPDX-License-Identifier: MIT
// The one-file forms. '-' as IN or OUT goes through a private directory of
// the run (mode 0700, under $TMPDIR or /tmp): the library reads and writes
// named files, and reads its input whole with a known size, which a pipe
// has not. Standard input is copied whole into the directory before the
// library is called; the result is written there and copied to standard
// output only once it is complete, so that a failure writes nothing there.
// The directory goes when the run ends, and on every signal the tool can
// catch that would end it (stop_signals.h) too. A file-size limit fails the
// write, reported as such, instead of ending the tool by SIGXFSZ.
#include "one_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "pixtune_mem.h"  // the library's rule for the format a name gives
#include "stop_signals.h"
#include "system_reason.h"

namespace cli {
namespace {

// ---- OUT's extension ----------------------------------------------------

// OUT's extension, from the last '.' of its last component on (".webp");
// empty when that component has none. A directory's dot ("dir.d/out") is
// not an extension.
std::string extension_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = std::strrchr(base, '.');
    return dot ? std::string(dot) : std::string();
}

// ---- the private directory of '-' -----------------------------------------

// The staged paths, in fixed buffers that the signal handler may read.
char staged_dir[PATH_MAX], staged_in[PATH_MAX], staged_out[PATH_MAX];

struct sigaction cleanup_before[stop_signal_count], file_size_before;

// Async-signal-safe: unlink and rmdir only.
void remove_staged() {
    if (staged_in[0]) unlink(staged_in);
    if (staged_out[0]) unlink(staged_out);
    if (staged_dir[0]) rmdir(staged_dir);
}

// Removes the staged files, then lets the signal end the tool as it would
// have.
void remove_staged_and_end(int signo) {
    remove_staged();
    signal(signo, SIG_DFL);
    raise(signo);
}

bool copy_path(const std::string& path, char* to) {
    if (path.size() >= PATH_MAX) return false;
    std::memcpy(to, path.c_str(), path.size() + 1);
    return true;
}

// The private directory of one run with '-', removed with what it holds
// when the object goes.
class staging {
public:
    staging() = default;
    staging(const staging&) = delete;
    staging& operator=(const staging&) = delete;

    ~staging() {
        remove_staged();
        staged_dir[0] = staged_in[0] = staged_out[0] = '\0';
        if (!handlers_) return;
        for (size_t k = 0; k < stop_signal_count; ++k) sigaction(stop_signals[k], &cleanup_before[k], nullptr);
        sigaction(SIGXFSZ, &file_size_before, nullptr);
    }

    // Creates the directory; false, reported, when it cannot.
    bool create() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string parent = tmp && *tmp ? tmp : "/tmp";
        std::string name = parent + "/pixtune-XXXXXX";
        if (name.size() + 32 >= PATH_MAX) {
            report_no_directory(parent, ENAMETOOLONG);
            return false;
        }
        // The cleanup is armed before the directory exists, and the signals
        // wait, blocked, until its name is noted: none can come in between
        // and leave the directory behind.
        sigset_t blocked, before;
        sigemptyset(&blocked);
        for (int sig : stop_signals) sigaddset(&blocked, sig);
        sigprocmask(SIG_BLOCK, &blocked, &before);
        arm_cleanup();
        const bool made = mkdtemp(&name[0]) != nullptr;
        const int error = errno;
        if (made) {
            dir_ = name;
            copy_path(dir_, staged_dir);
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (!made) report_no_directory(parent, error);
        return made;
    }

    // A path in the directory, noted for removal in *slot.
    std::string file(const std::string& name, char* slot) const {
        const std::string path = dir_ + "/" + name;
        copy_path(path, slot);
        return path;
    }

private:
    static void report_no_directory(const std::string& parent, int error) {
        std::fprintf(stderr, "pixtune: cannot create a temporary directory in %s: %s\n", printable(parent).c_str(),
                     std::strerror(error));
    }

    // A signal the tool was started ignoring stays ignored. Ignored, SIGXFSZ
    // turns a write past the file-size limit into an EFBIG failure.
    void arm_cleanup() {
        struct sigaction act {};
        act.sa_handler = remove_staged_and_end;
        sigemptyset(&act.sa_mask);
        for (int sig : stop_signals) sigaddset(&act.sa_mask, sig);
        for (size_t k = 0; k < stop_signal_count; ++k) {
            sigaction(stop_signals[k], nullptr, &cleanup_before[k]);
            if (cleanup_before[k].sa_handler != SIG_IGN) sigaction(stop_signals[k], &act, nullptr);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &file_size_before);
        handlers_ = true;
    }

    std::string dir_;
    bool handlers_ = false;
};

bool write_all(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

enum class copied { ok, read_failed, write_failed };

copied copy_all(int from, int to) {
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return copied::read_failed;
        if (n == 0) return copied::ok;
        if (!write_all(to, buffer, static_cast<size_t>(n))) return copied::write_failed;
    }
}

// Every occurrence of `from` in text replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs with '-' as IN or OUT through the private directory.
int run_staged(const char* name, const one_file_words& w, const file_runner& run) {
    const bool from_stdin = std::strcmp(w.in, "-") == 0, to_stdout = std::strcmp(w.out, "-") == 0;
    staging stage;
    if (!stage.create()) return exit_failed;
    const std::string in = from_stdin ? stage.file("standard-input", staged_in) : w.in;
    const std::string out = to_stdout ? stage.file("standard-output." + w.format, staged_out) : w.out;

    if (from_stdin) {
        const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const copied c = fd < 0 ? copied::write_failed : copy_all(STDIN_FILENO, fd);
        const bool closed = fd >= 0 && close(fd) == 0;
        if (c == copied::read_failed) {
            std::fprintf(stderr, "pixtune: %s: cannot read standard input\n", name);
            return exit_failed;
        }
        if (c == copied::write_failed || !closed) {
            std::fprintf(stderr, "pixtune: cannot copy standard input to %s: %s\n", printable(in).c_str(),
                         std::strerror(errno));
            return exit_failed;
        }
    }
    const std::string shown_in = from_stdin ? "standard input" : w.in;
    call_errno after_call;
    if (!run(in.c_str(), out.c_str(), run_options_of(w.output, &shown_in))) {
        after_call.taken();
        std::string message = with_system_reason(call_message(), in, out, after_call);
        if (from_stdin) message = replaced(message, in, "standard input");
        if (to_stdout) message = replaced(message, out, "standard output");
        std::fprintf(stderr, "pixtune: %s\n", message.c_str());
        return exit_failed;
    }
    if (to_stdout) {
        // Open, then unlink: from here the result needs no cleaning up,
        // whatever ends the copy.
        const int fd = open(out.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            unlink(out.c_str());
            staged_out[0] = '\0';
        }
        const copied c = fd < 0 ? copied::read_failed : copy_all(fd, STDOUT_FILENO);
        if (fd >= 0) close(fd);
        if (c != copied::ok) {
            std::fprintf(stderr, "pixtune: %s: cannot write standard output\n", name);
            return exit_failed;
        }
    }
    return exit_ok;
}

// ---- the batch form's order given to the one-file form ------------------

// The messages said while it lives, kept instead of printed.
class message_capture {
public:
    message_capture() : stream_(open_memstream(&text_, &size_)), redirect_(stream_ ? stream_ : messages()) {}
    ~message_capture() {
        if (stream_) std::fclose(stream_);
        std::free(text_);
    }
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;
    bool capturing() const { return stream_ != nullptr; }
    std::string text() {
        if (!stream_ || std::fflush(stream_) != 0) return "";
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
    messages_to redirect_;
};

// "pixtune brightness 20 in.jpg out.jpg": the words of the one-file form did
// not parse, but the last two as IN OUT and the others as the parameters
// would. The command line so, each word where the one-file form takes it and
// the options where they were; else empty.
std::string one_file_order(const command& c, int argc, char** argv, const one_file_words& w) {
    std::vector<char*> positional{const_cast<char*>(w.in), const_cast<char*>(w.out)};  // words of argv
    positional.insert(positional.end(), w.rest.begin(), w.rest.end());
    if (positional.size() < 3) return "";
    std::vector<char*> params(positional.begin(), positional.end() - 2);
    arguments unused;
    {
        message_capture quiet;
        if (!quiet.capturing() ||
            !parse_parameters(c, form::one_file, static_cast<int>(params.size()), params.data(), &unused))
            return "";
    }
    std::vector<char*> reordered(positional.end() - 2, positional.end());
    reordered.insert(reordered.end(), params.begin(), params.end());
    // With "--" the options stay before it and every file or parameter goes
    // after it, where none is taken for an option.
    const bool ended = std::find_if(argv, argv + argc, [](const char* word) { return std::strcmp(word, "--") == 0; }) !=
                       argv + argc;
    std::string line = std::string("pixtune ") + c.name;
    size_t next = 0;
    for (int k = 0; k < argc; ++k) {
        const bool is_positional = std::find(positional.begin(), positional.end(), argv[k]) != positional.end();
        if (ended && (is_positional || std::strcmp(argv[k], "--") == 0)) continue;
        line += ' ';
        line += printable(is_positional ? reordered[next++] : argv[k]);
    }
    if (ended) {
        line += " --";
        for (const char* word : reordered) line += ' ' + printable(word);
    }
    return line;
}

}  // namespace

int split_one_file_words(int argc, char** argv, const usage_reporter& report, one_file_words* w) {
    std::vector<char*> positional;
    bool options_done = false, format_given = false;
    for (int k = 0; k < argc; ++k) {
        const char* word = argv[k];
        if (!options_done && std::strcmp(word, "--") == 0) {
            options_done = true;
            continue;
        }
        if (!options_done) {
            std::string why;
            const taken t = take_output_option(argc, argv, &k, &w->output, &why);
            if (t == taken::wrong) return report(form::one_file, why);
            if (t == taken::yes) continue;
        }
        const char* value = nullptr;
        if (!options_done && is_format_option(word, &value)) {
            if (!value) {
                if (k + 1 >= argc) return report(form::one_file, "--format needs a value");
                value = argv[++k];
            }
            if (format_given) return report(form::one_file, "--format given more than once");
            format_given = true;
            if (!parse_format(value, &w->format)) return report(form::one_file, bad_format(value));
            continue;
        }
        if (!options_done && is_batch_option(word))
            return report(form::batch, std::string("batch option '") + word + "' needs --out-dir DIR");
        positional.push_back(argv[k]);
    }
    if (positional.size() < 1) return report(form::one_file, "missing argument IN");
    if (positional.size() < 2) return report(form::one_file, "missing argument OUT");
    w->in = positional[0];
    w->out = positional[1];
    w->rest.assign(positional.begin() + 2, positional.end());
    return exit_ok;
}

int run_one_file(const char* name, const one_file_words& w, const usage_reporter& report, const file_runner& run,
                 const parameter_check& check) {
    const bool to_stdout = std::strcmp(w.out, "-") == 0;
    if (to_stdout && w.format.empty())
        return report(form::one_file, "OUT '-' (standard output) needs --format png|jpg|jpeg|bmp");
    if (!to_stdout && !w.format.empty())
        return report(form::one_file, "--format is for OUT '-' only: a named OUT's extension gives its format");
    if (!to_stdout) {
        const std::string extension = extension_of(w.out);
        // Within the last component, the library's own rule decides
        // whether the extension names a format it writes.
        if (!extension.empty() && pixtune_mem_format_from_path(w.out) == 0) {
            std::fprintf(stderr,
                         "pixtune: %s: unknown output extension '%s' (the tool writes .jpg, .jpeg, .png, .bmp)\n",
                         printable(w.out).c_str(), printable(extension).c_str());
            return exit_usage;
        }
    }
    if (check && !check()) {
        std::fprintf(stderr, "pixtune: %s\n", call_message());
        return exit_failed;
    }
    if (to_stdout || std::strcmp(w.in, "-") == 0) return run_staged(name, w, run);
    const std::string shown_in = w.in;
    call_errno after_call;
    if (run(w.in, w.out, run_options_of(w.output, &shown_in))) return exit_ok;
    after_call.taken();
    std::fprintf(stderr, "pixtune: %s\n", with_system_reason(call_message(), w.in, w.out, after_call).c_str());
    return exit_failed;
}

int run_single_file(const command& c, int argc, char** argv) {
    const usage_reporter report = [&c](form f, const std::string& what) { return usage_error(c, f, what); };
    one_file_words w;
    if (split_one_file_words(argc, argv, report, &w) != exit_ok) return exit_usage;
    arguments parsed;
    bool parsed_well = false;
    std::string said;
    {
        message_capture capture;
        parsed_well = parse_parameters(c, form::one_file, static_cast<int>(w.rest.size()), w.rest.data(), &parsed);
        said = capture.text();
    }
    if (!parsed_well) {
        // The message, a hint on the order when that is the slip, the usage.
        const std::string order = one_file_order(c, argc, argv, w);
        const size_t first_line = said.find('\n');
        if (!order.empty() && first_line != std::string::npos) {
            said.insert(first_line + 1, std::string("pixtune ") + c.name +
                                            ": IN and OUT come first for one file: did you mean '" + order + "'?\n");
        }
        std::fputs(said.c_str(), messages());
        return exit_usage;
    }
    // The tool's own choices (metadata, orientation, quality, compact) go
    // through options; the checks and messages are the exported function's.
    return run_one_file(c.adjustment->name, w, report,
                        [&c, &parsed](const char* in, const char* out, const pixtune_mem_run_options& options) {
                            return run_command(c, in, out, parsed, options);
                        });
}

}  // namespace cli
