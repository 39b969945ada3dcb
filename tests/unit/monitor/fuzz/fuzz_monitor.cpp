// libFuzzer target: arbitrary text through the chain subscription's message router and the
// fill decoders. Neither may crash, hang or trip a sanitizer on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "monitor/contracts.hpp"
#include "monitor/fill_decoder.hpp"
#include "monitor/log_router.hpp"

using namespace echolyte::monitor;

namespace {
double fixed_clock() {
    return 1'750'000'000.0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    echolyte::core::set_wall_clock(&fixed_clock);  // events of both routers compare equal
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The whole message, as the subscription receives it: the one-pass scan must route
    // exactly as the full parse does.
    RoutedMessage routed = route_message(text);
    RoutedMessage reference = route_message_full(text);
    if (routed.kind != reference.kind || routed.tx_hash != reference.tx_hash ||
        routed.event.has_value() != reference.event.has_value() ||
        (routed.event && routed.event->json() != reference.event->json()))
        __builtin_trap();
    if (routed.event) (void)routed.event->json().dump();

    // The message as a log, through every decoder directly.
    if (auto log = extract_log(text)) {
        (void)route_log(*log);
        (void)decode_ctf_event(*log);
        (void)decode_v2_fill(*log);
    }

    // The text as the data of a log of each layout.
    const std::string raw(text);
    for (std::string_view topic : {ORDER_FILLED_TOPIC, ORDER_FILLED_V2_TOPIC}) {
        nlohmann::json log = {{"topics", {std::string(topic)}}, {"data", raw}};
        if (auto ev = decode_fill_log(log)) (void)ev->asset();
    }
    if (size >= 64) (void)hex_word_to_decimal(text.substr(0, 64));
    return 0;
}
