/*
 * Routes wallets and log topics to the trader runs of one session. The constructor registers the
 * starter in its session; each lookup then takes m_mutex and goes through routes_locked, which
 * rebuilds the cached list of topic, wallet and run when the session's generation has moved. The
 * lookups for a single run compare text without regard to letter case. Log lines go to the
 * starter, or to another active run once it has stopped.
 */
#include "monitor/account_feed.hpp"

#include <algorithm>

#include "core/params.hpp"

namespace echolyte::monitor {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Equal texts whatever the case of their letters (hexadecimal digits).
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

AccountFeed::AccountFeed(core::RunRef starter)
    : m_starter(std::move(starter)),
      m_account(m_starter->account()),
      m_session(m_starter->session()) {
    m_session->add(m_starter);
}

const std::vector<AccountFeed::Route>& AccountFeed::routes_locked() const {
    // The generation is read before the runs: a run registered in between moves it again, so the
    // next call rebuilds the list instead of keeping one that lacks it.
    const std::uint64_t generation = m_session->generation();
    if (generation == m_routes_generation) return m_routes;
    m_routes.clear();
    for (auto& run : m_session->runs()) {
        std::string wallet = run->target_wallet();
        if (wallet.empty()) continue;
        std::string topic = core::make_maker_topic(wallet);
        m_routes.push_back({std::move(topic), std::move(wallet), std::move(run)});
    }
    m_routes_generation = generation;
    return m_routes;
}

std::vector<std::string> AccountFeed::maker_topics() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // Two runs that follow the same wallet produce equal topics; the search keeps the first and
    // the order of the routes.
    for (const auto& r : routes_locked())
        if (std::find(out.begin(), out.end(), r.topic) == out.end()) out.push_back(r.topic);
    return out;
}

core::RunRef AccountFeed::run_of_maker(std::string_view topic) const {
    std::lock_guard lock(m_mutex);
    const auto& routes = routes_locked();
    if (topic.empty()) return routes.size() == 1 ? routes.front().run : nullptr;
    for (const auto& r : routes)
        if (same_text(r.topic, topic)) return r.run;
    return nullptr;
}

core::RunRef AccountFeed::run_of_wallet(std::string_view wallet) const {
    std::lock_guard lock(m_mutex);
    for (const auto& r : routes_locked())
        if (same_text(r.wallet, wallet)) return r.run;
    return nullptr;
}

void AccountFeed::log(std::string msg, bool error) const {
    if (!m_starter->active()) {
        const auto runs = m_session->runs();
        if (!runs.empty()) return runs.front()->log(std::move(msg), error);
    }
    m_starter->log(std::move(msg), error);
}

}  // namespace echolyte::monitor
