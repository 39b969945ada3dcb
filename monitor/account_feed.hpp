#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_data.hpp"

namespace echolyte::monitor {

/// What the account's shared monitor threads serve: the trader runs registered in one session of
/// the account, the account itself, and the run that started them (its node key is the
/// account's; lines about the shared connections go to its log while it runs). The session's
/// flag ends the threads. With a single run this is that run. Thread-safe.
class AccountFeed {
  public:
    /// The feed of `starter`'s session; `starter` is registered in it.
    explicit AccountFeed(core::RunRef starter);

    /// True while the session goes on.
    [[nodiscard]] bool active() const { return m_session->active(); }
    /// Sleeps up to `seconds`, waking early when the session stops; false when it did.
    bool wait(double seconds) const { return m_session->wait(seconds); }
    /// The session's stop flag.
    [[nodiscard]] const core::RunFlag& flag() const { return m_session->flag(); }
    /// The account the runs trade in.
    [[nodiscard]] const std::shared_ptr<core::Account>& account() const { return m_account; }
    /// The run that started the feed.
    [[nodiscard]] const core::RunRef& starter() const { return m_starter; }
    /// The node provider's key (the starter's; every run of an account has the same).
    [[nodiscard]] std::string node_key() const { return m_starter->node_key(); }

    /// The registered runs still active, in the order they were registered.
    [[nodiscard]] std::vector<core::RunRef> runs() const { return m_session->runs(); }
    /// Changes with every change of the registry.
    [[nodiscard]] std::uint64_t generation() const { return m_session->generation(); }
    /// The maker topics of the registered runs' traders, in order, each once (runs without a
    /// trader left out).
    [[nodiscard]] std::vector<std::string> maker_topics() const;
    /// The run whose trader is the maker named by a log's topic (either case). A log that names
    /// no maker belongs to the only run when there is just one; otherwise, and for a maker that
    /// is no registered trader, nothing.
    [[nodiscard]] core::RunRef run_of_maker(std::string_view topic) const;
    /// The run that follows the trader with this wallet (either case); nothing when none does.
    [[nodiscard]] core::RunRef run_of_wallet(std::string_view wallet) const;

    /// Queues a line about a shared connection once: on the starter's log while it runs, else
    /// on the first active run's, else (the session is over) on the starter's.
    void log(std::string msg, bool error = false) const;

  private:
    struct Route {
        std::string topic;
        std::string wallet;
        core::RunRef run;
    };
    /// The routes of the registry now (rebuilt when its generation changed); the caller holds
    /// m_mutex.
    const std::vector<Route>& routes_locked() const;

    core::RunRef m_starter;
    std::shared_ptr<core::Account> m_account;
    std::shared_ptr<core::AccountSession> m_session;
    mutable std::mutex m_mutex;  // guards the cached routes
    mutable std::uint64_t m_routes_generation = ~std::uint64_t{0};
    mutable std::vector<Route> m_routes;
};

/// The feed threads share one.
using AccountFeedRef = std::shared_ptr<AccountFeed>;

}  // namespace echolyte::monitor
