// The trading parameters from the settings file (or a headless run's environment): a value
// that cannot be taken is said, never read as something else.
#include <gtest/gtest.h>

#include "core/params.hpp"
#include "settings/settings.hpp"

namespace echolyte::settings::test {
namespace {

struct Case {
    const char* key;
    const char* value;
    bool refused;
};

TEST(TradingParams, TheHourlyCapIsAFractionFromZeroToOne) {
    // Both ends matter: 1 is taken and 1.01 is refused, so 20 meant as a percentage is not read as
    // 2000 percent. An empty value draws no refusal.
    for (const Case& c : {Case{"MAX_HOURLY_PCT", "0.3", false}, Case{"MAX_HOURLY_PCT", "1", false},
                          Case{"MAX_HOURLY_PCT", "20", true}, Case{"MAX_HOURLY_PCT", "1.01", true},
                          Case{"MAX_HOURLY_PCT", "-0.1", true}, Case{"MAX_HOURLY_PCT", "inf", true},
                          Case{"MAX_HOURLY_PCT", "", false}, Case{"BET_RATIO", "nan", true},
                          Case{"DRY_RUN_BALANCE", "500", false}}) {
        // The parameters are process-wide; without this, each round would start from what the
        // previous one applied.
        core::reset_params();
        Settings s;
        s.set(c.key, c.value);
        const auto lines = apply_trading_params(s);
        if (c.refused) {
            // One bad value gives exactly one line, quoting the key and the text as written.
            ASSERT_EQ(lines.size(), 1u) << c.key << "=" << c.value;
            EXPECT_NE(lines[0].find(std::string(c.key) + "=" + c.value + " is refused"),
                      std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.key << "=" << c.value;
        }
    }
    core::reset_params();
    Settings s;
    // Parameters are at their defaults here, so this shows that a refused value leaves the cap
    // alone.
    s.set("MAX_HOURLY_PCT", "20");
    (void)apply_trading_params(s);
    EXPECT_EQ(core::max_hourly_pct(), core::DEFAULT_MAX_HOURLY_PCT);
    s.set("MAX_HOURLY_PCT", "0.35");
    s.set("DRY_RUN_BALANCE", "500");
    EXPECT_TRUE(apply_trading_params(s).empty());
    EXPECT_EQ(core::max_hourly_pct(), 0.35);
    EXPECT_EQ(core::dry_run_balance(), 500.0);
    // Puts back the defaults so that 0.35 and 500 do not reach later tests.
    core::reset_params();
}

}  // namespace
}  // namespace echolyte::settings::test
