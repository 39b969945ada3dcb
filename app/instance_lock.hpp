#pragma once

#include <filesystem>
#include <memory>
#include <string>

class QLockFile;

namespace echolyte::app {

/// Exit code of a program that found another copy running on its data directory.
inline constexpr int EXIT_ALREADY_RUNNING = 3;
/// Name of the lock file in the data directory.
inline constexpr const char* INSTANCE_LOCK_FILE = "echolyte.lock";

/// Keeps a second copy of the program off a data directory for as long as it lives: two
/// copies on one account would copy every trade twice. An operating-system lock (the lock
/// file names its holder): a lock left by a copy that crashed counts as free.
class InstanceLock {
  public:
    /// The outcome of take().
    struct Taken {
        std::unique_ptr<InstanceLock> lock;  ///< null when the directory is taken or unusable
        bool held_elsewhere = false;         ///< another running copy holds it
        long long holder_pid = 0;            ///< the copy that holds it (0: not known)
        std::string error;                   ///< why the lock could not be taken
    };
    /// Takes the lock of `dir` (made when missing) without waiting.
    [[nodiscard]] static Taken take(const std::filesystem::path& dir);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(std::unique_ptr<QLockFile> file);
    std::unique_ptr<QLockFile> m_file;
};

/// "Echolyte is already running with this data directory (pid N)".
[[nodiscard]] std::string already_running_text(long long pid);

}  // namespace echolyte::app
