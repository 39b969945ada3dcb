#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_data.hpp"
#include "monitor/chain_feed.hpp"

namespace echolyte::monitor {

/// Widest block range asked of eth_getLogs in one request (the provider serves up to 2,000
/// blocks without a cap on the answer's size).
inline constexpr std::uint64_t BACKFILL_CHUNK_BLOCKS = 2000;
/// Sends of one back-fill request before the pass gives up (the first and four repeats).
inline constexpr int BACKFILL_ATTEMPTS = 5;
/// Blocks whose time one back-fill chunk reads (eth_getBlockByNumber), newest first; older
/// blocks of the chunk are dated from them.
inline constexpr std::size_t BACKFILL_BLOCK_READS = 32;
/// Time allowed for one back-fill request, seconds.
inline constexpr double BACKFILL_TIMEOUT_S = 10.0;

/// The eth_getLogs filters (address and topics) of the subscribe requests, in their order.
[[nodiscard]] std::vector<nlohmann::json> backfill_filters(
    const std::vector<std::string>& requests);

/// How a back-fill pass ended.
struct BackfillOutcome {
    bool complete = false;     ///< every block up to the head was read (or the run stopped)
    std::uint64_t from = 0;    ///< first block read
    std::uint64_t to = 0;      ///< the head read (0 when it could not be read)
    std::uint64_t resume = 0;  ///< when not complete: the first block not read
    int queued = 0;            ///< fills queued and neg-risk lookups started
};

/// Reads back, over the node's HTTP endpoint, the logs of the blocks the subscription may have
/// missed while it was away, and hands them to the feed like live logs (so a fill also seen
/// live is queued once). Passes run one at a time on a thread of their own; a request that
/// comes while a pass runs is served by the next pass. A pass that fails for good leaves its first
/// unread block to the next request.
class ChainBackfill : public std::enable_shared_from_this<ChainBackfill> {
  public:
    /// `url`: the node's HTTP JSON-RPC URL, key included (never logged). It reads for the
    /// runs of `feed`'s account feed and ends with its session.
    ChainBackfill(std::shared_ptr<ChainFeed> feed, std::vector<nlohmann::json> filters,
                  std::string url, std::string key);

    /// The filters of the next reads (the followed traders changed).
    void set_filters(std::vector<nlohmann::json> filters);

    /// Blocks from `from` to the current head are to be read back.
    void request(std::uint64_t from);
    /// One pass on the calling thread, from `from` to the head read now.
    BackfillOutcome run_pass(std::uint64_t from);
    /// True while a pass is queued or running.
    [[nodiscard]] bool busy() const;

  private:
    struct Answer;
    Answer call_once(const std::string& method, const nlohmann::json& params) const;
    std::optional<nlohmann::json> call(const std::string& method, const nlohmann::json& params,
                                       const std::string& what, bool* refused);
    std::optional<std::vector<nlohmann::json>> read_chunk(std::uint64_t from, std::uint64_t to);
    /// Reads the times of the logs' blocks the feed does not know yet, so that each fill read
    /// back carries the time it happened.
    void date_blocks(const std::vector<nlohmann::json>& logs);
    void drain();
    [[nodiscard]] std::string clean(const std::string& text) const;

    AccountFeedRef m_scope;
    std::shared_ptr<ChainFeed> m_feed;
    std::string m_url;
    std::string m_key;

    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_filters;
    std::uint64_t m_pending = 0;  ///< first block of the next pass; 0: none asked
    std::uint64_t m_resume = 0;   ///< first block a failed pass left unread; 0: none
    bool m_busy = false;
    std::uint64_t m_span = BACKFILL_CHUNK_BLOCKS;  ///< narrowed when the provider asks for less
};

}  // namespace echolyte::monitor
