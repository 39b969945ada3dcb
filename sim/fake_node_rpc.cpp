// The fake node's HTTP JSON-RPC side: eth_blockNumber and eth_getLogs over the logs the node
// has produced, with the provider's limits and error shapes.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "sim/fake_node_impl.hpp"

namespace echolyte::sim {

namespace node_detail {

using nlohmann::json;

// The parameter is an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold. LogFilter lowers both its own addresses and topics and those of the log, so
// matching ignores case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// 436 gives "0x1b4" and 0 gives "0x0".
std::string hex_quantity(std::uint64_t n) {
    std::ostringstream out;
    out << "0x" << std::hex << n;
    return out.str();
}

std::optional<std::uint64_t> parse_quantity(const std::string& text) {
    // Allows one to sixteen digits after the prefix. Sixteen hexadecimal digits fill exactly 64
    // bits, so the loop below cannot overflow, and a bare "0x" is refused.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        // For "0x1b4" v goes 1, then 1 * 16 + 11 = 27, then 27 * 16 + 4 = 436.
        v = v * 16 + static_cast<std::uint64_t>(digit);
    }
    return v;
}

}  // namespace node_detail

namespace {

using nlohmann::json;

/// The widest eth_getLogs range the provider serves without a cap on the answer's size.
constexpr std::uint64_t MAX_LOG_RANGE = 2000;

json rpc_error(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

/// A block parameter: a quantity or a tag; nothing when it is neither.
std::optional<std::uint64_t> block_param(const json& v, std::uint64_t head) {
    // get_logs passes null for an absent bound, so a filter that gives neither fromBlock nor
    // toBlock covers the head block alone.
    if (v.is_null()) return head;
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    if (s == "latest" || s == "pending" || s == "safe" || s == "finalized") return head;
    if (s == "earliest") return 0;
    return node_detail::parse_quantity(s);
}

}  // namespace

json FakeNode::Impl::get_logs(const json& id, const json& params) {
    // LogFilter::parse would accept null as a filter that matches everything, but here the
    // argument must be an object, which the value() lookups below also rely on.
    if (!params.is_array() || params.empty() || !params[0].is_object())
        return rpc_error(id, -32602, "invalid argument 0: expected a filter object");
    const json& f = params[0];
    std::string why;
    const auto filter = node_detail::LogFilter::parse(f, why);
    if (!filter) return rpc_error(id, -32602, "invalid argument 0: " + why);
    std::uint64_t head = 0;
    {
        // Held just long enough to copy the head: the mutex is not recursive and is taken again
        // for the scan. Both bounds are then resolved against the same head, even if a block is
        // mined meanwhile.
        std::lock_guard lock(mutex);
        head = block;
    }
    auto from = block_param(f.value("fromBlock", json()), head);
    auto to = block_param(f.value("toBlock", json()), head);
    if (!from || !to)
        return rpc_error(id, -32602, "invalid argument 0: hex string without 0x prefix");
    // Must come before the width check: with from above to, the unsigned subtraction there would
    // wrap around.
    if (*from > *to) return rpc_error(id, -32602, "invalid block range params");
    if (*to > head) return rpc_error(id, -32000, "block range extends beyond current head block");
    // Both ends count, hence the + 1: 100 to 2099 is 2,000 blocks and passes, while 100 to 2100 is
    // refused with 0x64 to 0x833 suggested.
    if (*to - *from + 1 > MAX_LOG_RANGE) {
        return rpc_error(
            id, -32602,
            "Log response size exceeded. You can make eth_getLogs requests with up to a 2K block "
            "range and no limit on the response size, or you can request any block range with a "
            "cap of 10K logs in the response. Based on your parameters and the response size "
            "limit, this block range should work: [" +
                node_detail::hex_quantity(*from) + ", " +
                node_detail::hex_quantity(*from + MAX_LOG_RANGE - 1) + "]");
    }
    json result = json::array();
    std::lock_guard lock(mutex);
    for (const auto& log : chain_logs) {
        // A log with no blockNumber, or one that does not parse, is left out. The rest keep the
        // order of chain_logs.
        auto n = node_detail::parse_quantity(log.value("blockNumber", ""));
        if (!n || *n < *from || *n > *to || !filter->matches(log)) continue;
        result.push_back(log);
    }
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

json FakeNode::Impl::get_block(const json& id, const json& params) {
    if (!params.is_array() || params.empty())
        return rpc_error(id, -32602, "missing value for required argument 0");
    std::uint64_t head = 0;
    std::optional<std::int64_t> made;
    {
        std::lock_guard lock(mutex);
        head = block;
    }
    auto number = block_param(params[0], head);
    if (!number) return rpc_error(id, -32602, "invalid argument 0: hex string without 0x prefix");
    // A block beyond the head does not exist yet: the node answers null.
    if (*number > head) return {{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}};
    json header = header_of(*number);
    {
        std::lock_guard lock(mutex);
        // Without an entry, the header stays as header_of built it.
        if (auto it = block_times.find(*number); it != block_times.end()) made = it->second;
    }
    if (made) header["timestamp"] = node_detail::hex_quantity(static_cast<std::uint64_t>(*made));
    // Empty even when chain_logs holds logs for this block.
    header["transactions"] = json::array();
    header["uncles"] = json::array();
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", header}};
}

std::pair<int, std::string> FakeNode::Impl::answer_rpc(const std::string& text) {
    // With exceptions turned off, unreadable text yields a discarded value, which is not an object
    // and so ends in the parse error below. The id stays null in that case.
    json body = json::parse(text, nullptr, false);
    json id = body.is_object() ? body.value("id", json()) : json();
    {
        // Checked before the body's shape or method, so a malformed request also uses up one
        // planned failure.
        std::lock_guard lock(mutex);
        if (rpc_failures_left > 0) {
            --rpc_failures_left;
            return {rpc_failure_status,
                    rpc_error(id, -32603, "upstream unavailable, please retry").dump()};
        }
    }
    if (!body.is_object()) return {200, rpc_error(json(), -32700, "parse error").dump()};
    const std::string method = body.value("method", "");
    json answer;
    if (method == "eth_blockNumber") {
        // Locked in this branch only, because get_logs and get_block lock the same mutex
        // themselves and would deadlock if it were already held.
        std::lock_guard lock(mutex);
        answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", node_detail::hex_quantity(block)}};
    } else if (method == "eth_getLogs") {
        answer = get_logs(id, body.value("params", json::array()));
    } else if (method == "eth_getBlockByNumber") {
        answer = get_block(id, body.value("params", json::array()));
    } else {
        answer = rpc_error(id, -32601, "method not found");
    }
    // The configured status also goes out with JSON-RPC errors from the branches above, so by
    // default a refused range arrives as 200 with an error member.
    return {rpc_status.load(), answer.dump()};
}

}  // namespace echolyte::sim
