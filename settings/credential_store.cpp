/*
 * Turns QtKeychain's asynchronous jobs into calls that block and return a StoreResult. Each
 * operation checks usable_here(), builds a job for the current service name and lets run_job()
 * wait until it finishes or times out. Reads, writes and deletes then pass a generic error to
 * classify_failure(), which probes the store to tell an unreachable one from a real failure. The
 * service name, disabled flag and time-out are plain globals without a lock, so their setters
 * belong on the same thread as the operations.
 */
#include "settings/credential_store.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace echolyte::settings {

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 60'000;
// An account name no setting uses; reading it tells whether the store answers at all.
constexpr const char* PROBE_ACCOUNT = "__echolyte_store_check__";

std::string g_service = CREDENTIAL_SERVICE;
bool g_disabled = false;
int g_timeout_ms = DEFAULT_TIMEOUT_MS;

bool usable_here() {
    const auto* app = QCoreApplication::instance();
    return !g_disabled && app != nullptr && QThread::currentThread() == app->thread();
}

StoreResult unavailable(std::string message) {
    return {StoreResult::Status::unavailable, {}, std::move(message)};
}

// Denied access and a missing backend map straight to unavailable; only the default branch yields
// failed, the one status that makes classify_failure() probe the store.
StoreResult from_error(QKeychain::Error error, const QString& text) {
    StoreResult r;
    r.message = text.toStdString();
    switch (error) {
        case QKeychain::NoError:
            r.status = StoreResult::Status::ok;
            break;
        case QKeychain::EntryNotFound:
            r.status = StoreResult::Status::not_found;
            break;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            r.status = StoreResult::Status::unavailable;
            break;
        default:
            r.status = StoreResult::Status::failed;
            break;
    }
    return r;
}

// Runs one job to its end in a local event loop. A job that outlives the time-out is left to
// finish on its own (it deletes itself then) and counts as an unreachable store.
template <class Job>
StoreResult run_job(std::unique_ptr<Job> job, bool* timed_out = nullptr) {
    // The job must outlive its finished signal, because its error and text are read after the
    // loop; the unique_ptr deletes it instead.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain-text copy
    QEventLoop loop;
    // Both the job and the timer quit the loop, so this flag is what tells a finished job from a
    // time-out.
    bool done = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->start();
    timer.start(g_timeout_ms);
    // A job that finishes inside start() has called quit() on a loop that is not running yet,
    // which has no effect; exec() would then wait out the whole time-out.
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        // The handler refers to locals of this call, so it is cut off before the job is left to
        // run past the return.
        QObject::disconnect(job.get(), nullptr, &loop, nullptr);
        job.release()->setAutoDelete(true);
        if (timed_out != nullptr) *timed_out = true;
        return unavailable("the credential store did not answer in time");
    }
    StoreResult r = from_error(job->error(), job->errorString());
    // Write and delete jobs have no textData() getter, so this branch must not be compiled for
    // them.
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
        if (r.ok()) r.value = job->textData().toStdString();
    }
    return r;
}

// QtKeychain reports an unreachable Secret Service (no session bus, no keyring daemon) as a
// generic error; a follow-up read of a missing entry tells it apart from a real failure.
StoreResult classify_failure(StoreResult r) {
    // The probe calls run_job() directly and never comes back here, so there is no recursion.
    if (r.status != StoreResult::Status::failed) return r;
    if (!credential_store_available()) r.status = StoreResult::Status::unavailable;
    return r;
}

QString service_name() {
    return QString::fromStdString(g_service);
}

}  // namespace

bool credential_store_available() {
    if (!usable_here()) return false;
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_name());
    job->setKey(QString::fromLatin1(PROBE_ACCOUNT));
    const StoreResult r = run_job(std::move(job));
    return r.status == StoreResult::Status::ok || r.status == StoreResult::Status::not_found;
}

StoreResult read_secret(const std::string& key) {
    if (!usable_here()) return unavailable("no credential store");
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_name());
    job->setKey(QString::fromStdString(key));
    bool timed_out = false;
    StoreResult r = run_job(std::move(job), &timed_out);
    return timed_out ? r : classify_failure(std::move(r));
}

StoreResult write_secret(const std::string& key, const std::string& value) {
    if (!usable_here()) return unavailable("no credential store");
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_name());
    job->setKey(QString::fromStdString(key));
    job->setTextData(QString::fromStdString(value));
    bool timed_out = false;
    StoreResult r = run_job(std::move(job), &timed_out);
    return timed_out ? r : classify_failure(std::move(r));
}

StoreResult delete_secret(const std::string& key) {
    if (!usable_here()) return unavailable("no credential store");
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_name());
    job->setKey(QString::fromStdString(key));
    bool timed_out = false;
    StoreResult r = run_job(std::move(job), &timed_out);
    // This comes before classify_failure(), so deleting the same key twice succeeds both times.
    if (r.status == StoreResult::Status::not_found) r.status = StoreResult::Status::ok;
    return timed_out ? r : classify_failure(std::move(r));
}

void set_credential_service(const std::string& service) {
    g_service = service.empty() ? std::string(CREDENTIAL_SERVICE) : service;
}

std::string credential_service() {
    return g_service;
}

void set_credential_store_disabled(bool disabled) {
    g_disabled = disabled;
}

bool credential_store_disabled() {
    return g_disabled;
}

void set_credential_timeout_ms(int ms) {
    // Zero or a negative value restores the default of 60 seconds.
    g_timeout_ms = ms > 0 ? ms : DEFAULT_TIMEOUT_MS;
}

}  // namespace echolyte::settings
