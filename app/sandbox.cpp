#include "app/sandbox.hpp"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <map>
#include <optional>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "journal/journal_file.hpp"
#include "journal/restore.hpp"
#include "settings/credential_store.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "settings/validation.hpp"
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

SandboxSession::SandboxSession(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {}

SandboxSession::~SandboxSession() {
    stop();
}

bool SandboxSession::prepare(std::string& error) {
    if (m_prepared) return true;
    std::unique_ptr<QTemporaryDir> dir;
    std::filesystem::path where = m_data_dir;
    if (where.empty()) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                              QStringLiteral("/echolyte-sandbox-XXXXXX"));
        if (!dir->isValid()) {
            error =
                "cannot create a temporary settings directory: " + dir->errorString().toStdString();
            return false;
        }
        dir->setAutoRemove(true);
        where = settings::to_path(dir->path());
    } else if (std::string why = journal::ensure_directory(where); !why.empty()) {
        error = "cannot use the data directory " + where.string() + ": " + why;
        return false;
    }
    // From here on nothing reads or writes the user's settings or credential store.
    settings::set_app_data_dir_override(where);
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
    auto values = market->settings();
    m_market = std::move(market);
    if (!m_data_dir.empty()) continue_earlier(values);
    const settings::SaveResult saved = settings::save_env(values);
    if (!saved.ok) {
        error = "cannot store the sandbox settings: " + saved.error;
        m_market->stop();
        m_market.reset();
        return false;
    }
    settings::export_settings(settings::load_env());
    core::export_env(m_market->endpoint_env());
    return true;
}

void SandboxSession::start_script() {
    if (m_market) m_market->start_script();
}

sim::SandboxMarket* SandboxSession::market() {
    return m_market.get();
}

std::filesystem::path SandboxSession::settings_dir() const {
    if (!m_data_dir.empty()) return m_prepared ? m_data_dir : std::filesystem::path();
    return m_dir ? settings::to_path(m_dir->path()) : std::filesystem::path();
}

void SandboxSession::continue_earlier(std::vector<std::pair<std::string, std::string>>& values) {
    // The wallet an earlier session on this directory traded for: the new market's throwaway
    // key trades for it, so that the journal's book (wallet, trader) goes on.
    const settings::Settings earlier = settings::load_env();
    const std::string* stored = earlier.find("WALLET_ADDRESS");
    if (stored == nullptr) return;
    const std::string kept = core::strip_quotes(*stored);
    if (settings::check_value("WALLET_ADDRESS", kept)) return;
    const std::string* wallet = &kept;
    const auto& id = m_market->identity();
    for (auto& [key, value] : values)
        if (key == "WALLET_ADDRESS") value = *wallet;
    m_market->clob().set_funder(id.signer, *wallet);
    // The simulated account holds what the books of its traders hold, and the cash it last
    // read (the newest reading of any of them).
    const auto file = m_data_dir / journal::JOURNAL_FILE_NAME;
    std::map<std::string, double> shares;
    std::optional<journal::BalanceRead> last;
    for (const auto& trader : id.traders) {
        const auto book = journal::find_book(file, *wallet, trader.wallet);
        if (!book) continue;
        const auto read = journal::restore(file, *book);
        if (!read.restored) continue;
        for (const auto& p : read.restored->positions)
            if (p.shares > 0) shares[p.token] += p.shares;
        if (const auto& l = read.restored->last_balance; l && (!last || l->at > last->at)) last = l;
    }
    constexpr double UNITS = 1e6;
    for (const auto& [token, held] : shares)
        m_market->clob().set_token_balance(id.signer, token,
                                           static_cast<std::uint64_t>(std::llround(held * UNITS)));
    if (last && last->usdc >= 0)
        m_market->clob().set_balance(id.signer,
                                     static_cast<std::uint64_t>(std::llround(last->usdc * UNITS)));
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
    m_dir.reset();  // removes a temporary directory; a data directory stays
    m_prepared = false;
    --g_sessions;
}

}  // namespace echolyte::app
