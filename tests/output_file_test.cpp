// SPDX-License-Identifier: MIT
// Where an output's bytes go: through symbolic links to the final name,
// into devices and FIFOs, through an unnamed or a named temporary file, and
// what a failed or killed write leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "image_file.h"
#include "output_file.h"
#include "pixtune.h"

namespace {

using namespace pixtune::detail;
using bytes = std::vector<unsigned char>;

rgba_image view(fixture::image& img) { return rgba_image{img.width, img.height, img.pixels.data()}; }

// The bytes encode_image gives for the image as a new file.
bytes encoded(fixture::image img, image_format format) {
    fixture::temp_dir scratch;
    const std::string path = scratch.path("expected");
    if (!encode_image(path.c_str(), view(img), format)) return {};
    return fixture::read_bytes(path);
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string link_text(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("(not a link)") : std::string(buffer, static_cast<size_t>(n));
}

// How a forked child ended: its exit code, or the signal that ended it.
struct child_end {
    int code = -1;
    int signal = 0;
};

child_end wait_child(pid_t pid) {
    child_end end;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// Runs body in a child with a 4 KiB file-size limit and SIGXFSZ ignored, so
// that a write past the limit fails with EFBIG: a full disk, as far as the
// writer can tell. The alarm turns a write that would block into a failed
// test.
child_end run_with_full_disk(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        alarm(10);
        _exit(body());
    }
    return wait_child(pid);
}

volatile sig_atomic_t fatal_signal = SIGKILL;

void die_by_fatal_signal(int) {
    signal(fatal_signal, SIG_DFL);
    raise(fatal_signal);
}

// Runs body in a child that dies by the signal in mid-write: the first write
// past a 4 KiB file-size limit raises SIGXFSZ, which then ends the process
// itself or raises the signal chosen.
child_end run_killed_mid_write(int signo, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        fatal_signal = signo;
        signal(SIGXFSZ, signo == SIGXFSZ ? SIG_DFL : die_by_fatal_signal);
        struct rlimit limit {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        alarm(10);
        _exit(body());
    }
    return wait_child(pid);
}

// Runs body in a child under an alarm, so that a call that blocks fails the
// test instead of hanging it.
child_end run_guarded(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        alarm(10);
        _exit(body());
    }
    return wait_child(pid);
}

bool unnamed_files_here(const std::string& dir) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool is_temp_name(const std::string& name) { return name.rfind(".pixtune-", 0) == 0; }

void make_dirs(const fixture::temp_dir& dir, std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(mkdir(dir.path(name).c_str(), 0777), 0) << name;
}

// Runs body in a child with user and mount namespaces of its own, with a
// small tmpfs mounted (options as for mount -o) over the directory
// mount_point, which only the child sees. body returns "" when all went as
// expected, else what did not. The result starts with "skip: " where the
// system allows no such namespace or mount.
std::string on_small_file_system(const std::string& mount_point, const std::string& options,
                                 const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(20);
        auto put = [&](const std::string& text) {
            if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
            _exit(0);
        };
        auto write_text = [](const char* path, const std::string& text) {
            const int fd = open(path, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) put(std::string("skip: unshare: ") + strerror(errno));
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            put("skip: no identity map in the user namespace");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0)
            put(std::string("skip: mount: ") + strerror(errno));
        put(body());
    }
    close(fds[1]);
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    const child_end end = wait_child(pid);
    if (end.code != 0) {
        text += " (the child ended with code " + std::to_string(end.code) + ", signal " + std::to_string(end.signal) + ")";
    }
    return text;
}

// "" when path holds exactly the bytes, else what differs.
std::string holds(const std::string& path, const bytes& expected) {
    return fixture::read_bytes(path) == expected ? "" : path + " changed; ";
}

// "" when the directory holds exactly the names, else what it holds.
std::string lists(const std::string& dir, const std::vector<std::string>& expected) {
    const std::vector<std::string> names = fixture::entries_of(dir);
    if (names == expected) return "";
    std::string text = dir + " holds";
    for (const std::string& name : names) text += " " + name;
    return text + "; ";
}

const temp_file both_kinds[] = {temp_file::unnamed_first, temp_file::named};

const char* kind_name(temp_file kind) { return kind == temp_file::named ? "named" : "unnamed"; }

// ---- symbolic links ---------------------------------------------------------

TEST(OutputLink, TheTargetIsReplacedWholeAndTheLinkStays) {
    fixture::temp_dir dir;
    make_dirs(dir, {"a", "b"});
    const std::string target = dir.path("a/target.bmp"), link = dir.path("b/link.bmp");
    for (temp_file kind : both_kinds) {
        fixture::write_bytes(target, bytes(100, 7));
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        if (!fixture::exists(link)) {
            ASSERT_EQ(symlink("../a/target.bmp", link.c_str()), 0);
        }
        const ino_t before = inode_of(target);
        fixture::image img = fixture::noise(16, 8, 1);
        ASSERT_EQ(encode_image(link.c_str(), view(img), FMT_BMP, kind), 1) << kind_name(kind);
        EXPECT_EQ(link_text(link), "../a/target.bmp") << kind_name(kind);
        EXPECT_EQ(fixture::read_bytes(target), encoded(img, FMT_BMP)) << kind_name(kind);
        // A new file took the old one's name: nothing was written into the old one.
        EXPECT_NE(inode_of(target), before) << kind_name(kind);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << kind_name(kind);
        EXPECT_EQ(fixture::entries_of(dir.path("a")), std::vector<std::string>{"target.bmp"});
        EXPECT_EQ(fixture::entries_of(dir.path("b")), std::vector<std::string>{"link.bmp"});
    }
}

// A replacement is a new file under the old name: the name leaves the old
// file's other hard links, which keep its bytes, as a safe save does.
TEST(OutputLink, AHardLinkedOutputIsDetachedAndItsOtherNameKeepsTheOldBytes) {
    fixture::temp_dir dir;
    make_dirs(dir, {"a", "b"});
    const std::string output = dir.path("a/out.bmp"), other = dir.path("b/other.bmp");
    for (temp_file kind : both_kinds) {
        const bytes old_bytes(100, 9);
        fixture::write_bytes(output, old_bytes);
        ASSERT_EQ(chmod(output.c_str(), 0604), 0);
        std::remove(other.c_str());
        ASSERT_EQ(link(output.c_str(), other.c_str()), 0);
        const ino_t before = inode_of(output);
        fixture::image img = fixture::noise(16, 8, 5);
        ASSERT_EQ(encode_image(output.c_str(), view(img), FMT_BMP, kind), 1) << kind_name(kind);
        EXPECT_EQ(fixture::read_bytes(output), encoded(img, FMT_BMP)) << kind_name(kind);
        EXPECT_EQ(fixture::read_bytes(other), old_bytes) << kind_name(kind);
        EXPECT_NE(inode_of(output), before) << kind_name(kind);
        EXPECT_EQ(inode_of(other), before) << kind_name(kind);
        struct stat st {};
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << kind_name(kind);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << kind_name(kind);
        ASSERT_EQ(stat(other.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << kind_name(kind);
        EXPECT_EQ(fixture::entries_of(dir.path("a")), std::vector<std::string>{"out.bmp"}) << kind_name(kind);
    }
}

TEST(OutputLink, AFailedWriteThroughALinkLeavesTheTargetAsItWas) {
    fixture::temp_dir dir;
    make_dirs(dir, {"a", "b"});
    const std::string target = dir.path("a/photo.png"), link = dir.path("b/current.bmp");
    ASSERT_TRUE(fixture::write_image(target, fixture::noise(8, 8, 2)));
    const bytes original = fixture::read_bytes(target);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (temp_file kind : both_kinds) {
        const child_end end = run_with_full_disk([&] {
            fixture::image big = fixture::noise(64, 64, 3);  // 16 KiB as BMP, over the limit
            return encode_image(link.c_str(), view(big), FMT_BMP, kind);
        });
        EXPECT_EQ(end.code, 0) << kind_name(kind);
        EXPECT_EQ(fixture::read_bytes(target), original) << kind_name(kind);
        EXPECT_EQ(link_text(link), target);
        EXPECT_EQ(fixture::entries_of(dir.path("a")), std::vector<std::string>{"photo.png"}) << kind_name(kind);
        EXPECT_EQ(fixture::entries_of(dir.path("b")), std::vector<std::string>{"current.bmp"}) << kind_name(kind);
    }
}

TEST(OutputLink, AChainOfLinksIsFollowedFromEachLinksOwnDirectory) {
    fixture::temp_dir dir;
    make_dirs(dir, {"d1", "d2", "d2/sub", "d3"});
    const std::string first = dir.path("d1/first.png"), second = dir.path("d2/second.png"),
                      third = dir.path("d2/sub/third.png"), final_path = dir.path("d3/final.png");
    // Relative targets, each from its own link's directory, and one absolute.
    ASSERT_EQ(symlink("../d2/second.png", first.c_str()), 0);
    ASSERT_EQ(symlink("sub/third.png", second.c_str()), 0);
    ASSERT_EQ(symlink((dir.root() + "/d2/sub/../../d3/final.png").c_str(), third.c_str()), 0);
    ASSERT_TRUE(fixture::write_image(final_path, fixture::noise(4, 4, 4)));
    const ino_t before = inode_of(final_path);

    fixture::image img = fixture::noise(5, 3, 5);
    ASSERT_EQ(encode_image(first.c_str(), view(img), FMT_PNG), 1);
    EXPECT_EQ(fixture::read_image(final_path), img);
    EXPECT_NE(inode_of(final_path), before);
    EXPECT_EQ(link_text(first), "../d2/second.png");
    EXPECT_EQ(link_text(second), "sub/third.png");
    EXPECT_EQ(fixture::entries_of(dir.path("d1")), std::vector<std::string>{"first.png"});
    EXPECT_EQ(fixture::entries_of(dir.path("d2")), (std::vector<std::string>{"second.png", "sub"}));
    EXPECT_EQ(fixture::entries_of(dir.path("d2/sub")), std::vector<std::string>{"third.png"});
    EXPECT_EQ(fixture::entries_of(dir.path("d3")), std::vector<std::string>{"final.png"});
}

TEST(OutputLink, ADanglingLinkCreatesItsTargetOnlyWhenTheWriteSucceeds) {
    fixture::temp_dir dir;
    make_dirs(dir, {"links", "store"});
    const std::string link = dir.path("links/out.bmp"), target = dir.path("store/new.bmp");
    ASSERT_EQ(symlink("../store/new.bmp", link.c_str()), 0);

    const child_end failed = run_with_full_disk([&] {
        fixture::image big = fixture::noise(64, 64, 6);
        return encode_image(link.c_str(), view(big), FMT_BMP);
    });
    EXPECT_EQ(failed.code, 0);
    EXPECT_EQ(fixture::entries_of(dir.path("store")), std::vector<std::string>{});

    fixture::image img = fixture::noise(3, 3, 7);
    ASSERT_EQ(encode_image(link.c_str(), view(img), FMT_BMP), 1);
    EXPECT_EQ(fixture::read_bytes(target), encoded(img, FMT_BMP));
    EXPECT_EQ(link_text(link), "../store/new.bmp");

    // A dangling link into a directory that does not exist fails.
    const std::string nowhere = dir.path("links/nowhere.bmp");
    ASSERT_EQ(symlink("../missing/new.bmp", nowhere.c_str()), 0);
    EXPECT_EQ(encode_image(nowhere.c_str(), view(img), FMT_BMP), 0);
    EXPECT_FALSE(fixture::exists(dir.path("missing")));
}

TEST(OutputLink, FortyLinksAreFollowedAndFortyOneAreTooMany) {
    fixture::temp_dir dir;
    const int hops = 41;
    for (int k = 0; k < hops; ++k) {
        const std::string from = dir.path("hop" + std::to_string(k) + ".png");
        const std::string to = k + 1 < hops ? "hop" + std::to_string(k + 1) + ".png" : "end.png";
        ASSERT_EQ(symlink(to.c_str(), from.c_str()), 0);
    }
    fixture::image img = fixture::noise(2, 2, 8);
    EXPECT_EQ(encode_image(dir.path("hop0.png").c_str(), view(img), FMT_PNG), 0);
    EXPECT_FALSE(fixture::exists(dir.path("end.png")));
    ASSERT_EQ(encode_image(dir.path("hop1.png").c_str(), view(img), FMT_PNG), 1);
    EXPECT_EQ(fixture::read_image(dir.path("end.png")), img);
}

// Names nothing can replace, each reported as a failed write, with nothing
// created or changed.
TEST(OutputLink, LoopsDirectoriesAndSocketsAreFailedWrites) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::noise(2, 2, 9)));
    make_dirs(dir, {"folder.png"});
    ASSERT_EQ(symlink("loop.png", dir.path("loop.png").c_str()), 0);
    ASSERT_EQ(symlink("pong.png", dir.path("ping.png").c_str()), 0);
    ASSERT_EQ(symlink("ping.png", dir.path("pong.png").c_str()), 0);
    ASSERT_EQ(symlink("folder.png", dir.path("to-folder.png").c_str()), 0);
    ASSERT_EQ(symlink("folder.png/", dir.path("slashed.png").c_str()), 0);
    const std::string socket_path = dir.path("socket.png");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::vector<std::string> before = dir.entries();

    for (const char* name : {"loop.png", "ping.png", "folder.png", "folder.png/.", "folder.png/..", "to-folder.png",
                             "slashed.png", "in.png/", "socket.png", "missing-dir/out.png"}) {
        const std::string out = dir.path(name);
        EXPECT_EQ(pixtune_invert(in.c_str(), out.c_str()), 0) << name;
        EXPECT_EQ(std::string(pixtune_last_error()), "invert: cannot write " + out);
    }
    close(sock);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(fixture::entries_of(dir.path("folder.png")), std::vector<std::string>{});
}

// Whether a temporary file can be made is the final name's directory's
// matter, not the link's: a link in a directory that takes no new files still
// has its target replaced whole, and a target in such a directory is the one
// case written in place.
TEST(OutputLink, TheFinalNamesDirectoryDecidesWhetherToWriteInPlace) {
    fixture::temp_dir dir;
    ASSERT_EQ(chmod(dir.root().c_str(), 0755), 0);
    make_dirs(dir, {"links", "store"});
    const std::string link = dir.path("links/out.png"), target = dir.path("store/target.png");
    ASSERT_EQ(symlink("../store/target.png", link.c_str()), 0);
    const struct {
        mode_t links_mode, store_mode;
        bool in_place;
    } cases[] = {{0555, 0777, false}, {0777, 0555, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(dir.path("store").c_str(), 0777), 0);
        ASSERT_TRUE(fixture::write_image(target, fixture::noise(4, 4, 20)));
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path("links").c_str(), c.links_mode), 0);
        ASSERT_EQ(chmod(dir.path("store").c_str(), c.store_mode), 0);
        const ino_t before = inode_of(target);
        fixture::image img = fixture::noise(4, 4, 21);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Root would ignore the directories' permissions.
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            _exit(encode_image(link.c_str(), view(img), FMT_PNG));
        }
        EXPECT_EQ(wait_child(pid).code, 1) << c.in_place;
        EXPECT_EQ(fixture::read_image(target), img) << c.in_place;
        EXPECT_EQ(inode_of(target) == before, c.in_place);
        EXPECT_EQ(fixture::entries_of(dir.path("store")), std::vector<std::string>{"target.png"});
        EXPECT_EQ(link_text(link), "../store/target.png");
    }
    ASSERT_EQ(chmod(dir.path("links").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.path("store").c_str(), 0777), 0);
}

// Writers racing through one link each replace the target whole: whoever
// renames last wins, and the file is never a mixture.
TEST(OutputLink, ConcurrentWritersThroughOneLinkNeverMixTheirResults) {
    fixture::temp_dir dir;
    make_dirs(dir, {"store"});
    const std::string link = dir.path("current.bmp"), target = dir.path("store/shared.bmp");
    ASSERT_EQ(symlink("store/shared.bmp", link.c_str()), 0);
    constexpr int writers = 11;
    std::vector<fixture::image> images;
    std::vector<bytes> candidates;
    for (int k = 0; k < writers; ++k) {
        images.push_back(fixture::noise(256, 128, 100u + static_cast<unsigned>(k)));
        candidates.push_back(encoded(images.back(), FMT_BMP));
        ASSERT_FALSE(candidates.back().empty());
    }
    for (int round = 0; round < 3; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int k = 0; k < writers; ++k) {
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(gate[1]);
                alarm(20);
                char c;
                if (read(gate[0], &c, 1) != 0) _exit(98);  // all start when the gate closes
                _exit(encode_image(link.c_str(), view(images[static_cast<size_t>(k)]), FMT_BMP));
            }
            pids.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t pid : pids) EXPECT_EQ(wait_child(pid).code, 1);
        const bytes result = fixture::read_bytes(target);
        bool one_of_them = false;
        for (const bytes& candidate : candidates) one_of_them = one_of_them || result == candidate;
        EXPECT_TRUE(one_of_them) << "round " << round << ": a mixture of " << result.size() << " bytes";
        EXPECT_EQ(link_text(link), "store/shared.bmp");
        EXPECT_EQ(fixture::entries_of(dir.path("store")), std::vector<std::string>{"shared.bmp"});
    }
}

// ---- devices and FIFOs ------------------------------------------------------

TEST(OutputSpecial, ADeviceIsWrittenInPlace) {
    fixture::temp_dir dir;
    const std::string link = dir.path("null.png");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    fixture::image img = fixture::noise(4, 4, 10);
    EXPECT_EQ(encode_image("/dev/null", view(img), FMT_PNG), 1);
    EXPECT_EQ(encode_image(link.c_str(), view(img), FMT_PNG), 1);
    EXPECT_EQ(link_text(link), "/dev/null");
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"null.png"});
}

TEST(OutputSpecial, AFifoWithoutAReaderFailsAtOnce) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png"), fifo = dir.path("pipe.png"), link = dir.path("via-link.png");
    ASSERT_TRUE(fixture::write_image(in, fixture::noise(4, 4, 11)));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe.png", link.c_str()), 0);
    for (const std::string& out : {fifo, link}) {
        const child_end end = run_guarded([&] {
            if (pixtune_invert(in.c_str(), out.c_str()) != 0) return 1;
            return std::string(pixtune_last_error()) == "invert: cannot write " + out ? 0 : 2;
        });
        EXPECT_EQ(end.signal, 0) << out << ": the write blocked";
        EXPECT_EQ(end.code, 0) << out;
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "pipe.png", "via-link.png"}));
}

TEST(OutputSpecial, AFifoWithAReaderCarriesTheWholeFile) {
    fixture::temp_dir dir;
    const std::string fifo = dir.path("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fixture::image img = fixture::noise(16, 16, 12);  // about 1 KiB: fits the pipe's buffer
    const child_end end = run_guarded([&] { return encode_image(fifo.c_str(), view(img), FMT_BMP); });
    EXPECT_EQ(end.code, 1);
    bytes got;
    unsigned char buffer[4096];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
    close(reader);
    EXPECT_EQ(got, encoded(img, FMT_BMP));
}

// A reader that goes away midway is a failed write, not the end of the
// writing process by SIGPIPE; the signal mask is left as it was.
TEST(OutputSpecial, AFifoReaderThatLeavesMidwayFailsTheWriteOnly) {
    fixture::temp_dir dir;
    const std::string fifo = dir.path("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(reader);  // the parent's is then the only read end
        signal(SIGPIPE, SIG_DFL);
        alarm(10);
        fixture::image big = fixture::noise(512, 512, 13);  // 1 MiB, far more than the pipe holds
        const int result = encode_image(fifo.c_str(), view(big), FMT_BMP);
        sigset_t mask, pending;
        sigemptyset(&mask);
        sigemptyset(&pending);
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        if (sigismember(&mask, SIGPIPE) || sigismember(&pending, SIGPIPE)) _exit(3);
        _exit(result);
    }
    pollfd wait_for_data{reader, POLLIN, 0};
    ASSERT_EQ(poll(&wait_for_data, 1, 10000), 1);
    unsigned char buffer[512];
    EXPECT_GT(read(reader, buffer, sizeof buffer), 0);
    close(reader);
    const child_end end = wait_child(pid);
    EXPECT_EQ(end.signal, 0) << strsignal(end.signal);
    EXPECT_EQ(end.code, 0);
}

// ---- file systems that refuse --------------------------------------------

// A real full disk, no inodes left and a read-only file system: each call
// fails and the file that was there keeps its bytes. No inode for a
// temporary file is not a directory that takes no new files, so the file is
// not written in place either.
TEST(OutputRefused, AFullOrReadOnlyFileSystemLeavesTheOldFileAsItWas) {
    fixture::temp_dir dir;
    make_dirs(dir, {"fs"});
    const std::string fs = dir.path("fs"), photo = dir.path("fs/photo.png"), link = dir.path("current.bmp");
    ASSERT_EQ(symlink("fs/photo.png", link.c_str()), 0);
    const bytes original(300, 42);
    fixture::image big = fixture::noise(256, 256, 30);  // 256 KiB as BMP
    fixture::image small = fixture::noise(2, 2, 31);

    const std::string full = on_small_file_system(fs, "size=64k", [&] {
        fixture::write_bytes(photo, original);
        std::string wrong;
        for (temp_file kind : both_kinds) {
            for (const std::string& out : {photo, link}) {
                if (encode_image(out.c_str(), view(big), FMT_BMP, kind) != 0) wrong += out + " written; ";
                wrong += holds(photo, original) + lists(fs, {"photo.png"});
            }
        }
        return wrong;
    });
    if (full.rfind("skip: ", 0) == 0) GTEST_SKIP() << full;
    EXPECT_EQ(full, "");

    const std::string no_inodes = on_small_file_system(fs, "nr_inodes=16", [&] {
        fixture::write_bytes(photo, original);
        if (chmod(photo.c_str(), 0666) != 0) return std::string("chmod failed");
        std::vector<std::string> names{"photo.png"};
        for (int k = 0; k < 100; ++k) {
            const std::string name = "filler" + std::to_string(k);
            const int fd = open((fs + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) break;
            close(fd);
            names.push_back(name);
        }
        if (names.size() > 100) return std::string("the inodes never ran out");
        std::sort(names.begin(), names.end());
        std::string wrong;
        for (temp_file kind : both_kinds) {
            for (const std::string& out : {photo, link}) {
                if (encode_image(out.c_str(), view(small), FMT_BMP, kind) != 0) wrong += out + " written; ";
                wrong += holds(photo, original) + lists(fs, names);
            }
        }
        return wrong;
    });
    EXPECT_EQ(no_inodes, "");

    const std::string read_only = on_small_file_system(fs, "size=64k", [&] {
        fixture::write_bytes(photo, original);
        if (chmod(photo.c_str(), 0666) != 0) return std::string("chmod failed");
        if (mount(nullptr, fs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("remount: ") + strerror(errno);
        std::string wrong;
        for (temp_file kind : both_kinds) {
            for (const std::string& out : {photo, link, fs + "/new.bmp"}) {
                if (encode_image(out.c_str(), view(small), FMT_BMP, kind) != 0) wrong += out + " written; ";
            }
            wrong += holds(photo, original) + lists(fs, {"photo.png"});
        }
        return wrong;
    });
    EXPECT_EQ(read_only, "");
}

// ---- unnamed and named temporaries ------------------------------------------

TEST(OutputTemporary, AProcessKilledMidWriteLeavesNothingWithAnUnnamedFile) {
    fixture::temp_dir dir;
    if (!unnamed_files_here(dir.root())) GTEST_SKIP() << "no O_TMPFILE on this file system";
    const std::string old_path = dir.path("old.bmp"), new_path = dir.path("new.bmp");
    fixture::write_bytes(old_path, bytes(300, 42));
    for (int signo : {SIGXFSZ, SIGKILL, SIGTERM, SIGINT}) {
        for (const std::string& out : {old_path, new_path}) {
            const child_end end = run_killed_mid_write(signo, [&] {
                fixture::image big = fixture::noise(64, 64, 14);
                return encode_image(out.c_str(), view(big), FMT_BMP);
            });
            EXPECT_EQ(end.signal, signo) << out;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.bmp"}) << strsignal(signo) << " " << out;
            EXPECT_EQ(fixture::read_bytes(old_path), bytes(300, 42));
        }
    }
}

// Where there is no unnamed file, a killed process leaves its one named
// temporary behind; the old file is still untouched.
TEST(OutputTemporary, AProcessKilledMidWriteLeavesOneNamedTemporaryWithoutOne) {
    fixture::temp_dir dir;
    const std::string old_path = dir.path("old.bmp");
    fixture::write_bytes(old_path, bytes(300, 42));
    const child_end end = run_killed_mid_write(SIGXFSZ, [&] {
        fixture::image big = fixture::noise(64, 64, 15);
        return encode_image(old_path.c_str(), view(big), FMT_BMP, temp_file::named);
    });
    EXPECT_EQ(end.signal, SIGXFSZ);
    const std::vector<std::string> names = dir.entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(is_temp_name(names[0])) << names[0];
    EXPECT_EQ(names[1], "old.bmp");
    EXPECT_EQ(fixture::read_bytes(old_path), bytes(300, 42));
}

TEST(OutputTemporary, AFailedWriteRemovesItsTemporaryEitherWay) {
    fixture::temp_dir dir;
    const std::string old_path = dir.path("old.bmp"), new_path = dir.path("new.bmp");
    fixture::write_bytes(old_path, bytes(300, 42));
    for (temp_file kind : both_kinds) {
        for (const std::string& out : {old_path, new_path}) {
            const child_end end = run_with_full_disk([&] {
                fixture::image big = fixture::noise(64, 64, 16);
                return encode_image(out.c_str(), view(big), FMT_BMP, kind);
            });
            EXPECT_EQ(end.code, 0) << kind_name(kind) << " " << out;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.bmp"}) << kind_name(kind) << " " << out;
            EXPECT_EQ(fixture::read_bytes(old_path), bytes(300, 42));
        }
    }
}

// The temporary's name is short and relative to its directory, so an output
// whose directory's path is close to PATH_MAX is written like any other.
TEST(OutputTemporary, AnOutputInADeepDirectoryNearPathMaxIsWritten) {
    fixture::temp_dir dir;
    const std::string name = "o.bmp";
    std::string deep = dir.root();
    const size_t wanted = PATH_MAX - 1 - 1 - name.size();  // deep + "/" + name + NUL fills PATH_MAX
    while (deep.size() + 1 < wanted) {
        const size_t room = wanted - deep.size() - 1;  // for the next component, after its '/'
        size_t take = std::min<size_t>(room, 200);
        if (room - take == 1) --take;  // one byte left could not hold a '/' and a name
        deep += "/" + std::string(take, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0) << strerror(errno);
    }
    const std::string out = deep + "/" + name;
    ASSERT_GE(out.size(), static_cast<size_t>(PATH_MAX) - 2);
    ASSERT_LT(out.size(), static_cast<size_t>(PATH_MAX));
    for (temp_file kind : both_kinds) {
        for (unsigned seed : {17u, 18u}) {  // a new file, then a replacement
            fixture::image img = fixture::noise(6, 5, seed);
            ASSERT_EQ(encode_image(out.c_str(), view(img), FMT_BMP, kind), 1) << kind_name(kind) << " " << seed;
            EXPECT_EQ(fixture::read_bytes(out), encoded(img, FMT_BMP));
            EXPECT_EQ(fixture::entries_of(deep), std::vector<std::string>{name});
        }
        ASSERT_EQ(unlink(out.c_str()), 0);
    }
}

}  // namespace
