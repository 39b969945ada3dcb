/*
 * Checks records before they are stored and converts their enums to and from the texts kept in the
 * database. Both directions of a conversion read the same table, so a text written by to_text() is
 * read back as the same value. check_record() and kind_name() visit the record variant, with one
 * overload for each record type. An empty string from check_record() means that no problem was
 * found; otherwise it names the first one.
 */
#include "journal/records.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/registries.hpp"

namespace echolyte::journal {

namespace {

// N must equal the number of pairs listed: a larger N would pad the table with pairs of a zero
// enum value and an empty text.
template <class E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// These texts are stored in rows, so changing one makes rows already written unreadable to the
// matching lookup.
constexpr Names<FillSource, 2> FILL_SOURCES{
    {{FillSource::chain, "chain"}, {FillSource::activity, "activity"}}};
constexpr Names<Verdict, 3> VERDICTS{
    {{Verdict::copied, "copied"}, {Verdict::skipped, "skipped"}, {Verdict::failed, "failed"}}};
// The text "posted" is also written out in the SQL that inserts an order, so the two must stay the
// same.
constexpr Names<OrderState, 7> ORDER_STATES{{{OrderState::posted, "posted"},
                                             {OrderState::pending, "pending"},
                                             {OrderState::resting, "resting"},
                                             {OrderState::matched, "matched"},
                                             {OrderState::confirmed, "confirmed"},
                                             {OrderState::cancelled, "cancelled"},
                                             {OrderState::failed, "failed"}}};
constexpr Names<TradeKind, 4> TRADE_KINDS{{{TradeKind::buy, "buy"},
                                           {TradeKind::sell, "sell"},
                                           {TradeKind::auto_sell, "auto-sell"},
                                           {TradeKind::redeem, "redeem"}}};

template <class E, std::size_t N>
std::string_view name_of(const Names<E, N>& names, E v) {
    for (const auto& [value, name] : names)
        if (value == v) return name;
    // Reached when the value has no pair in the table. The views returned elsewhere point to
    // string literals, so callers may keep them.
    return "";
}

// The match is exact, including case: "copied" gives a verdict, "Copied" gives nullopt.
template <class E, std::size_t N>
std::optional<E> value_of(const Names<E, N>& names, std::string_view text) {
    for (const auto& [value, name] : names)
        if (name == text) return value;
    return std::nullopt;
}

/// Collects the first problem of a record.
class Checker {
  public:
    // Infinity is refused as well as NaN. SQLite stores NaN as NULL, so without this test the
    // value would be lost silently. The test for an empty m_error keeps the first problem when
    // several fields are bad.
    Checker& number(const char* field, double v) {
        if (m_error.empty() && !std::isfinite(v)) m_error = std::string(field) + " is not a number";
        return *this;
    }
    // An absent value is acceptable and will be stored as NULL; a present one must be finite.
    Checker& number(const char* field, const std::optional<double>& v) {
        return v ? number(field, *v) : *this;
    }
    Checker& key(const char* field, const std::string& v) {
        if (m_error.empty() && v.empty()) m_error = std::string(field) + " is empty";
        return *this;
    }
    // Stored books have positive ids; 0 is what RecordWriter::book() returns when it finds no row.
    Checker& book(BookId id) {
        if (m_error.empty() && id <= 0) m_error = "no book";
        return *this;
    }
    // Returns a copy because the Checker is a temporary that ends with the expression it is used
    // in.
    [[nodiscard]] std::string result() const { return m_error; }

  private:
    std::string m_error;
};

// Tests the fields a row cannot do without and the numbers; other texts, such as titles, may be
// empty or placeholders. The order of the calls decides which problem is reported: a fill with
// book 0 and an empty hash gives "no book".
struct Check {
    std::string operator()(const TraderFill& r) const {
        return Checker{}
            .book(r.book)
            .key("tx_hash", r.tx_hash)
            .number("price", r.price)
            .number("size", r.size)
            .number("usdc", r.usdc)
            .number("event_time", r.event_time)
            .number("detected_at", r.detected_at)
            .result();
    }
    std::string operator()(const CopyDecision& r) const {
        return Checker{}
            .book(r.book)
            .key("copy_id", r.copy_id)
            .number("trader_usdc", r.trader_usdc)
            .number("price", r.price)
            .number("shares", r.shares)
            .number("usdc", r.usdc)
            .number("decided_at", r.decided_at)
            .result();
    }
    std::string operator()(const OrderPlaced& r) const {
        return Checker{}
            .book(r.book)
            .key("order_hash", r.order_hash)
            .number("price", r.price)
            .number("size", r.size)
            .number("created_at", r.created_at)
            .result();
    }
    std::string operator()(const OrderStateChange& r) const {
        return Checker{}.book(r.book).key("order_hash", r.order_hash).number("at", r.at).result();
    }
    std::string operator()(const OrderFill& r) const {
        return Checker{}
            .book(r.book)
            .key("order_hash", r.order_hash)
            .key("trade_id", r.trade_id)
            .number("shares", r.shares)
            .number("price", r.price)
            .number("at", r.at)
            .result();
    }
    // The row id is not tested, because an empty one is valid: it is stored as NULL and makes a
    // new row.
    std::string operator()(const TradeRecord& r) const {
        return Checker{}
            .book(r.book)
            .number("price", r.price)
            .number("shares", r.shares)
            .number("usdc", r.usdc)
            .number("pnl", r.pnl)
            .number("fee", r.fee)
            .number("at", r.at)
            .result();
    }
    // Zero shares pass, since that is how a position is closed. The token is required because,
    // with the book, it selects the row to update or delete.
    std::string operator()(const PositionRecord& r) const {
        return Checker{}
            .book(r.book)
            .key("token", r.token)
            .number("shares", r.shares)
            .number("cost", r.cost)
            .number("at", r.at)
            .result();
    }
    std::string operator()(const SpendRecord& r) const {
        return Checker{}.book(r.book).number("usdc", r.usdc).number("at", r.at).result();
    }
    std::string operator()(const BalanceRead& r) const {
        return Checker{}.book(r.book).number("usdc", r.usdc).number("at", r.at).result();
    }
    // The stage itself is not tested here; the writer skips a value outside its table.
    std::string operator()(const CopyStage& r) const {
        return Checker{}.book(r.book).key("copy_id", r.copy_id).number("at", r.at).result();
    }
    // A title is required because the record exists to replace placeholders. The outcome may still
    // be unknown, in which case the title alone is filled in.
    std::string operator()(const TokenNames& r) const {
        std::string problem = Checker{}.book(r.book).key("token", r.token).result();
        if (problem.empty() && unnamed_title(r.title)) problem = "the title names no market";
        return problem;
    }
};

// Gives each record type a readable name; these words are separate from the texts stored in the
// database.
struct KindName {
    std::string_view operator()(const TraderFill&) const { return "trader fill"; }
    std::string_view operator()(const CopyDecision&) const { return "copy decision"; }
    std::string_view operator()(const OrderPlaced&) const { return "order"; }
    std::string_view operator()(const OrderStateChange&) const { return "order state"; }
    std::string_view operator()(const OrderFill&) const { return "order fill"; }
    std::string_view operator()(const TradeRecord&) const { return "trade"; }
    std::string_view operator()(const PositionRecord&) const { return "position"; }
    std::string_view operator()(const SpendRecord&) const { return "spend"; }
    std::string_view operator()(const BalanceRead&) const { return "balance read"; }
    std::string_view operator()(const CopyStage&) const { return "copy stage"; }
    std::string_view operator()(const TokenNames&) const { return "token names"; }
};

}  // namespace

std::string_view to_text(FillSource v) {
    return name_of(FILL_SOURCES, v);
}
std::string_view to_text(Verdict v) {
    return name_of(VERDICTS, v);
}
std::string_view to_text(OrderState v) {
    return name_of(ORDER_STATES, v);
}
std::string_view to_text(TradeKind v) {
    return name_of(TRADE_KINDS, v);
}
// The reverse lookups return nullopt for a text outside their table, so the caller decides what to
// do with such a row.
std::optional<FillSource> fill_source_from(std::string_view text) {
    return value_of(FILL_SOURCES, text);
}
std::optional<Verdict> verdict_from(std::string_view text) {
    return value_of(VERDICTS, text);
}
std::optional<OrderState> order_state_from(std::string_view text) {
    return value_of(ORDER_STATES, text);
}
std::optional<TradeKind> trade_kind_from(std::string_view text) {
    return value_of(TRADE_KINDS, text);
}

// A matched order is not final: it can still become confirmed or failed. Posted, pending and
// resting orders are open too.
bool is_final(OrderState state) {
    return state == OrderState::confirmed || state == OrderState::cancelled ||
           state == OrderState::failed;
}

std::string_view kind_name(const Record& record) {
    return std::visit(KindName{}, record);
}

// Call this before RecordWriter::write(), which does not check values itself.
std::string check_record(const Record& record) {
    return std::visit(Check{}, record);
}

// Empty counts as unnamed along with the placeholder, matching the lists in the writer's SQL.
bool unnamed_title(std::string_view title) {
    return title.empty() || title == core::LOADING_TITLE;
}

// The same test for outcomes, which have a placeholder of their own; title and outcome are judged
// separately because one may be known before the other.
bool unnamed_outcome(std::string_view outcome) {
    return outcome.empty() || outcome == core::UNKNOWN_OUTCOME;
}

}  // namespace echolyte::journal
