#include "app/sandbox.hpp"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "settings/credential_store.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "sim/sandbox_market.hpp"

namespace echolyte::app {

namespace {

std::atomic<int> g_sessions{0};

/// Credential-store service name while a sandbox runs (the store is off as well).
constexpr const char* SANDBOX_SERVICE = "Echolyte Sandbox";
/// Steps of the copy engine's warm-up with the sandbox's history (more than ten tokens
/// named); the script waits them out.
constexpr int WARMUP_STEPS = 2;

}  // namespace

bool sandbox_active() {
    return g_sessions.load() > 0;
}

sim::SandboxConfig sandbox_config_from_env() {
    sim::SandboxConfig c;
    if (auto v = core::env_value("ECHOLYTE_SANDBOX_PACE")) {
        if (auto pace = core::parse_double(*v); pace && std::isfinite(*pace) && *pace > 0)
            c.fills_per_second = *pace;
    }
    if (auto v = core::env_value("ECHOLYTE_SANDBOX_SEED")) {
        if (auto seed = core::parse_double(*v); seed && *seed >= 0 && *seed < 9.0e15)
            c.seed = static_cast<std::uint64_t>(*seed);
    }
    c.lead_in_s = WARMUP_STEPS * core::seconds(core::WARMUP_STEP) + 1.0;
    return c;
}

SandboxSession::SandboxSession() = default;

SandboxSession::~SandboxSession() {
    stop();
}

bool SandboxSession::prepare(std::string& error) {
    if (m_prepared) return true;
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                               QStringLiteral("/echolyte-sandbox-XXXXXX"));
    if (!dir->isValid()) {
        error = "cannot create a temporary settings directory: " + dir->errorString().toStdString();
        return false;
    }
    dir->setAutoRemove(true);
    // From here on nothing reads or writes the user's settings or credential store.
    settings::set_app_data_dir_override(settings::to_path(dir->path()));
    settings::set_credential_store_disabled(true);
    settings::set_credential_service(SANDBOX_SERVICE);
    m_dir = std::move(dir);
    m_prepared = true;
    ++g_sessions;
    return true;
}

bool SandboxSession::start(const sim::SandboxConfig& config, std::string& error) {
    if (m_market) return true;
    if (!prepare(error)) return false;
    auto market = std::make_unique<sim::SandboxMarket>(config);
    if (!market->start()) {
        error = "cannot start the simulated market on 127.0.0.1";
        return false;
    }
    // The throwaway settings go where the program keeps its settings; the two secrets stay
    // in memory, as they would on a computer without a credential store.
    const settings::SaveResult saved = settings::save_env(market->settings());
    if (!saved.ok) {
        error = "cannot store the sandbox settings: " + saved.error;
        market->stop();
        return false;
    }
    settings::export_settings(settings::load_env());
    core::export_env(market->endpoint_env());
    m_market = std::move(market);
    return true;
}

void SandboxSession::start_script() {
    if (m_market) m_market->start_script();
}

sim::SandboxMarket* SandboxSession::market() {
    return m_market.get();
}

std::filesystem::path SandboxSession::settings_dir() const {
    return m_dir ? settings::to_path(m_dir->path()) : std::filesystem::path();
}

void SandboxSession::stop() {
    if (m_market) {
        m_market->stop();
        for (const auto& [key, value] : m_market->endpoint_env()) core::unset_env(key);
        for (const auto& [key, value] : m_market->settings()) core::unset_env(key);
        m_market.reset();
    }
    if (!m_prepared) return;
    settings::forget_memory_secrets();
    settings::set_app_data_dir_override(std::nullopt);
    settings::set_credential_service("");
    settings::set_credential_store_disabled(false);
    m_dir.reset();  // removes the directory
    m_prepared = false;
    --g_sessions;
}

}  // namespace echolyte::app
