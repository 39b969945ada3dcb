// The list of followed traders in the settings file: the first from the keys a one-trader file
// always had, the others from TRADER_n_* entries, each checked like the other trading values.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/traders.hpp"
#include "settings/traders.hpp"
#include "test_support.hpp"

namespace echolyte::settings::test {
namespace {

const std::string A = "0xAbCdEf0123456789aBCdef0123456789ABCDEF01";
const std::string B = "0x2222222222222222222222222222222222222222";
const std::string C = "0x3333333333333333333333333333333333333333";

Settings settings_of(std::initializer_list<std::pair<const char*, std::string>> entries) {
    Settings s;
    for (const auto& [k, v] : entries) s.set(k, v);
    return s;
}

const core::CopyParams FIRST{0.02, 150.0, 0.2, 1000.0};

TEST(Traders, AnOlderFileReadsAsOneTraderWithTheSettingsCopyParameters) {
    const auto list = read_traders(
        settings_of({{"TARGET_WALLET", "\"" + A + "\""}, {"BET_RATIO", "0.5"}, {"LANG", "en"}}),
        FIRST);
    ASSERT_EQ(list.traders.size(), 1u);
    EXPECT_TRUE(list.refused.empty());
    core::TraderConfig expected;
    expected.wallet = A;
    expected.ratio = 0.02;  // what the settings put in force, never read again here
    expected.min_orig_bet = 150.0;
    EXPECT_EQ(list.traders[0], expected);
    EXPECT_EQ(list.traders[0].label, "Tarvik");

    // No trader at all still lists the first, with an empty wallet (nothing to copy).
    const auto none = read_traders({}, FIRST);
    ASSERT_EQ(none.traders.size(), 1u);
    EXPECT_TRUE(none.traders[0].wallet.empty());
}

TEST(Traders, FurtherTradersWithGapsAndTheFirstTradersOwnKeys) {
    const auto list = read_traders(settings_of({{"TARGET_WALLET", A},
                                                {"TRADER_1_LABEL", "  Main\tone "},
                                                {"TRADER_1_MAX_BET", "25"},
                                                {"TRADER_1_ENABLED", "0"},
                                                {"TRADER_5_WALLET", C},
                                                {"TRADER_5_RATIO", "0.005"},
                                                {"TRADER_2_WALLET", B},
                                                {"TRADER_2_LABEL", "Orsa"},
                                                {"TRADER_2_RATIO", "0.02"},
                                                {"TRADER_2_MIN_ORIG_BET", "50"},
                                                {"TRADER_2_MAX_BET", "12.5"},
                                                {"TRADER_2_HOURLY_SHARE", "0.25"},
                                                {"TRADER_2_ENABLED", "1"}}),
                                   FIRST);
    EXPECT_TRUE(list.refused.empty()) << list.refused.front();
    ASSERT_EQ(list.traders.size(), 3u);
    const auto& first = list.traders[0];
    EXPECT_EQ(first.label, "Mainone");  // the tab goes, the blanks around it too
    EXPECT_EQ(first.max_bet, 25.0);
    EXPECT_FALSE(first.enabled);
    EXPECT_EQ(first.ratio, 0.02);
    const auto& orsa = list.traders[1];
    EXPECT_EQ(orsa, (core::TraderConfig{"Orsa", B, true, 0.02, 50.0, 12.5, 0.25}));
    // Trader 5 comes after trader 2 whatever the file's order, with the defaults it lacks.
    EXPECT_EQ(list.traders[2], (core::TraderConfig{"Trader 5", C, true, 0.005,
                                                   core::DEFAULT_MIN_ORIG_BET, 0.0, 0.0}));
}

TEST(Traders, TradersThatCannotBeFollowedAreLeftOutWithOneLineEach) {
    struct Case {
        std::vector<std::pair<const char*, std::string>> entries;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{{"TRADER_2_WALLET", "0x1234"}}, "TRADER_2_WALLET=0x1234 is refused (0x and 40"},
        {{{"TRADER_2_WALLET", "0x" + std::string(40, 'g')}}, "is refused (0x and 40"},
        {{{"TRADER_2_WALLET", core::to_lower(A)}}, "TRADER_2_WALLET repeats the wallet of Tarvik"},
        {{{"TRADER_2_RATIO", "0.1"}}, "TRADER_2_WALLET is missing"},
        {{{"TRADER_2_WALLET", B}, {"TRADER_2_RATIO", "abc"}}, "TRADER_2_RATIO=abc is refused"},
        {{{"TRADER_2_WALLET", B}, {"TRADER_2_RATIO", "nan"}}, "TRADER_2_RATIO=nan is refused"},
        {{{"TRADER_2_WALLET", B}, {"TRADER_2_MIN_ORIG_BET", "-5"}},
         "TRADER_2_MIN_ORIG_BET=-5 is refused"},
        {{{"TRADER_2_WALLET", B}, {"TRADER_2_MAX_BET", "ten"}}, "TRADER_2_MAX_BET=ten is refused"},
        {{{"TRADER_2_WALLET", B}, {"TRADER_2_HOURLY_SHARE", "1.5"}},
         "TRADER_2_HOURLY_SHARE=1.5 is refused (a fraction"},
        {{{"TRADER_2_WALLET", B}, {"TRADER_2_ENABLED", "yes"}}, "TRADER_2_ENABLED=yes is refused"},
    };
    for (const auto& c : cases) {
        Settings s = settings_of({{"TARGET_WALLET", A}, {"TRADER_3_WALLET", C}});
        for (const auto& [k, v] : c.entries) s.set(k, v);
        const auto list = read_traders(s, FIRST);
        ASSERT_EQ(list.refused.size(), 1u) << c.said;
        EXPECT_NE(list.refused[0].find(c.said), std::string::npos) << list.refused[0];
        EXPECT_NE(list.refused[0].find("trader 2 is not followed"), std::string::npos)
            << list.refused[0];
        // The others are followed all the same.
        ASSERT_EQ(list.traders.size(), 2u) << c.said;
        EXPECT_EQ(list.traders[1].wallet, C);
    }
    // A value of the first trader that cannot be taken keeps that value's default only: a
    // paused first trader stays paused when its maximum bet is mistyped.
    const auto first = read_traders(settings_of({{"TARGET_WALLET", A},
                                                 {"TRADER_1_MAX_BET", "-1"},
                                                 {"TRADER_1_HOURLY_SHARE", "0.5"},
                                                 {"TRADER_1_ENABLED", "0"},
                                                 {"TRADER_1_LABEL", "X"}}),
                                    FIRST);
    ASSERT_EQ(first.refused.size(), 1u);
    EXPECT_NE(first.refused[0].find("TRADER_1_MAX_BET=-1 is refused"), std::string::npos);
    ASSERT_EQ(first.traders.size(), 1u);
    EXPECT_EQ(first.traders[0].max_bet, 0.0);
    EXPECT_EQ(first.traders[0].hourly_share, 0.5);
    EXPECT_FALSE(first.traders[0].enabled);
    EXPECT_EQ(first.traders[0].label, "X");
}

class TraderFile : public DataDirTest {};

TEST_F(TraderFile, WritingBackRenumbersAndRemovesTheKeysOfTradersGone) {
    write_env("LANG=en\nTARGET_WALLET=" + A +
              "\nBET_RATIO=0.01\nTRADER_1_LABEL=Main\n"
              "TRADER_2_WALLET=" +
              B +
              "\nTRADER_2_LABEL=Orsa\nTRADER_2_OTHER=kept\n"
              "TRADER_4_WALLET=" +
              C + "\nTRADER_4_RATIO=0.03\nTRADER_7_WALLET=" + B + "\n");
    core::TraderConfig first{"Tarvik", A, true, 0.01, 100.0, 0.0, 0.0};
    core::TraderConfig belen{"Belen", C, false, 0.03, 80.0, 10.0, 0.5};
    ASSERT_TRUE(save_traders({first, belen}).ok);

    const Settings saved = load_env();
    // The first trader is back at its defaults: its own keys go; trader 4 is now trader 2.
    EXPECT_EQ(saved.find("TRADER_1_LABEL"), nullptr);
    EXPECT_EQ(saved.find("TRADER_4_WALLET"), nullptr);
    EXPECT_EQ(saved.find("TRADER_4_RATIO"), nullptr);
    EXPECT_EQ(saved.find("TRADER_7_WALLET"), nullptr);
    ASSERT_NE(saved.find("TRADER_2_WALLET"), nullptr);
    EXPECT_EQ(*saved.find("TRADER_2_WALLET"), C);
    // A key that is no trader field is none of the list's business.
    ASSERT_NE(saved.find("TRADER_2_OTHER"), nullptr);
    EXPECT_EQ(*saved.find("LANG"), "en");

    const auto list = read_traders(saved, {0.01, 100.0, 0.2, 1000.0});
    EXPECT_TRUE(list.refused.empty());
    ASSERT_EQ(list.traders.size(), 2u);
    EXPECT_EQ(list.traders[0], first);
    EXPECT_EQ(list.traders[1], belen);

    // One trader again: the file holds only the keys an older version knows.
    ASSERT_TRUE(save_traders({first}).ok);
    for (const auto& [key, value] : load_env())
        EXPECT_TRUE(key.rfind("TRADER_", 0) != 0 || key == "TRADER_2_OTHER") << key;
}

}  // namespace
}  // namespace echolyte::settings::test
