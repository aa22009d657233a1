/*
 * Builds a scratch directory tree on disk, starts the daemon over it as a child process, and lets
 * a test observe the daemon from outside through the files it leaves and the text it prints. The
 * root must exist before the daemon is started on its path, and should outlive it, since
 * destroying the root deletes the tree. Directory state is read afresh at each call, so successive
 * answers can differ while transfers run.
 */
#include "daemon_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <hidl/HostTransport.h>
#include <host/RuntimeDir.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace kivtest {
namespace {

// A nonzero result from remove() ends the nftw walk, leaving the remaining entries in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void writeFile(const std::string& path, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ASSERT returns from this helper only; the constructor that called it carries on with the
    // failure recorded.
    ASSERT_GE(fd, 0) << path;
    std::vector<char> bytes(size, 'k');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

}  // namespace

DaemonRoot::DaemonRoot() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kiv-daemon-root-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    mPath = pattern;
    writeFile(mPath + "/src.txt", 100);
    writeFile(mPath + "/big.bin", 4 * 1024 * 1024);
    EXPECT_EQ(mkdir((mPath + "/out").c_str(), 0755), 0);
}

// FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS removes a
// symlink itself instead of following it.
DaemonRoot::~DaemonRoot() { nftw(mPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::set<std::string> DaemonRoot::outNames() const {
    std::set<std::string> names;
    DIR* dir = opendir((mPath + "/out").c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
}

size_t DaemonRoot::partialsInOut() const {
    size_t count = 0;
    // rfind at position 0 tests for a prefix only; each match adds 1.
    for (const std::string& name : outNames()) count += name.rfind(kPartialPrefix, 0) == 0;
    return count;
}

bool DaemonRoot::waitForPartials(size_t count, std::chrono::seconds bound) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    // Polls for at least `count`, so 0 succeeds at once.
    while (partialsInOut() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool DaemonRoot::exists(const std::string& relative) const {
    struct stat st;
    // lstat also finds a dangling symlink.
    return lstat((mPath + "/" + relative).c_str(), &st) == 0;
}

std::unique_ptr<ChildProcess> startDaemon(const std::string& root,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> argv{KIV_DAEMON_PATH, "--root", root};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto daemon = std::make_unique<ChildProcess>(argv);
    // EXPECT lets the child be returned even if the ready line never came.
    EXPECT_TRUE(daemon->waitForLine("kivsyshald: ready")) << daemon->err();
    return daemon;
}

std::vector<std::string> daemonSockets() {
    std::string dir;
    std::string error;
    EXPECT_TRUE(::android::host::openRuntimeDir(&dir, &error)) << error;
    std::vector<std::string> sockets;
    for (const char* descriptor : {"vendor.ruv.hardware.kivsyshal@1.0::IKivsyshal",
                                   "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshal",
                                   "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal"}) {
        sockets.push_back(::android::hardware::host::socketPath(dir, descriptor, "kivsyshal"));
    }
    return sockets;
}

bool hasSanitizerReport(const std::string& text) {
    for (const char* mark :
         {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error"}) {
        if (text.find(mark) != std::string::npos) return true;
    }
    return false;
}

}  // namespace kivtest
