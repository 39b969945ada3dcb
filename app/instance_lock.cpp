/*
 * Guards a data directory with a Qt lock file: take() tries once and returns either an object that
 * keeps the file locked until destroyed, or the reason it failed.
 */
#include "app/instance_lock.hpp"

#include <QLockFile>
#include <QString>

#include <system_error>

namespace echolyte::app {

InstanceLock::InstanceLock(std::unique_ptr<QLockFile> file) : m_file(std::move(file)) {}

InstanceLock::~InstanceLock() {
    if (m_file) m_file->unlock();
}

InstanceLock::Taken InstanceLock::take(const std::filesystem::path& dir) {
    Taken out;
    std::error_code ec;
    // With an error code this does not throw; a directory that could not be made shows up below as
    // a failed lock.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path where = dir / INSTANCE_LOCK_FILE;
    auto file = std::make_unique<QLockFile>(QString::fromStdString(where.string()));
    // Only a dead holder frees the lock, however long a run lasts.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        // The constructor is private, so std::make_unique cannot call it.
        out.lock = std::unique_ptr<InstanceLock>(new InstanceLock(std::move(file)));
        return out;
    }
    if (file->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString app;
        // If the holder cannot be read, holder_pid stays 0 and the message says "pid 0".
        if (file->getLockInfo(&pid, &host, &app)) out.holder_pid = pid;
        out.held_elsewhere = true;
        out.error = already_running_text(out.holder_pid);
        return out;
    }
    out.error = "cannot create the lock file " + where.string() +
                (file->error() == QLockFile::PermissionError ? ": permission denied" : "");
    return out;
}

std::string already_running_text(long long pid) {
    return "Echolyte is already running with this data directory (pid " + std::to_string(pid) + ")";
}

}  // namespace echolyte::app
