#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_fake.hpp"

namespace echolyte::sim {

/// A loopback stand-in for the node provider: a WebSocket JSON-RPC server that answers
/// `eth_subscribe` for "logs" and "newHeads" and `eth_unsubscribe`, produces a block every
/// couple of seconds like the chain and pushes log notifications on demand, and an HTTP
/// JSON-RPC endpoint that answers `eth_blockNumber`, `eth_getBlockByNumber` and `eth_getLogs`
/// over the logs it has produced (a range wider than 2,000 blocks is refused, as the provider
/// does). Log filters are read as a node reads them: `address` one address or a list, `topics`
/// up to four positions, each null, one topic or a list of topics (any of them); a malformed
/// filter is refused with the node's error. Both listen on
/// 127.0.0.1 with a port chosen by the system. The WebSocket side runs on its own Qt thread; every
/// method may be called from any other thread (a QCoreApplication must exist in the process).
class FakeNode {
  public:
    FakeNode();
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    /// Starts both servers; false when one could not bind.
    bool start();
    /// Closes every connection and stops both servers (also done by the destructor).
    void stop();

    /// "ws://127.0.0.1:{port}/v2/": the base to which the node key is appended.
    [[nodiscard]] std::string ws_base() const;
    /// "http://127.0.0.1:{port}/v2/".
    [[nodiscard]] std::string http_base() const;

    // --- WebSocket side ---

    /// Connections open now (a muted connection counts until it is dropped).
    [[nodiscard]] int open_connections() const;
    /// Connections accepted since start.
    [[nodiscard]] int total_connections() const;
    /// Waits until at least n connections have been accepted since start.
    bool wait_for_connections(int n, double timeout_s) const;
    /// Subscriptions held by the open connections.
    [[nodiscard]] int subscription_count() const;
    /// Waits until the open connections hold at least n subscriptions.
    bool wait_for_subscriptions(int n, double timeout_s) const;
    /// Waits until an open, delivering connection holds a log subscription whose filter matches
    /// `log` (a client that changed its filter has subscribed again).
    bool wait_for_listener(const nlohmann::json& log, double timeout_s) const;
    /// Every text message received, oldest first.
    [[nodiscard]] std::vector<std::string> received() const;
    /// The request paths of the WebSocket handshakes (they carry the node key).
    [[nodiscard]] std::vector<std::string> handshake_paths() const;

    /// Adds the log to the current block (its blockNumber and blockHash are set to the head's)
    /// and sends it as a notification for every subscription whose filter (address and topics)
    /// matches it; returns the number of notifications sent. The log stays on the chain for
    /// eth_getLogs, so a client that was away can find it there.
    int push_log(const nlohmann::json& log);
    /// The logs of one transaction, added to the current block and sent back to back in one
    /// go, as a node sends the logs of a block it has just imported; returns the number of
    /// notifications sent.
    int push_logs(const std::vector<nlohmann::json>& logs);
    /// The same, returning the notifications sent for each log.
    std::vector<int> push_logs_each(const std::vector<nlohmann::json>& logs);
    /// A reorganisation: the log with this hash and index leaves the chain, and the
    /// subscriptions that match it hear of it again with `"removed": true`. Returns the number
    /// of notifications sent (0 when no such log is on the chain).
    int remove_log(const std::string& tx_hash, int log_index);
    /// Time between two blocks in milliseconds (2,000 by default, as on the chain); 0: no new
    /// block unless mine_block() is called.
    void set_block_interval_ms(int ms);
    /// Produces one block now: the head moves on and newHeads subscribers hear of it.
    void mine_block();
    /// Mines the next block dated `unix_s`, on the node's own thread: no block of the node's
    /// timer comes between choosing the number and mining it.
    void mine_block_at(std::int64_t unix_s);
    /// The connections open now stay open and keep answering pings, but no notification
    /// (head or log) reaches them any more; later connections are served normally.
    void silence_open_connections();
    /// Sends a text message as it stands to every open connection.
    void push_text(const std::string& text);
    /// Closes every open connection with a close frame carrying the code.
    void close_all(int code, const std::string& reason = "");
    /// Drops every open connection without a close frame.
    void drop_all();
    /// false: open and future connections stop reading, so pings go unanswered (and so does
    /// everything else); true: they read again.
    void set_responsive(bool on);
    /// true: subscribe requests get a JSON-RPC error instead of a subscription id.
    void set_reject_subscriptions(bool on);

    // --- HTTP JSON-RPC side ---

    /// Sets the head (the number of the newest block).
    void set_block_number(std::uint64_t n);
    [[nodiscard]] std::uint64_t block_number() const;
    /// Dates a block (Unix seconds) for eth_getBlockByNumber and its next head; blocks are
    /// otherwise dated when they are made.
    void set_block_time(std::uint64_t number, std::int64_t unix_s);
    /// Status of the JSON-RPC answers (200 by default).
    void set_rpc_status(int status);
    /// The next n JSON-RPC requests fail with this status and a JSON-RPC error body.
    void fail_next_rpc(int n, int status = 503);
    /// Delay before each JSON-RPC answer, in milliseconds.
    void set_rpc_delay_ms(int ms);
    /// The JSON-RPC requests seen so far.
    [[nodiscard]] std::vector<RecordedRequest> rpc_requests() const;

    /// A log of an OrderFilled event for tests and the sandbox: topics, data from the given
    /// words (each 64 hexadecimal digits), the transaction hash and log index.
    [[nodiscard]] static nlohmann::json make_log(const std::string& address,
                                                 const std::vector<std::string>& topics,
                                                 const std::vector<std::string>& words,
                                                 const std::string& tx_hash, int log_index = 0);

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

/// A 256-bit ABI word of an unsigned integer given in decimal (64 hexadecimal digits).
[[nodiscard]] std::string abi_word(const std::string& decimal);
/// "0x", 24 zeros and the address without "0x", in lower case: an address as a log topic.
[[nodiscard]] std::string address_topic(const std::string& address);

}  // namespace echolyte::sim
