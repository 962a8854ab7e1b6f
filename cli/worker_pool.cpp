// SPDX-License-Identifier: MIT
// The worker pool of batch mode. Each file runs in a worker process of its
// own: the library keeps one error text per process, so processes, unlike
// threads, can each report their own failure, and a file that brings a worker
// down takes only itself with it. A worker only runs the task (one
// adjustment's library call, or a chain) with the values the parent parsed.
//
// The parent catches SIGINT, SIGTERM and the other signals that would end
// it (stop_signals.h; SIGPIPE too, when its standard error has lost its
// reader): it stops starting workers, passes the signal on to the running
// ones, waits for them, prints the summary as far as it can and exits with
// 128 + the signal's number, as a shell does for a command killed by it.
// Whatever else ends the parent, its workers are killed with it.
#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pixtune_mem.h"
#include "progress_line.h"
#include "stop_signals.h"
#include "system_reason.h"

namespace cli {
namespace {

int cpu_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

struct job {
    const char* input;
    std::string output;
    pid_t pid = -1;
    int fd = -1;  // read end of the worker's stderr, non-blocking
    std::string text;
    int64_t deadline = 0;  // CLOCK_MONOTONIC milliseconds, with --timeout
    bool timed_out = false;
};

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A worker's text as one message line: without its trailing line end, and
// cleaned like every name (the library's message carries the file's name).
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return printable(std::move(s));
}

// Lines as they are, each cleaned like every name.
std::string printable_lines(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        out += printable(text.substr(at, stop - at)) + "\n";
        at = stop + 1;
    }
    return out;
}

// The progress line on a terminal (progress_line.h), redrawn as files are
// done and, while none is, once a second, so that its times move on.
class progress_line {
public:
    progress_line(bool shown, size_t total) : shown_(shown), total_(total), start_ms_(now_ms()) {}
    bool shown() const { return shown_; }
    void update(size_t done, size_t failed) {
        done_ = done;
        failed_ = failed;
        redraw();
    }
    void redraw() {
        if (!shown_) return;
        const int64_t now = now_ms();
        std::fprintf(stderr, "\r\033[K%s", progress_text(done_, failed_, total_, now - start_ms_).c_str());
        drawn_ms_ = now;
        drawn_ = true;
    }
    // When the line is next due, on the monotonic clock; INT64_MAX when it
    // is not shown.
    int64_t due_ms() const { return shown_ ? drawn_ms_ + 1000 : INT64_MAX; }
    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    bool shown_;
    size_t total_;
    int64_t start_ms_;
    int64_t drawn_ms_ = 0;
    size_t done_ = 0, failed_ = 0;
    bool drawn_ = false;
};

// The stop signals, while the parent runs workers. They stay blocked except
// inside ppoll(), so the handler has only to note the signal and the loop acts
// on it when ppoll returns; nothing can slip in between a check and the wait.
// A write to a standard error without a reader fails with EPIPE meanwhile,
// and its SIGPIPE, left pending, stops the batch at the next wait.
volatile sig_atomic_t caught_signal = 0;

void note_signal(int signo) {
    if (!caught_signal) caught_signal = signo;
}

struct signal_state {
    struct sigaction before[stop_signal_count];  // the dispositions the tool was started with
    sigset_t mask_before;                        // and its signal mask, both for the workers
    sigset_t wait_mask;                          // the mask ppoll waits with: the stop signals open
    pid_t parent = 0;                            // the tool's process, for the workers
};

void catch_stop_signals(signal_state* s) {
    // Ignored SIGCHLD would have the kernel reap the workers itself: waitpid
    // would then fail and a crashed worker pass for one that succeeded.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);

    s->parent = getpid();
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : stop_signals) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, &s->mask_before);
    s->wait_mask = s->mask_before;
    for (int sig : stop_signals) sigdelset(&s->wait_mask, sig);

    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;  // no SA_RESTART: ppoll returns EINTR
    for (size_t k = 0; k < stop_signal_count; ++k) {
        sigaction(stop_signals[k], nullptr, &s->before[k]);
        // A signal the tool was started ignoring (a background job of a
        // script ignores SIGINT) stays ignored, in the workers too.
        if (s->before[k].sa_handler != SIG_IGN) sigaction(stop_signals[k], &act, nullptr);
    }
}

// In a new worker: the signals as the tool was started with them.
void restore_stop_signals(const signal_state& s) {
    for (size_t k = 0; k < stop_signal_count; ++k) sigaction(stop_signals[k], &s.before[k], nullptr);
    sigprocmask(SIG_SETMASK, &s.mask_before, nullptr);
}

struct worker_setup {
    const batch_task& task;  // its words parsed once, by the parent
    const output_choice& output;
    rlim_t max_memory;
    const signal_state* signals;
    const std::vector<job*>* running;  // their pipes are closed in the new worker
};

// In a new worker: adjusts the job's file and ends the process. The parent
// names the file, so a failure's message is written alone.
[[noreturn]] void work(const worker_setup& w, const job& j) {
    const std::string input = j.input;
    call_errno after_call;
    const bool written = w.task.run(j.input, j.output.c_str(), run_options_of(w.output, &input)) != 0;
    after_call.taken();
    if (!written) std::fprintf(stderr, "%s", with_system_reason(call_message(), input, j.output, after_call).c_str());
    std::fflush(stderr);
    _exit(written ? exit_ok : exit_failed);
}

// Starts the worker of one job. Returns false (with *why) if it could not.
bool start_worker(const worker_setup& w, job* j, std::string* why) {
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
        // Only the parent enforces --timeout and stops the batch: a worker
        // that outlived it would run on unbounded and still write. If the
        // parent has gone already, before the request took hold, the
        // worker has been handed to another process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != w.signals->parent) _exit(exit_failed);
        // No exec follows, so close-on-exec does not apply: the read ends of
        // the other workers' pipes must be closed by hand, or every worker
        // holds them all and a low limit on open files fails good inputs.
        for (const job* other : *w.running) close(other->fd);
        dup2(fds[1], STDERR_FILENO);
        if (fds[0] != STDERR_FILENO) close(fds[0]);
        if (fds[1] != STDERR_FILENO) close(fds[1]);
        restore_stop_signals(*w.signals);
        if (w.max_memory) {
            struct rlimit limit {};
            if (getrlimit(RLIMIT_AS, &limit) == 0) {
                limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? w.max_memory : std::min(w.max_memory, limit.rlim_max);
                setrlimit(RLIMIT_AS, &limit);
            }
        }
        work(w, *j);
    }
    close(fds[1]);
    // The parent never blocks on one worker's pipe: a worker past its time
    // must still be seen, whatever the others do.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    j->pid = pid;
    j->fd = fds[0];
    return true;
}

// Reads what a worker has written so far; true at the end of its output
// (the worker has gone).
bool drain(job* j) {
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(j->fd, buffer, sizeof buffer);
        if (n > 0) {
            j->text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}

// The failure text of a finished worker, or empty when it succeeded.
// wait_error is waitpid's errno when the worker could not be waited for.
std::string outcome(const job& j, int status, int wait_error, const char* time_limit) {
    if (wait_error) return std::string("cannot wait for the worker: ") + std::strerror(wait_error);
    if (WIFEXITED(status) && WEXITSTATUS(status) == exit_ok) return "";
    if (j.timed_out) return std::string("timed out after ") + time_limit + " s";
    const std::string text = trimmed(j.text);
    if (!text.empty()) return text;
    if (WIFSIGNALED(status)) {
        return "the worker was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "failed with exit code " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Runs the jobs, at most `workers` at a time, and reports each failure as it
// comes, then the summary. A stop signal stops the starting of workers and
// is passed on to the running ones.
class worker_pool {
public:
    worker_pool(const batch_task& t, const batch_options& o, std::vector<job>* jobs)
        : jobs_(*jobs),
          workers_(std::min(jobs->size(), static_cast<size_t>(o.jobs > 0 ? o.jobs : cpu_count()))),
          out_dir_(o.out_dir),
          // --timeout in milliseconds, rounded up (at most about 30 years).
          time_limit_ms_(o.timeout > 0.0f
                             ? static_cast<int64_t>(std::ceil(std::min(static_cast<double>(o.timeout), 1e9) * 1000.0))
                             : 0),
          progress_(!o.output.quiet && isatty(STDERR_FILENO), jobs->size()),
          setup_{t, o.output, o.max_memory, &signals_, &running_} {
        // The time limit as the messages show it.
        std::snprintf(time_limit_, sizeof time_limit_, "%g", static_cast<double>(o.timeout));
        running_.reserve(workers_);
        polled_.reserve(workers_);
    }

    // Returns the exit code.
    int run() {
        catch_stop_signals(&signals_);
        progress_.update(0, 0);
        while ((!stop_signal_ && next_ < jobs_.size()) || !running_.empty()) {
            start_workers();
            if (running_.empty()) continue;
            int poll_error = 0;
            const int ready = wait_for_workers(&poll_error);
            if (ready < 0 && poll_error != EINTR) {
                std::fprintf(stderr, "pixtune: poll: %s\n", std::strerror(poll_error));
                return exit_failed;
            }
            pass_on_signal();
            kill_late_workers();
            if (ready > 0) reap_finished();
            if (now_ms() >= progress_.due_ms()) progress_.redraw();
        }
        return summary();
    }

private:
    void report(const job& j, const std::string& failure, const std::string& notes = "") {
        ++done_;
        if (!notes.empty()) {
            progress_.clear();
            std::fputs(printable_lines(notes).c_str(), stderr);
        }
        if (!failure.empty()) {
            ++failed_;
            progress_.clear();
            std::fprintf(stderr, "pixtune: %s: %s\n", printable(j.input).c_str(), failure.c_str());
        }
        progress_.update(done_, failed_);
    }

    void start_workers() {
        std::string why;
        while (!stop_signal_ && next_ < jobs_.size() && running_.size() < workers_) {
            job* j = &jobs_[next_];
            if (!start_worker(setup_, j, &why)) {
                // Out of descriptors or processes: wait for a running worker
                // to free some. With none running, waiting cannot help.
                if (!running_.empty()) break;
                ++next_;
                report(*j, why);
                continue;
            }
            ++next_;
            if (time_limit_ms_) j->deadline = now_ms() + time_limit_ms_;
            running_.push_back(j);
        }
    }

    // Waits for output from a worker, for the soonest deadline or redraw,
    // or for a signal; returns what ppoll returns, with its errno in *error.
    int wait_for_workers(int* error) {
        polled_.clear();
        for (const job* j : running_) polled_.push_back(pollfd{j->fd, POLLIN, 0});
        timespec wait{};
        const timespec* wait_for = nullptr;
        // The soonest deadline, or the progress line's next redraw.
        int64_t soonest = progress_.due_ms();
        if (time_limit_ms_) {
            for (const job* j : running_) {
                if (!j->timed_out) soonest = std::min(soonest, j->deadline);
            }
        }
        if (soonest != INT64_MAX) {
            const int64_t left = std::max<int64_t>(0, soonest - now_ms());
            wait.tv_sec = static_cast<time_t>(left / 1000);
            wait.tv_nsec = static_cast<long>(left % 1000) * 1000000;
            wait_for = &wait;
        }
        const int ready = ppoll(polled_.data(), polled_.size(), wait_for, &signals_.wait_mask);
        *error = ready < 0 ? errno : 0;
        return ready;
    }

    // Passes a caught signal on and lets the workers end; each is reported
    // as it goes, and the run ends when the last has gone.
    void pass_on_signal() {
        if (!caught_signal) return;
        const int signo = caught_signal;
        caught_signal = 0;
        if (!stop_signal_) stop_signal_ = signo;
        // SIGPIPE tells of the parent's standard error, not the workers':
        // they are stopped by SIGTERM instead (the library holds SIGPIPE
        // blocked while it writes, so a worker would not even get it).
        const int passed_on = signo == SIGPIPE ? SIGTERM : signo;
        for (const job* j : running_) kill(j->pid, passed_on);
    }

    void kill_late_workers() {
        if (!time_limit_ms_) return;
        const int64_t now = now_ms();
        for (job* j : running_) {
            if (!j->timed_out && now >= j->deadline) {
                kill(j->pid, SIGKILL);
                j->timed_out = true;
            }
        }
    }

    // Reads the workers that have written; reaps and reports those that
    // have gone.
    void reap_finished() {
        for (size_t k = polled_.size(); k-- > 0;) {
            if (!polled_[k].revents) continue;
            job* j = running_[k];
            if (!drain(j)) continue;
            close(j->fd);
            int status = 0;
            pid_t reaped;
            while ((reaped = waitpid(j->pid, &status, 0)) < 0 && errno == EINTR) {
            }
            const int wait_error = reaped == j->pid ? 0 : errno;
            // The worker's notes on its file (what it could not carry)
            // come first, whether it succeeded or not.
            std::string notes;
            j->text = take_notes(j->text, &notes);
            report(*j, outcome(*j, status, wait_error, time_limit_), notes);
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }

    int summary() {
        const size_t total = jobs_.size();
        progress_.clear();
        std::fprintf(stderr, "pixtune: %zu of %zu files written to %s", done_ - failed_, total,
                     printable(out_dir_).c_str());
        if (failed_) std::fprintf(stderr, ", %zu failed", failed_);
        if (done_ < total) std::fprintf(stderr, ", %zu not done", total - done_);
        std::fputc('\n', stderr);
        // The stop signals stay blocked to the end: one coming now is not
        // lost on anything, the exit code tells of the first.
        if (stop_signal_) return 128 + stop_signal_;
        return failed_ ? exit_failed : exit_ok;
    }

    std::vector<job>& jobs_;
    const size_t workers_;
    const std::string& out_dir_;
    const int64_t time_limit_ms_;
    char time_limit_[32] = "";
    progress_line progress_;
    signal_state signals_;
    std::vector<job*> running_;
    std::vector<pollfd> polled_;
    const worker_setup setup_;
    size_t next_ = 0, done_ = 0, failed_ = 0;
    int stop_signal_ = 0;  // the first stop signal, once one has come
};

}  // namespace

int run_workers(const batch_task& t, const batch_options& o, const std::vector<planned_job>& plan) {
    std::vector<job> jobs(plan.size());
    for (size_t k = 0; k < plan.size(); ++k) {
        jobs[k].input = plan[k].input.c_str();
        jobs[k].output = plan[k].output;
    }
    return worker_pool(t, o, &jobs).run();
}

}  // namespace cli
