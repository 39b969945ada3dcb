// Decoding the order book's user channel frames into plain update records.
#include <gtest/gtest.h>

#include "core/user_updates.hpp"

namespace echolyte::core {
namespace {

using Kind = UserChannelEvent::Kind;

// A trade message in the exchange's shape, with the match time spelt "matchtime" and the
// stamps in milliseconds.
constexpr const char* MAKER_TRADE = R"({
  "event_type":"trade","type":"TRADE","id":"28c4d2eb-bbea-40e7-a9f0-b2fdb56b2c2e",
  "taker_order_id":"0x06bc63e346ed4ceddce9efd6b3af37c8f8f440c92fe7da6b2d0f9e4ccbc50c42",
  "maker_orders":[
    {"order_id":"0xFF354cd7ca7539dfa9c28d90943ab5779a4eac34b9b37a757d7b32bdfb11790b",
     "matched_amount":"10","price":"0.57","asset_id":"52114319501245","owner":"key-1",
     "outcome":"YES"},
    {"order_id":"0xaa","matched_amount":4.5,"price":0.56,"asset_id":"52114319501245",
     "owner":"key-2"},
    {"matched_amount":"3","price":"0.5"},
    "junk"],
  "asset_id":"52114319501245","market":"0xbd31dc8a","side":"buy","size":"14.5","price":"0.57",
  "status":"matched","matchtime":"1672290701000","timestamp":"1672290701123",
  "trader_side":"MAKER","transaction_hash":"0xabc","owner":"key-1"})";

// One full trade frame, checked field by field. Status and side arrive in lower case and come out
// in upper case, while ids keep their spelling, as the mixed-case maker order id shows.
TEST(UserFrame, TradeMessageBecomesATradeRecord) {
    const auto events = parse_user_frame(MAKER_TRADE);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, Kind::trade);
    const UserTrade& t = events[0].trade;
    EXPECT_EQ(t.trade_id, "28c4d2eb-bbea-40e7-a9f0-b2fdb56b2c2e");
    EXPECT_EQ(t.status, "MATCHED");
    EXPECT_EQ(t.taker_order_id,
              "0x06bc63e346ed4ceddce9efd6b3af37c8f8f440c92fe7da6b2d0f9e4ccbc50c42");
    EXPECT_EQ(t.side, "BUY");
    EXPECT_EQ(t.size, 14.5);
    EXPECT_EQ(t.price, 0.57);
    EXPECT_EQ(t.asset_id, "52114319501245");
    EXPECT_EQ(t.market, "0xbd31dc8a");
    EXPECT_EQ(t.trader_side, "MAKER");
    EXPECT_EQ(t.transaction_hash, "0xabc");
    // Milliseconds on the wire, seconds in the record.
    EXPECT_DOUBLE_EQ(t.match_time, 1672290701.0);
    // The fraction survives: 1672290701123 ms gives 1672290701.123 s, not a whole second.
    EXPECT_DOUBLE_EQ(t.timestamp, 1672290701.123);
    // Maker entries without an order id (or not objects) are left out; numbers and decimal
    // texts both read.
    ASSERT_EQ(t.maker_orders.size(), 2u);
    EXPECT_EQ(t.maker_orders[0].order_id,
              "0xFF354cd7ca7539dfa9c28d90943ab5779a4eac34b9b37a757d7b32bdfb11790b");
    EXPECT_EQ(t.maker_orders[0].owner, "key-1");
    EXPECT_EQ(t.maker_orders[0].matched_amount, 10.0);
    EXPECT_EQ(t.maker_orders[0].price, 0.57);
    EXPECT_EQ(t.maker_orders[1].matched_amount, 4.5);
    EXPECT_EQ(t.maker_orders[1].price, 0.56);
}

// The frame does not name the unit of a stamp, so the size of the number has to tell it:
// 1700000000 is read as seconds and 1700000000000 as milliseconds, both giving the same time. A
// stamp may be a text or a number.
TEST(UserFrame, MatchTimeInEitherSpellingAndStampsInSecondsOrMilliseconds) {
    struct Case {
        const char* frame;
        double match_time;
        double timestamp;
    };
    // Each frame carries a kind, an id and its stamps, which is enough for a record. A stamp that
    // is absent, not a number or negative reads as 0 and does not cost the record.
    const Case cases[] = {
        {R"({"event_type":"trade","id":"t","match_time":"1700000000","timestamp":"1700000001"})",
         1700000000.0, 1700000001.0},
        {R"({"event_type":"trade","id":"t","matchtime":"1700000000","timestamp":1700000001500})",
         1700000000.0, 1700000001.5},
        {R"({"event_type":"trade","id":"t","match_time":1700000000000})", 1700000000.0, 0.0},
        {R"({"event_type":"trade","id":"t","match_time":"soon","timestamp":"-5"})", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto events = parse_user_frame(c.frame);
        ASSERT_EQ(events.size(), 1u) << c.frame;
        EXPECT_DOUBLE_EQ(events[0].trade.match_time, c.match_time) << c.frame;
        EXPECT_DOUBLE_EQ(events[0].trade.timestamp, c.timestamp) << c.frame;
    }
}

// Each element of a list is judged by itself, so one that is dropped does not take the others with
// it. Of the seven here the book message, the order and the trade without an id and the bare 42
// go, which leaves three.
TEST(UserFrame, OrderMessagesAndListsOfRecords) {
    const auto events = parse_user_frame(R"([
      {"event_type":"order","id":"0x1","type":"placement","status":"ORDER_STATUS_LIVE",
       "original_size":"10","size_matched":"0","price":"0.57","side":"SELL","asset_id":"7",
       "market":"0xm","timestamp":"1700000000"},
      {"event_type":"order","id":"0x1","type":"UPDATE","status":"live","size_matched":"4"},
      {"event_type":"order","id":"0x1","type":"CANCELLATION","status":"CANCELED"},
      {"event_type":"book","asset_id":"7"},
      {"event_type":"order","type":"UPDATE"},
      {"event_type":"trade","status":"MINED"},
      42])");
    ASSERT_EQ(events.size(), 3u);
    // Three stages of one order stay three records; nothing is merged by id, and the checks by
    // index below rely on the order of the frame.
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, Kind::order);
        EXPECT_EQ(e.order.order_id, "0x1");
    }
    const UserOrder& placed = events[0].order;
    EXPECT_EQ(placed.type, "PLACEMENT");
    // The ORDER_STATUS_ prefix is cut off, so this and the plain live of the next record come out
    // equal.
    EXPECT_EQ(placed.status, "LIVE");
    EXPECT_EQ(placed.side, "SELL");
    EXPECT_EQ(placed.original_size, 10.0);
    EXPECT_EQ(placed.price, 0.57);
    EXPECT_EQ(placed.asset_id, "7");
    EXPECT_EQ(placed.market, "0xm");
    EXPECT_EQ(placed.timestamp, 1700000000.0);
    EXPECT_EQ(events[1].order.status, "LIVE");
    EXPECT_EQ(events[1].order.size_matched, 4.0);
    EXPECT_EQ(events[2].order.type, "CANCELLATION");
    EXPECT_EQ(events[2].order.status, "CANCELED");
}

// An id has to be a non-empty text: the empty one and the number 7 are refused. A list inside a
// list is not searched, and a record without event_type is dropped even if it has a status. Broken
// JSON must give an empty result too, not an exception.
TEST(UserFrame, AnythingElseGivesNothing) {
    for (const char* frame :
         {"", "PONG", "  PONG\n", "PING", "not json", "{", "[]", "null", "42", "\"trade\"",
          R"({"event_type":"trade"})", R"({"event_type":"trade","id":""})",
          R"({"event_type":"trade","id":7})", R"({"event_type":"price_change","id":"x"})",
          R"({"id":"x","status":"MATCHED"})", R"([[{"event_type":"trade","id":"x"}]])"}) {
        EXPECT_TRUE(parse_user_frame(frame).empty()) << frame;
    }
}

// A bad amount costs the amount, not the record: -3, nan, null and 1e400, which is beyond the
// range of a double, each read as 0. A 0 in a record can therefore also stand for an amount that
// could not be read.
TEST(UserFrame, AmountsThatAreNoAmountReadAsNothing) {
    const auto events = parse_user_frame(
        R"({"event_type":"trade","id":"t","size":"-3","price":"nan","maker_orders":[
            {"order_id":"0x1","matched_amount":"1e400","price":null}]})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trade.size, 0.0);
    EXPECT_EQ(events[0].trade.price, 0.0);
    ASSERT_EQ(events[0].trade.maker_orders.size(), 1u);
    EXPECT_EQ(events[0].trade.maker_orders[0].matched_amount, 0.0);
}

// is_known_trade_status compares exactly, so the lower-case matched fails it. A status has to be
// in upper case first, which parse_user_frame sees to for trades.
TEST(UserFrame, StatusHelpers) {
    for (const char* s : {"MATCHED", "MINED", "CONFIRMED", "RETRYING", "FAILED"})
        EXPECT_TRUE(is_known_trade_status(s)) << s;
    for (const char* s : {"", "matched", "SETTLED", "PENDING"})
        EXPECT_FALSE(is_known_trade_status(s)) << s;
    // The blanks around the text, its lower case and the prefix are all dealt with in one call.
    EXPECT_EQ(normalize_order_status(" order_status_canceled_market_resolved "),
              "CANCELED_MARKET_RESOLVED");
    EXPECT_EQ(normalize_order_status("Live"), "LIVE");
}

}  // namespace
}  // namespace echolyte::core
