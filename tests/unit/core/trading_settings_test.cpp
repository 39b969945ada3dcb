// The trading settings read from the settings at each use: the values taken, the defaults for
// values that cannot be, and the lines that say so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/env.hpp"

namespace core = echolyte::core;

namespace {

// The variables cleared around each test below. A test that exports another setting must add it
// here, or the value stays set for the tests that run after it.
const char* const KEYS[] = {"MIN_PRICE",        "MAX_PRICE",        "MAX_TRADE_AGE_S",
                            "COPY_ORDER_TTL_S", "SELL_ORDER_TTL_S", "SELL_MAX_SLIPPAGE",
                            "MIN_SIZE_POLICY",  "AUTO_SELL"};

class TradingSettings : public ::testing::Test {
  protected:
    // Clearing before a test as well as after it means these settings start unset whatever was
    // exported earlier.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* key : KEYS) core::unset_env(key);
    }
};

TEST_F(TradingSettings, UnsetGivesTheDefaultsAndNoLine) {
    EXPECT_EQ(core::price_band().min, 0.03);
    EXPECT_EQ(core::price_band().max, 0.97);
    EXPECT_TRUE(core::auto_sell_enabled());
    EXPECT_TRUE(core::raise_to_min_size());
    EXPECT_TRUE(core::refused_trading_settings().empty());
}

TEST_F(TradingSettings, EachValueIsTakenOrRefusedWithALine) {
    struct Case {
        const char* key;
        const char* value;
        bool taken;
    };
    // One setting at a time, with the outcome judged by the refusal lines. The ranges differ
    // between settings: 0 is refused as MIN_PRICE but taken as MAX_TRADE_AGE_S.
    const Case cases[] = {
        {"MIN_PRICE", "0.1", true},         {"MIN_PRICE", "\"0.2\"", true},
        {"MIN_PRICE", "0", false},          {"MIN_PRICE", "1", false},
        {"MIN_PRICE", "cheap", false},      {"MAX_PRICE", "0.5", true},
        {"MAX_PRICE", "nan", false},        {"MAX_TRADE_AGE_S", "0", true},
        {"MAX_TRADE_AGE_S", "-5", false},   {"COPY_ORDER_TTL_S", "90", true},
        {"COPY_ORDER_TTL_S", "1m", false},  {"SELL_ORDER_TTL_S", "inf", false},
        {"SELL_MAX_SLIPPAGE", "0.1", true}, {"SELL_MAX_SLIPPAGE", "1.5", false},
        {"MIN_SIZE_POLICY", "Skip", true},  {"MIN_SIZE_POLICY", "round", false},
        {"AUTO_SELL", "0", true},           {"AUTO_SELL", "off", false},
        {"AUTO_SELL", "  ", true},  // blank: no value, the default holds
    };
    for (const Case& c : cases) {
        // Without this the previous case's value would remain, and a refused one would add a
        // second line to the next case.
        clear();
        core::export_env(c.key, c.value);
        const auto lines = core::refused_trading_settings();
        if (c.taken) {
            // lines.front() is evaluated only when the expectation fails, and then the list has an
            // element.
            EXPECT_TRUE(lines.empty()) << c.key << "=" << c.value << ": " << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.key << "=" << c.value;
            // rfind from position 0 can match only at the start, so this is a prefix test:
            // MIN_PRICE set to cheap must give a line that opens with MIN_PRICE=cheap.
            EXPECT_EQ(lines[0].rfind(std::string(c.key) + "=" + c.value + " is refused (", 0), 0u)
                << lines[0];
            EXPECT_NE(lines[0].find("; the default "), std::string::npos) << lines[0];
        }
    }
}

TEST_F(TradingSettings, ARefusedValueGivesItsDefault) {
    core::export_env("MIN_PRICE", "0.1");
    core::export_env("MAX_PRICE", "2");
    EXPECT_EQ(core::price_band().min, 0.1);
    EXPECT_EQ(core::price_band().max, 0.97);
    core::export_env("AUTO_SELL", "0");
    EXPECT_FALSE(core::auto_sell_enabled());
    // A refused value falls back to the default, on, and not to the 0 taken just before.
    core::export_env("AUTO_SELL", "no");
    EXPECT_TRUE(core::auto_sell_enabled());
    core::export_env("SELL_MAX_SLIPPAGE", "-1");
    EXPECT_EQ(core::sell_max_slippage(), 0.05);
}

TEST_F(TradingSettings, ABandWithNothingInItGivesBothDefaults) {
    // Each price lies between 0 and 1; the pair is refused because 0.6 is not below 0.4. Both ends
    // then go back to their defaults, and one line covers the two.
    core::export_env("MIN_PRICE", "0.6");
    core::export_env("MAX_PRICE", "0.4");
    EXPECT_EQ(core::price_band().min, 0.03);
    EXPECT_EQ(core::price_band().max, 0.97);
    const auto lines = core::refused_trading_settings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "MIN_PRICE 0.60 and MAX_PRICE 0.40 are refused (the lowest price must be below the "
              "highest); the defaults 0.03 and 0.97 are used");
    // One end against the other's default.
    core::unset_env("MAX_PRICE");
    // Above the default maximum of 0.97, so the pair is refused although only one end was given.
    core::export_env("MIN_PRICE", "0.98");
    EXPECT_EQ(core::price_band().min, 0.03);
    EXPECT_EQ(core::refused_trading_settings().size(), 1u);
}

}  // namespace
