#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace echolyte::sim {

/// A loopback stand-in for the order book's user channel (WebSocket on 127.0.0.1, port chosen
/// by the system, path /ws/user). A socket subscribes with its first frame,
/// {"auth":{"apiKey","secret","passphrase"},"markets":[…],"type":"user"}; credentials the
/// authenticator refuses, a first frame of another shape, a socket that does not subscribe
/// within the idle limit and a subscribed socket silent for the idle limit are all dropped
/// without a close frame, as the exchange does. A subscribed socket's text PING is answered
/// with PONG; updates go to the subscribed sockets of their owner (the API key), filtered by
/// the subscription's markets when it names any. The server runs on its own Qt thread; every
/// method may be called from any other thread (a QCoreApplication must exist in the process).
class FakeUserChannel {
  public:
    /// Checks a subscription's credentials (called on the server's thread).
    using Authenticator = std::function<bool(const std::string& api_key, const std::string& secret,
                                             const std::string& passphrase)>;

    explicit FakeUserChannel(Authenticator authenticator);
    ~FakeUserChannel();
    FakeUserChannel(const FakeUserChannel&) = delete;
    FakeUserChannel& operator=(const FakeUserChannel&) = delete;

    /// Binds and serves; false when binding failed.
    bool start();
    /// Closes every connection and stops serving (also done by the destructor).
    void stop();
    /// "ws://127.0.0.1:{port}/ws/user".
    [[nodiscard]] std::string url() const;

    /// Queues a text frame for every subscribed socket of the API key whose subscription takes
    /// the market (returns at once; frames keep the order they were queued in). Dropped while
    /// delivery is off.
    void send(const std::string& api_key, const std::string& market, const std::string& text);

    /// Sockets open now.
    [[nodiscard]] int open_connections() const;
    /// Sockets subscribed now.
    [[nodiscard]] int subscribed_connections() const;
    /// Connections accepted since start.
    [[nodiscard]] int total_connections() const;
    /// Subscriptions refused (bad credentials or a first frame of another shape).
    [[nodiscard]] int refused_subscriptions() const;
    /// PING frames answered.
    [[nodiscard]] int pings() const;
    /// Waits until at least n sockets are subscribed at once.
    bool wait_for_subscribed(int n, double timeout_s) const;
    /// Every update frame delivered, oldest first.
    [[nodiscard]] std::vector<std::string> delivered() const;

    /// Drops every open socket without a close frame.
    void drop_all();
    /// Closes every open socket with a close frame carrying the code.
    void close_all(int code, const std::string& reason = "");
    /// The idle limit in seconds (default 12): a socket that has not subscribed, or a subscribed
    /// one that sent nothing, for this long is dropped.
    void set_idle_timeout(double seconds);
    /// false: updates are lost instead of delivered (sockets stay open, PING is answered), as
    /// when the exchange's feed stalls; true: delivered again. Nothing lost is replayed.
    void set_delivering(bool on);
    /// false: open and new sockets stop reading, so nothing is answered and no idle limit
    /// applies; true: they read again.
    void set_responsive(bool on);

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace echolyte::sim
