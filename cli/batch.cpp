// Batch mode:
//
//   pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [--format png|jpg|bmp]
//           [-j N] [--overwrite] [--quiet] [--] IN...
//
// Every input is adjusted into DIR under its own base name (with the chosen
// extension when --format is given). Each file runs in a worker process of
// its own: the library keeps one error text per process, so processes, unlike
// threads, can each report their own failure, and a file that brings a worker
// down takes only itself with it.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"

namespace cli {
namespace {

enum class option { none, out_dir, format, jobs, quiet, overwrite, end_of_options };

bool starts_with(const char* word, const char* prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

// Recognises an option word. For the forms that carry their value in the
// same word (--out-dir=DIR, --format=png, --jobs=4, -j4), *value points at it.
option recognise(const char* word, const char** value) {
    *value = nullptr;
    struct spelling {
        const char* word;
        option opt;
    };
    static const spelling whole[] = {
        {"--out-dir", option::out_dir}, {"-o", option::out_dir},        {"--format", option::format},
        {"--jobs", option::jobs},       {"-j", option::jobs},           {"--quiet", option::quiet},
        {"-q", option::quiet},          {"--overwrite", option::overwrite}, {"--", option::end_of_options},
    };
    for (const spelling& s : whole) {
        if (std::strcmp(word, s.word) == 0) return s.opt;
    }
    static const spelling joined[] = {
        {"--out-dir=", option::out_dir}, {"--format=", option::format}, {"--jobs=", option::jobs}, {"-j", option::jobs}};
    for (const spelling& s : joined) {
        if (starts_with(word, s.word)) {
            *value = word + std::strlen(s.word);
            return s.opt;
        }
    }
    return option::none;
}

bool looks_like_number(const char* word) {
    float ignored = 0.0f;
    return parse_float(word, &ignored);
}

int cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// mkdir -p: creates the directory and any missing parents.
bool make_directories(const std::string& path, std::string* why) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "not a directory";
        return false;
    }
    return true;
}

struct options {
    std::string out_dir;
    std::string format;  // lower case, without the dot; empty keeps each input's name
    int jobs = 0;        // 0: one per CPU
    bool quiet = false;
    bool overwrite = false;
    std::vector<const char*> inputs;
};

// Parses the words from the first option on. Returns exit_ok or exit_usage
// (reported).
int parse_options(const char* name, int argc, char** argv, options* o) {
    bool have_out_dir = false;
    bool options_done = false;
    for (int k = 0; k < argc; ++k) {
        const char* word = argv[k];
        const char* value = nullptr;
        const option opt = options_done ? option::none : recognise(word, &value);
        if (opt == option::end_of_options) {
            options_done = true;
            continue;
        }
        if (opt == option::none) {
            if (!options_done && word[0] == '-' && word[1] != '\0') {
                const std::string what = looks_like_number(word)
                    ? std::string("parameters go right after the adjustment's name, before the options: '") + word + "'"
                    : std::string("unknown option '") + word + "'";
                return usage_error(name, what.c_str());
            }
            if (!options_done && looks_like_number(word) && access(word, F_OK) != 0) {
                const std::string what =
                    std::string("parameters go right after the adjustment's name, before the options: '") + word + "'";
                return usage_error(name, what.c_str());
            }
            o->inputs.push_back(word);
            continue;
        }
        if (opt == option::quiet || opt == option::overwrite) {
            (opt == option::quiet ? o->quiet : o->overwrite) = true;
            continue;
        }
        if (!value) {
            if (k + 1 >= argc) {
                const std::string what = std::string(word) + " needs a value";
                return usage_error(name, what.c_str());
            }
            value = argv[++k];
        }
        if (opt == option::out_dir) {
            if (!*value) return usage_error(name, "--out-dir needs a directory");
            o->out_dir = value;
            have_out_dir = true;
        } else if (opt == option::format) {
            std::string f(value);
            for (char& ch : f) {
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            }
            if (f != "png" && f != "jpg" && f != "jpeg" && f != "bmp") {
                const std::string what = std::string("--format must be png, jpg or bmp: '") + value + "'";
                return usage_error(name, what.c_str());
            }
            o->format = f;
        } else {
            int jobs = 0;
            if (!parse_int(value, &jobs) || jobs < 1) {
                const std::string what = std::string("-j needs a whole number of workers, 1 or more: '") + value + "'";
                return usage_error(name, what.c_str());
            }
            o->jobs = jobs;
        }
    }
    if (!have_out_dir) return usage_error(name, "missing --out-dir DIR");
    if (o->inputs.empty()) return usage_error(name, "missing input files");
    return exit_ok;
}

// The output name of one input: its base name, with the extension replaced
// by the chosen format's when there is one. Empty when the input names no
// file (a path ending in '/').
std::string output_name(const char* input, const std::string& format) {
    const char* slash = std::strrchr(input, '/');
    std::string base(slash ? slash + 1 : input);
    if (base.empty() || base == "." || base == "..") return "";
    if (format.empty()) return base;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + "." + format;
}

struct job {
    const char* input;
    std::string output;
    pid_t pid = -1;
    int fd = -1;  // read end of the worker's stderr
    std::string text;
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    for (char& ch : s) {
        if (ch == '\n') ch = ' ';
    }
    return s;
}

class progress_line {
public:
    progress_line(bool shown, size_t total) : shown_(shown), total_(total) {}
    void update(size_t done, size_t failed) {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[Kpixtune: %zu/%zu done", done, total_);
        if (failed) std::fprintf(stderr, ", %zu failed", failed);
        drawn_ = true;
    }
    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    bool shown_;
    size_t total_;
    bool drawn_ = false;
};

// Starts the worker of one job. Returns false (with *why) if it could not.
bool start_worker(const command* c, int nparams, char** params, job* j, std::string* why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = std::string("cannot start a worker: ") + std::strerror(errno);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("cannot start a worker: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        set_worker_mode();
        const int rc = c->run(j->input, j->output.c_str(), nparams, params);
        std::fflush(stderr);
        _exit(rc);
    }
    close(fds[1]);
    j->pid = pid;
    j->fd = fds[0];
    return true;
}

// Reads what a worker has written; true at the end of its output.
bool drain(job* j) {
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(j->fd, buffer, sizeof buffer);
        if (n > 0) {
            j->text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return true;
    }
}

// The failure text of a finished worker, or empty when it succeeded.
std::string outcome(const job& j, int status) {
    const std::string text = trimmed(j.text);
    if (WIFEXITED(status) && WEXITSTATUS(status) == exit_ok) return "";
    if (!text.empty()) return text;
    if (WIFSIGNALED(status)) {
        return "the worker was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "failed with exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

bool is_batch_command_line(int argc, char** argv) {
    for (int k = 0; k < argc; ++k) {
        const char* value = nullptr;
        const option opt = recognise(argv[k], &value);
        if (opt == option::end_of_options) return false;
        if (opt != option::none) return true;
    }
    return false;
}

int run_batch(const command* c, int argc, char** argv) {
    // The parameters are the words before the first option.
    int nparams = 0;
    for (const char* value = nullptr; nparams < argc && recognise(argv[nparams], &value) == option::none;) ++nparams;
    set_call_context(c, nparams, argv, true);
    if (c->run(nullptr, nullptr, nparams, argv) != exit_ok) return exit_usage;

    options o;
    if (parse_options(c->name, argc - nparams, argv + nparams, &o) != exit_ok) return exit_usage;

    // Plan every output, refusing names that clash before anything is written.
    std::vector<job> jobs;
    jobs.reserve(o.inputs.size());
    const std::string dir = o.out_dir.back() == '/' ? o.out_dir : o.out_dir + "/";
    std::map<std::string, const char*> claimed;  // output path -> the input that writes it
    bool refused = false;
    for (const char* input : o.inputs) {
        const std::string name = output_name(input, o.format);
        if (name.empty()) {
            const std::string what = std::string("input '") + input + "' names no file";
            return usage_error(c->name, what.c_str());
        }
        job j;
        j.input = input;
        j.output = dir + name;
        const auto [at, fresh] = claimed.emplace(j.output, input);
        if (!fresh) {
            std::fprintf(stderr, "pixtune: %s and %s would both be written to %s\n", at->second, input, j.output.c_str());
            refused = true;
        }
        jobs.push_back(std::move(j));
    }
    // An output that is already one of the inputs (by identity, not by name).
    std::map<std::pair<dev_t, ino_t>, const char*> input_files;
    for (const char* input : o.inputs) {
        struct stat st;
        if (stat(input, &st) == 0) input_files.emplace(std::make_pair(st.st_dev, st.st_ino), input);
    }
    for (const job& j : jobs) {
        struct stat st;
        if (stat(j.output.c_str(), &st) != 0) continue;
        const auto found = input_files.find(std::make_pair(st.st_dev, st.st_ino));
        if (found == input_files.end()) continue;
        struct stat own;
        const bool itself = stat(j.input, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
        if (!itself) {
            std::fprintf(stderr, "pixtune: %s: the output %s is the input %s\n", j.input, j.output.c_str(), found->second);
            refused = true;
        } else if (!o.overwrite) {
            std::fprintf(stderr, "pixtune: %s: the output %s is the input itself (--overwrite allows it)\n", j.input,
                         j.output.c_str());
            refused = true;
        }
    }
    if (refused) return exit_usage;

    std::string why;
    if (!make_directories(o.out_dir, &why)) {
        std::fprintf(stderr, "pixtune: cannot create directory %s: %s\n", o.out_dir.c_str(), why.c_str());
        return exit_failed;
    }

    const size_t total = jobs.size();
    const size_t workers = std::min(total, static_cast<size_t>(o.jobs > 0 ? o.jobs : cpu_count()));
    progress_line progress(!o.quiet && isatty(STDERR_FILENO), total);
    size_t next = 0, done = 0, failed = 0;
    std::vector<job*> running;
    progress.update(0, 0);
    auto report = [&](const job& j, const std::string& failure) {
        ++done;
        if (!failure.empty()) {
            ++failed;
            progress.clear();
            std::fprintf(stderr, "pixtune: %s: %s\n", j.input, failure.c_str());
        }
        progress.update(done, failed);
    };
    while (next < total || !running.empty()) {
        while (next < total && running.size() < workers) {
            job* j = &jobs[next];
            if (!start_worker(c, nparams, argv, j, &why)) {
                if (!running.empty()) break;  // try again once a worker has finished
                ++next;
                report(*j, why);
                continue;
            }
            ++next;
            running.push_back(j);
        }
        if (running.empty()) continue;
        std::vector<pollfd> polled;
        for (const job* j : running) polled.push_back(pollfd{j->fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "pixtune: poll: %s\n", std::strerror(errno));
            return exit_failed;
        }
        for (size_t k = polled.size(); k-- > 0;) {
            if (!polled[k].revents) continue;
            job* j = running[k];
            drain(j);
            close(j->fd);
            int status = 0;
            while (waitpid(j->pid, &status, 0) < 0 && errno == EINTR) {
            }
            report(*j, outcome(*j, status));
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    progress.clear();
    std::fprintf(stderr, "pixtune: %zu of %zu files written to %s", total - failed, total, o.out_dir.c_str());
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fputc('\n', stderr);
    return failed ? exit_failed : exit_ok;
}

}  // namespace cli
