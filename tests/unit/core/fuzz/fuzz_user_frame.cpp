// libFuzzer target: arbitrary text through the user channel's frame decoder. It may not crash,
// hang or trip a sanitizer on any input, and what it hands out keeps its promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/user_updates.hpp"

using namespace echolyte::core;

namespace {

bool sane(double v) {
    return std::isfinite(v) && v >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& ev : parse_user_frame(text)) {
        if (ev.kind == UserChannelEvent::Kind::trade) {
            const UserTrade& t = ev.trade;
            if (t.trade_id.empty() || !sane(t.size) || !sane(t.price) || !sane(t.match_time) ||
                !sane(t.timestamp))
                __builtin_trap();
            for (const auto& m : t.maker_orders)
                if (m.order_id.empty() || !sane(m.matched_amount) || !sane(m.price))
                    __builtin_trap();
        } else if (ev.kind == UserChannelEvent::Kind::order) {
            const UserOrder& o = ev.order;
            if (o.order_id.empty() || !sane(o.original_size) || !sane(o.size_matched) ||
                !sane(o.price) || !sane(o.timestamp) || o.status.rfind("ORDER_STATUS_", 0) == 0)
                __builtin_trap();
        } else {
            __builtin_trap();  // the decoder never makes connection events
        }
    }
    return 0;
}
