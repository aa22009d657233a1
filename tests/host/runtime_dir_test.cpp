// The host runtime folder: where the environment puts it, and every folder that must be refused.

#include <gtest/gtest.h>
#include <host/RuntimeDir.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

class RuntimeDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-runtime-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mScratch = pattern;
        saveEnv("KIV_HOST_RUNTIME_DIR", &mSavedKiv, &mHadKiv);
        saveEnv("XDG_RUNTIME_DIR", &mSavedXdg, &mHadXdg);
    }
    void TearDown() override {
        restoreEnv("KIV_HOST_RUNTIME_DIR", mSavedKiv, mHadKiv);
        restoreEnv("XDG_RUNTIME_DIR", mSavedXdg, mHadXdg);
        std::system(("rm -rf " + mScratch).c_str());
    }

    static void saveEnv(const char* name, std::string* saved, bool* had) {
        const char* value = getenv(name);
        *had = value != nullptr;
        if (*had) *saved = value;
    }
    static void restoreEnv(const char* name, const std::string& saved, bool had) {
        if (had) {
            setenv(name, saved.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::string mScratch;
    std::string mSavedKiv, mSavedXdg;
    bool mHadKiv = false, mHadXdg = false;
};

// The environment chooses the folder: the host's own variable first, then XDG's, then /tmp.
TEST_F(RuntimeDirTest, PathFollowsTheEnvironment) {
    setenv("KIV_HOST_RUNTIME_DIR", "/somewhere/kiv", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ("/somewhere/kiv", android::host::runtimeDirPath());
    setenv("KIV_HOST_RUNTIME_DIR", "", 1);
    EXPECT_EQ("/run/user/7/kiv-host", android::host::runtimeDirPath());
    unsetenv("KIV_HOST_RUNTIME_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ("/tmp/kiv-host-" + std::to_string(geteuid()), android::host::runtimeDirPath());
}

// A missing folder is created 0700 and owned by the user; opening it again accepts it.
TEST_F(RuntimeDirTest, CreatesAMissingFolderClosed) {
    const std::string dir = mScratch + "/rt";
    setenv("KIV_HOST_RUNTIME_DIR", dir.c_str(), 1);
    umask(0);  // the folder must come out closed whatever the umask lets through
    std::string path, error;
    const bool opened = android::host::openRuntimeDir(&path, &error);
    umask(022);
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(dir, path);
    struct stat st;
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_TRUE(android::host::openRuntimeDir(&path, &error)) << error;
}

// Every folder that another user could reach into is refused with a reason, and left as it was.
TEST_F(RuntimeDirTest, RefusesFoldersOthersCouldReach) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Case cases[] = {
            {"group and others may enter", [](const std::string& d) { mkdir(d.c_str(), 0755); },
             "mode 0755"},
            {"others may write",
             [](const std::string& d) {
                 mkdir(d.c_str(), 0700);
                 chmod(d.c_str(), 0703);
             },
             "mode 0703"},
            {"a symbolic link to a good folder",
             [this](const std::string& d) {
                 mkdir((mScratch + "/target").c_str(), 0700);
                 symlink((mScratch + "/target").c_str(), d.c_str());
             },
             "symbolic link"},
            {"a regular file",
             [](const std::string& d) { std::fclose(std::fopen(d.c_str(), "w")); },
             "not a directory"},
            {"a missing parent", [](const std::string&) {}, "cannot create"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = mScratch + "/case" + std::to_string(index++);
        if (std::string(c.reason) == "cannot create") dir += "/missing/leaf";
        c.make(dir);
        setenv("KIV_HOST_RUNTIME_DIR", dir.c_str(), 1);
        std::string path = "untouched", error;
        EXPECT_FALSE(android::host::openRuntimeDir(&path, &error));
        EXPECT_EQ("untouched", path);
        EXPECT_NE(std::string::npos, error.find(dir)) << error;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    }
}

// A folder of another user is refused even with a closed mode (only root can make one here).
TEST_F(RuntimeDirTest, RefusesAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const std::string dir = mScratch + "/foreign";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
    setenv("KIV_HOST_RUNTIME_DIR", dir.c_str(), 1);
    std::string path, error;
    EXPECT_FALSE(android::host::openRuntimeDir(&path, &error));
    EXPECT_NE(std::string::npos, error.find("owned by uid 65534")) << error;
}

}  // namespace
