/*
 * Builds the scope a run's tasks carry and hands out its order client, created lazily. A scope
 * with a slot creates its client at most once and shares it with every copy of the scope; a scope
 * without one goes to the process's shared client.
 */
#include "trading/run_scope.hpp"

#include <utility>

#include "trading/client_registry.hpp"

namespace echolyte::trading {

RunScope::SharedClient RunScope::share_client() {
    auto slot = std::make_shared<ClientSlot>();
    slot->generation = clob_client_generation();
    return slot;
}

RunScope RunScope::begin(core::RunRef data, SharedClient shared) {
    RunScope scope;
    // Null data keeps the fresh run the member initialiser made, so m_data can be dereferenced
    // below.
    if (data) scope.m_data = std::move(data);
    scope.m_client = shared ? std::move(shared) : share_client();
    scope.m_tracker = std::make_shared<OrderTracker>(scope.m_data->state(), scope.m_data->account(),
                                                     scope.m_data->trader_tag());
    return scope;
}

RunScope RunScope::standalone(core::RunRef data) {
    RunScope scope;
    if (data) scope.m_data = std::move(data);
    return scope;
}

Result<std::shared_ptr<ClobClient>> RunScope::client() const {
    using R = Result<std::shared_ptr<ClobClient>>;
    if (!m_client) return get_clob_client();
    // This comes before the stop check, so a client that already exists is still returned after
    // the run has stopped.
    if (auto existing = current_client()) return R::ok(std::move(existing));
    std::lock_guard create(m_client->create);
    // Another task may have filled the slot while this one waited for the lock.
    if (auto existing = current_client()) return R::ok(std::move(existing));
    if (!active()) return R::fail("the run was stopped");
    auto created = create_clob_client(
        m_client->generation, [data = m_data](std::string line) { data->log(std::move(line)); });
    if (!created) return created;
    // Created while the run was being stopped: the settings may be new ones already.
    if (!active()) return R::fail("the run was stopped");
    std::lock_guard slot(m_client->slot);
    // Stored only on success: after a failure the slot stays empty and the next call tries again.
    m_client->client = *created;
    return created;
}

std::shared_ptr<ClobClient> RunScope::current_client() const {
    if (!m_client) return current_clob_client();
    std::lock_guard slot(m_client->slot);
    return m_client->client;
}

}  // namespace echolyte::trading
