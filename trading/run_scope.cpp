/*
 * Binds a task to one run, or to the process when there is none. begin() captures the flag, state
 * record, client slot and tracker once; a default-made scope leaves them null, and the accessors
 * here then fall back to process-wide objects at each call. Within a run, client() fills the slot
 * on first need, and current_client() reads it.
 */
#include "trading/run_scope.hpp"

#include <utility>

#include "trading/client_registry.hpp"

namespace echolyte::trading {

RunScope RunScope::begin(core::RunFlag flag) {
    RunScope scope;
    scope.m_flag = std::move(flag);
    scope.m_state = core::state();
    scope.m_client = std::make_shared<ClientSlot>();
    scope.m_client->generation = clob_client_generation();
    scope.m_tracker = std::make_shared<OrderTracker>(scope.m_state);
    return scope;
}

RunScope RunScope::process() {
    return RunScope();
}

bool RunScope::active() const {
    return !m_flag || core::is_running(m_flag);
}

bool RunScope::wait(double seconds) const {
    return core::sleep_while_running(m_flag ? m_flag : core::make_run_flag(), seconds);
}

std::shared_ptr<core::State> RunScope::state() const {
    return m_state ? m_state : core::state();
}

Result<std::shared_ptr<ClobClient>> RunScope::client() const {
    using R = Result<std::shared_ptr<ClobClient>>;
    if (!m_client) return get_clob_client();
    if (auto existing = current_client()) return R::ok(std::move(existing));
    // Looked up again under the lock: a task that waited here finds the client another one just
    // stored. A failure is not stored, so the next call tries again.
    std::lock_guard create(m_client->create);
    if (auto existing = current_client()) return R::ok(std::move(existing));
    if (!active()) return R::fail("the run was stopped");
    auto created = get_clob_client(m_client->generation);
    if (!created) return created;
    // Created while the run was being stopped: the settings may be new ones already.
    if (!active()) return R::fail("the run was stopped");
    // Taken only for the assignment, after the slow creation is done.
    std::lock_guard slot(m_client->slot);
    m_client->client = *created;
    return created;
}

std::shared_ptr<ClobClient> RunScope::current_client() const {
    if (!m_client) return current_clob_client();
    std::lock_guard slot(m_client->slot);
    return m_client->client;
}

}  // namespace echolyte::trading
