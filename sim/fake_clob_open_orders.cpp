// The fake order book's list of an account's open orders, and the statuses it reports for an
// order.
#include "core/user_updates.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_clob_detail.hpp"
#include "trading/amounts.hpp"

namespace echolyte::sim {

using nlohmann::ordered_json;
using namespace detail;

// Lets a test overwrite the status of a booked order and answers the authenticated query for an
// account's open orders. Both work on the same pair of stores: m_book is keyed by lowercase order
// id, and each entry's index points to the order's record in m_accepted, where the status lives. A
// status set here therefore decides whether the next listing still shows the order.
bool FakeClob::set_book_status(const std::string& order_id, const std::string& status) {
    std::lock_guard lock(m_mutex);
    auto found = m_book.find(lower(order_id));
    if (found == m_book.end()) return false;
    m_accepted[found->second.index].state = status;
    return true;
}

// private_delay and check_l2 each take m_mutex themselves, so they run before the lock below. A
// failed check has already written its 401.
void FakeClob::handle_open_orders(const httplib::Request& req, httplib::Response& res) {
    private_delay();
    const auto account = check_l2(req, res);
    if (!account) return;
    auto param = [&](const char* name) {
        return req.has_param(name) ? req.get_param_value(name) : std::string();
    };
    const std::string id = lower(param("id"));
    const std::string market = lower(param("market"));
    const std::string asset = param("asset_id");
    // Since 2026-12-14 a filter by asset needs its market.
    if (!asset.empty() && market.empty())
        return refuse(res, 400, "market is required when filtering by asset_id");
    const std::string cursor = param("next_cursor");
    // An empty cursor or "MA==" asks for the first page; there is no other, as every match goes
    // out in one reply.
    if (!cursor.empty() && cursor != "MA==") return refuse(res, 400, "invalid next_cursor");
    ordered_json data = ordered_json::array();
    std::lock_guard lock(m_mutex);
    for (const auto& [key, e] : m_book) {
        const AcceptedOrder& a = m_accepted[e.index];
        if (a.account != account->address) continue;
        // An order whose status can no longer match stays in m_book but drops out of the list.
        if (!core::order_status_may_match(a.state)) continue;
        if (!id.empty() && key != id) continue;
        if (!market.empty() && lower(e.market) != market) continue;
        if (!asset.empty() && a.token_id != asset) continue;
        // Base units with 6 decimals: 14925372 is written as "14.925372".
        const std::uint64_t units = e.shares_units;
        const std::uint64_t matched = e.matched_units;
        data.push_back(ordered_json{{"id", a.order_id},
                                    {"status", a.state},
                                    {"owner", a.owner},
                                    {"maker_address", a.maker},
                                    {"market", e.market},
                                    {"asset_id", a.token_id},
                                    {"side", a.side},
                                    {"original_size", amount_text(cpp_int(units))},
                                    {"size_matched", amount_text(cpp_int(matched))},
                                    {"price", trading::shortest_text(a.price)},
                                    {"outcome", e.outcome},
                                    {"expiration", "0"},
                                    {"order_type", a.order_type},
                                    {"created_at", e.created_at}});
    }
    // Read before data is moved into the reply.
    const auto count = data.size();
    reply_json(
        res,
        ordered_json{
            {"limit", 500}, {"next_cursor", "LTE="}, {"count", count}, {"data", std::move(data)}}
            .dump());
}

}  // namespace echolyte::sim
