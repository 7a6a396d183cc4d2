// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string_view>

// A process-wide lock known by name, held for as long as its object lives: an exclusive advisory
// lock (flock) on a file of that name in the user's runtime directory ($XDG_RUNTIME_DIR, else a
// private directory of the user's under the system's temporary directory); on Windows a named
// mutex of that name in the session's namespace. Other processes of
// the same user that ask for the same name find it taken; the lock goes when the object is
// destroyed or the process ends, whatever way it ends.
namespace platform {

class NamedLock {
  public:
    // Takes the lock. On return Held() tells whether it is ours; when it is not, the thread's
    // last-error value says why: ERROR_ALREADY_EXISTS when another process holds the name, any
    // other value when the lock file could not be made.
    explicit NamedLock(std::string_view name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    bool Held() const { return held_; }
    bool AlreadyTaken() const { return alreadyTaken_; }

  private:
#ifdef _WIN32
    void* mutex_ = nullptr;  // the named mutex's handle
#else
    int fd_ = -1;  // the lock file's descriptor
#endif
    bool held_ = false;
    bool alreadyTaken_ = false;
};

#ifndef _WIN32
// The directory the lock files live in, made (private to the user) when missing; empty when no
// safe directory can be had (one that exists but belongs to someone else or is open to others).
std::filesystem::path LockDirectory();
#endif

}  // namespace platform
