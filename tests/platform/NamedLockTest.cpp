// SPDX-License-Identifier: MIT
#include "platform/NamedLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/LastError.h"

namespace {

// Points $XDG_RUNTIME_DIR at a fresh directory with the given mode for the test's duration.
class RuntimeDirectory {
  public:
    // The process id keeps concurrent test processes apart, but two objects in one process share
    // the path, and the second would delete the first one's directory.
    explicit RuntimeDirectory(::mode_t mode) {
        path_ = std::filesystem::temp_directory_path() /
                ("trelvane-lock-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        // The mode is set by a separate chmod because create_directory is subject to the umask:
        // under 022, 0777 would come out as 0755 and the shared-directory test would prove
        // nothing.
        std::filesystem::create_directory(path_);
        ::chmod(path_.c_str(), mode);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) {
            old_ = old;
        }
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~RuntimeDirectory() {
        // An empty old_ stands for a variable that was not set.
        if (old_.empty()) {
            ::unsetenv("XDG_RUNTIME_DIR");
        } else {
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        }
        std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string old_;
};

TEST(NamedLockTest, ASecondHolderFindsTheNameTakenUntilTheFirstLetsGo) {
    RuntimeDirectory runtime(0700);
    auto first = std::make_unique<platform::NamedLock>("VlstTrelvane");
    ASSERT_TRUE(first->Held());
    EXPECT_TRUE(std::filesystem::exists(runtime.Path() / "VlstTrelvane"));

    platform::NamedLock second("VlstTrelvane");
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.AlreadyTaken());
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);

    platform::NamedLock other("VxAudioHidLib");
    EXPECT_TRUE(other.Held());

    // Releases the name while second still exists, so third also shows that a failed attempt keeps
    // no claim on it.
    first.reset();
    platform::NamedLock third("VlstTrelvane");
    EXPECT_TRUE(third.Held());
}

TEST(NamedLockTest, ADirectoryOthersCanWriteToIsNotUsed) {
    RuntimeDirectory runtime(0777);
    platform::NamedLock lock("VlstTrelvane");
    EXPECT_FALSE(lock.Held());
    // Not held and not taken either: this failure is kept apart from a name in use.
    EXPECT_FALSE(lock.AlreadyTaken());
    EXPECT_FALSE(std::filesystem::exists(runtime.Path() / "VlstTrelvane"));
}

TEST(NamedLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    RuntimeDirectory runtime(0700);
    // The target does not exist, so a lock that followed the link while creating its file would
    // leave one there.
    const auto target = runtime.Path() / "elsewhere";
    std::filesystem::create_symlink(target, runtime.Path() / "VlstTrelvane");
    platform::NamedLock lock("VlstTrelvane");
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(lock.AlreadyTaken());
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
