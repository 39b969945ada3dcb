// A market whose tick changed since it was cached: the order is signed again for the new tick
// and sent once more, and the log says so in one line, without an error.
#include <gtest/gtest.h>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "support.hpp"
#include "trading/clob_client.hpp"

namespace echolyte::trading {
namespace {

using namespace test;

TEST(TickChange, ARefusalForANewTickIsMendedWithOneInfoLine) {
    sim::FakeClob clob;
    add_markets(clob);
    ASSERT_TRUE(clob.start());
    clob.set_private_delay_ms(30);  // the exchange answers after a moment, as it does
    core::export_env(FAST_ORDER_RETRIES);
    ClobConfig cfg;
    cfg.host = clob.base_url();
    cfg.signature_type = SignatureType::poly_gnosis_safe;
    cfg.funder = FUNDER;
    auto made = ClobClient::create(cfg, KEY);
    ASSERT_TRUE(made) << made.error();
    auto client = *made;
    auto creds = client->create_or_derive_api_creds();
    ASSERT_TRUE(creds) << creds.error();
    client->set_api_creds(*creds);

    OrderArgs args;
    args.token_id = TOKEN_COARSE;
    args.side = Side::buy;
    args.price = 0.555;
    args.size = 10;
    ASSERT_TRUE(client->create_and_post_order(args));  // cached: tick 0.005
    (void)drain_logs();

    clob.set_tick_size(TOKEN_COARSE, "0.01");
    auto placed = client->create_and_post_order(args);
    ASSERT_TRUE(placed) << placed.error();
    const auto orders = clob.accepted_orders();
    ASSERT_EQ(orders.size(), 2u);
    std::vector<std::string> lines;
    std::vector<bool> errors;
    for (auto& e : core::process_log().take_all()) {
        lines.push_back(note(e.text));
        errors.push_back(e.error);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(errors[0]);
    EXPECT_NE(lines[0].find("tick size changed to 0.01: order sent again at " +
                            core::format_fixed(orders[1].price, 2)),
              std::string::npos)
        << lines[0];
    for (const auto& [k, v] : FAST_ORDER_RETRIES) core::unset_env(k);
}

}  // namespace
}  // namespace echolyte::trading
