/*
 * Checks the small helpers that the rest of the core builds on: number rounding, printing and
 * parsing, the bounded map, the set of compact keys, text cutting and cleaning, typed event
 * readers, and settings from the environment. Many tests run a table of inputs and expected
 * results through one helper. The environment is shared by all tests in the process, so the tests
 * that export a variable unset it again. Once a background thread has run, exports no longer reach
 * the process environment, and later tests must read them through the core's own functions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/key_set.hpp"
#include "core/numbers.hpp"
#include "core/recent_map.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "core/trade_event.hpp"

namespace core = echolyte::core;

namespace {

// A tie goes to the even digit: 0.125 is exact in binary, so it becomes 0.12, and 0.375 becomes
// 0.38. Results are compared exactly, so each must be the very double that the decimal literal
// gives.
TEST(Numbers, RoundsHalfToEvenOnExactTies) {
    struct Case {
        double x;
        int n;
        double want;
    } cases[] = {
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {2.5, 0, 2.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {2.675, 2, 2.67},  // 2.675 is below the tie in binary
        {1.0 / 3, 4, 0.3333},
        {-0.125, 2, -0.12},
        {123.456789, 6, 123.456789},
    };
    for (const auto& c : cases) EXPECT_EQ(core::round_to(c.x, c.n), c.want) << c.x << " " << c.n;
}

TEST(Numbers, FixedAndReprForms) {
    EXPECT_EQ(core::format_fixed(2.5, 2), "2.50");
    EXPECT_EQ(core::format_fixed(0.125, 2), "0.12");
    // The sign survives even when all the digits shown are zero.
    EXPECT_EQ(core::format_fixed(-0.004, 2), "-0.00");
    // The expected text is the shortest that reads back as the same double, with .0 added to whole
    // numbers. Exponent form starts at 1e16 on the large side and below 0.0001 on the small side,
    // hence the pairs 1e15 and 1e16, 0.0001 and 1e-05.
    struct Case {
        double x;
        const char* repr;
    } cases[] = {
        {1.0, "1.0"},
        {0.015, "0.015"},
        {250.0, "250.0"},
        {0.1 * 0.007, "0.0007000000000000001"},
        {3.3333, "3.3333"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1.5e-07, "1.5e-07"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::py_repr(c.x), c.repr);
}

TEST(Numbers, NumbersIgnoreTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text behind the returned
    // pointer.
    std::string saved = old ? old : "C";
    // Both locales write a decimal comma. On a machine with neither installed the checks are
    // skipped and the test passes.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "ru_RU.UTF-8")) {
        EXPECT_EQ(core::format_fixed(0.5, 2), "0.50");
        EXPECT_EQ(core::py_repr(0.5), "0.5");
        EXPECT_EQ(core::parse_double("0.5"), 0.5);
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// The whole text has to be a number: spaces around it and a leading plus are accepted, trailing
// letters are not.
TEST(Numbers, ParsesWholeNumbersOnly) {
    EXPECT_EQ(core::parse_double(" 12.5 "), 12.5);
    EXPECT_EQ(core::parse_double("+3"), 3.0);
    EXPECT_EQ(core::parse_double("1e-3"), 0.001);
    EXPECT_FALSE(core::parse_double(""));
    EXPECT_FALSE(core::parse_double("12abc"));
    EXPECT_FALSE(core::parse_double("abc"));
    EXPECT_EQ(core::decimal_places(0.5), 1);
    EXPECT_EQ(core::decimal_places(5.0), 0);
    // Counted on the shortest decimal text: three zeros, the 7 and fifteen more digits make 19.
    // The next value, 1e-7, has 7 places although it prints in exponent form.
    EXPECT_EQ(core::decimal_places(0.0007000000000000001), 19);
    EXPECT_EQ(core::decimal_places(1e-7), 7);
}

TEST(RecentMapTest, ForgetsTheEntryUsedLeastRecently) {
    core::RecentMap<int> map(3);
    map["a"] = 1;
    map["b"] = 2;
    map["c"] = 3;
    ASSERT_NE(map.find("a"), nullptr);  // a read is a use: "b" is now the oldest
    map["c"] = 30;                      // so is a write to an entry already there
    // The map holds three entries, so this one pushes out "b".
    map["d"] = 4;
    EXPECT_EQ(map.find("b"), nullptr);
    EXPECT_EQ(map.size(), 3u);
    // These reads also set the order of use for the next steps: "a", then "c", then "d" as the
    // newest.
    EXPECT_EQ(*map.find("a"), 1);
    EXPECT_EQ(*map.find("c"), 30);
    EXPECT_EQ(*map.find("d"), 4);

    EXPECT_TRUE(map.erase("a"));
    EXPECT_FALSE(map.erase("a"));
    map["e"] = 5;  // room again: nothing forgotten
    map["f"] = 6;  // full: "c" was read before "d"
    EXPECT_EQ(map.find("c"), nullptr);
    // Reading "d", "e" and "f" in this order leaves "d" as the next to go.
    for (const char* kept : {"d", "e", "f"}) EXPECT_NE(map.find(kept), nullptr) << kept;

    // Keys held in their compact form (a token id, a hash) behave alike.
    const std::string token = "7132104567925221259462638553270691275033272857194253228963137931";
    const std::string hash = "0x" + std::string(64, 'a');
    map[token] = 7;  // forgets "d"
    map[hash] = 8;   // forgets "e"
    for (const char* gone : {"d", "e"}) EXPECT_EQ(map.find(gone), nullptr) << gone;
    EXPECT_EQ(map.find(token.substr(1)), nullptr);
    ASSERT_NE(map.find(token), nullptr);
    // The lookup just above made the token newer than the hash, which is why "h" pushes out the
    // hash later on and the token stays.
    EXPECT_EQ(*map.find(token), 7);
    map["g"] = 9;  // forgets "f"
    EXPECT_EQ(map.find("f"), nullptr);
    map["h"] = 10;  // forgets the hash, read longest ago
    EXPECT_EQ(map.find(hash), nullptr);
    EXPECT_TRUE(map.erase(token));
    EXPECT_EQ(map.size(), 2u);
}

TEST(KeySetTest, EveryTextIsItsOwnKeyWhateverItsStorage) {
    const std::string hash = "0x" + std::string(60, '0') + "c0de";
    const std::string token =
        "71321045679252212594626385532706912750332728571942532289631379312455583992563";
    // The flag concerns storage only; lookups must behave alike for both kinds. Packed are a
    // lower-case hash, alone or with #chain or a plain number after it, and runs of up to 80
    // digits. A text that would not come back exactly the same, such as #026, has to stay as it
    // is.
    struct Case {
        std::string key;
        bool packed;
    } cases[] = {
        {hash, true},
        {hash + "#0", true},
        {hash + "#26", true},
        {hash + "#chain", true},
        {hash + "#9999999999999999999", true},
        {"0x" + std::string(60, '0') + "C0DE", false},  // upper case: another text
        {hash + "#026", false},                         // another spelling of 26
        {hash + "#18446744073709551615", false},        // too long to pack
        {hash + "#-1", false},
        {hash + "#", false},
        {hash + "#negrisk", false},
        {token, true},  // a token id
        {"0", true},
        {"7", true},
        {"007", true},  // another text than "7"
        {std::string(80, '9'), true},
        {std::string(81, '9'), false},  // too long to pack
        {"12a", false},
        {"-5", false},
        {hash + "0", false},
        {hash.substr(0, 65), false},
        {"order-1", false},
        {"", false},
    };
    core::KeySet set;
    for (const auto& c : cases) {
        EXPECT_EQ(core::CompactKey(c.key).packed(), c.packed) << c.key;
        // Each add must report a new key, so no two rows may collide, not even "7" and "007".
        EXPECT_TRUE(set.add(c.key)) << c.key;
    }
    EXPECT_EQ(set.size(), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_TRUE(set.contains(c.key)) << c.key;
        EXPECT_FALSE(set.add(c.key)) << c.key;
    }
    // Near misses of stored keys: a digit changed, a character more or less, or another number of
    // leading zeros. A packed form that lost the length would take "07" for "7".
    for (const std::string& other :
         {hash + "#27", hash + "#1", "0x" + std::string(60, '0') + "c0df", hash + "#chains",
          hash + "#1844674407370955161", std::string("order-2"), token.substr(1),
          token.substr(0, 76) + "4", std::string("07"), std::string("70"), std::string(79, '9')})
        EXPECT_FALSE(set.contains(other)) << other;

    // The order of first insertion spans both kinds of storage.
    set.keep_newest(3);
    EXPECT_EQ(set.size(), 3u);
    // This key and the 65-character one are among the last three rows of the table, while the hash
    // with an extra 0 stands just before them and is forgotten.
    EXPECT_TRUE(set.contains("order-1"));
    EXPECT_TRUE(set.contains(hash.substr(0, 65)));
    EXPECT_FALSE(set.contains(hash + "0"));
    EXPECT_FALSE(set.contains(hash));
}

TEST(KeySetTest, CopiesAndMovesKeepTheirKeysApart) {
    const std::string hash = "0x" + std::string(64, 'b');
    core::KeySet a;
    // Adds the suffixes #0 to #99 in order, so #99 is the newest key.
    for (int i = 0; i < 100; ++i) a.add(hash + "#" + std::to_string(i));
    core::KeySet copy = a;
    copy.add("only-in-copy");
    EXPECT_FALSE(a.contains("only-in-copy"));

    core::KeySet moved = std::move(a);
    EXPECT_TRUE(moved.contains(hash + "#99"));
    // The source is empty and usable on its own.
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
    a.add("after-move");
    EXPECT_FALSE(moved.contains("after-move"));

    copy = std::move(moved);
    // Assignment replaces what the copy held: its 101 keys give way to the 100 moved in.
    EXPECT_EQ(copy.size(), 100u);
    moved.add("again");  // NOLINT(bugprone-use-after-move)
    copy.keep_newest(1);
    EXPECT_TRUE(copy.contains(hash + "#99"));
    EXPECT_FALSE(copy.contains(hash + "#98"));
    copy = a;  // copied into its own pool
    // Emptying the source afterwards shows that the copy does not lean on its storage.
    a.keep_newest(0);
    EXPECT_TRUE(copy.contains("after-move"));
    // Only "again" is left, as the 100 keys went out with the move.
    EXPECT_EQ(moved.size(), 1u);
}

// The limit counts code points, not bytes: six Cyrillic letters take 12 bytes in UTF-8 and the
// emoji takes 4, yet a cut may not split one.
TEST(Text, CutsByCodePoint) {
    EXPECT_EQ(core::cut("hello", 3), "hel");
    EXPECT_EQ(core::cut("hi", 5), "hi");
    EXPECT_EQ(core::cut("Привет мир", 6), "Привет");
    EXPECT_EQ(core::cut("한국어 시장", 2), "한국");
    EXPECT_EQ(core::cut("a😀b", 2), "a😀");
    EXPECT_EQ(core::code_points("Привет"), 6u);
}

// A tag ends at the first closing bracket, so "[x]]" leaves one bracket behind. Empty brackets,
// "[/]" and an unclosed bracket are no tags and stay. A time stamp in brackets goes, but the space
// after it remains.
TEST(Text, StripRich) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"[12:00:00] BC: connected", " BC: connected"},
        {"a [b] c", "a  c"},
        {"[]", "[]"},
        {"unclosed [ bracket", "unclosed [ bracket"},
        {"[bold]x[/bold]", "x"},
        {"[/]", "[/]"},
        {"err [x]] y", "err ] y"},
        {"[[a]]", "]"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::strip_rich(c.in), c.out) << c.in;
}

TEST(Text, ScrubsKeyLikeRuns) {
    // The letter a is also a hex digit, so 64 of them look like a key. The 0x before the run is
    // kept and a short hex text is left alone.
    std::string key(64, 'a');
    EXPECT_EQ(core::scrub_secrets("bad key 0x" + key + " here"), "bad key 0x<redacted> here");
    EXPECT_EQ(core::scrub_secrets("short 0xabc"), "short 0xabc");
}

TEST(TradeEventTest, TypedReadersFollowTheDefaults) {
    // One event holds every awkward form: a number as text, a null, text that is no number, and a
    // number read as text. The readers return defaults and do not throw.
    core::TradeEvent ev(nlohmann::ordered_json{
        {"asset", "123"}, {"price", "0.5"}, {"usdcSize", nullptr}, {"bad", "x1"}, {"n", 7}});
    EXPECT_EQ(ev.asset(), "123");
    EXPECT_EQ(ev.price(), 0.5);
    EXPECT_EQ(ev.usdc_size(), 0.0);
    EXPECT_EQ(ev.num("bad"), 0.0);
    EXPECT_EQ(ev.str("n"), "7");
    EXPECT_EQ(ev.str("missing", "def"), "def");
    EXPECT_FALSE(ev.truthy("usdcSize"));
    // A null field is there but not truthy, so the two questions have different answers.
    EXPECT_TRUE(ev.has("usdcSize"));
    // An event made from JSON that is no object still holds an object, so the field readers can
    // work on it.
    EXPECT_TRUE(core::TradeEvent(nlohmann::ordered_json::array()).json().is_object());
}

TEST(EnvTest, ReadersStripQuotesAndServeExports) {
    // Two layers of quotes: env_raw returns them untouched, env_value removes both.
    core::export_env("ECHOLYTE_TEST_KEY", "\"'value'\"");
    EXPECT_EQ(core::env_raw("ECHOLYTE_TEST_KEY"), "\"'value'\"");
    EXPECT_EQ(core::env_value("ECHOLYTE_TEST_KEY"), "value");
    core::unset_env("ECHOLYTE_TEST_KEY");
    EXPECT_FALSE(core::env_value("ECHOLYTE_TEST_KEY"));
    EXPECT_EQ(core::env_or_empty("ECHOLYTE_TEST_KEY"), "");
    // An export without a name is ignored, so nothing can be read back under it.
    core::export_env("", "skipped");
    EXPECT_FALSE(core::env_raw(""));
}

TEST(EnvTest, OnceAThreadRunsOnlyTheSnapshotChanges) {
    // A setenv while another thread reads the environment (libcurl does, on every request
    // thread) can crash: after the first background thread the settings live in the snapshot.
    std::atomic<bool> ran{false};
    // The thread writes to a local variable, so the loop below also waits until no thread is alive
    // before the test goes on.
    core::start_thread("env-test", [&] { ran = true; });
    while (!ran || core::live_threads() != 0) std::this_thread::yield();
    // The seal outlasts the thread that caused it: none is running any more at this point.
    EXPECT_TRUE(core::process_env_sealed());
    core::export_env("ECHOLYTE_TEST_SEALED", "after");
    EXPECT_EQ(core::env_value("ECHOLYTE_TEST_SEALED"), "after");
    // The value is visible through env_value, but the process environment was never touched.
    EXPECT_EQ(std::getenv("ECHOLYTE_TEST_SEALED"), nullptr);  // NOLINT(concurrency-mt-unsafe)
    core::unset_env("ECHOLYTE_TEST_SEALED");
    EXPECT_FALSE(core::env_value("ECHOLYTE_TEST_SEALED"));
}

TEST(ConfigTest, EndpointsAndCadencesCanBeOverridden) {
    EXPECT_EQ(core::data_api(), "https://data-api.polymarket.com");
    // The override works on the next call and ends with the unset, so the address is not fixed at
    // first use.
    core::export_env("ECHOLYTE_DATA_API", "http://127.0.0.1:1234");
    EXPECT_EQ(core::data_api(), "http://127.0.0.1:1234");
    core::unset_env("ECHOLYTE_DATA_API");
    EXPECT_EQ(core::seconds(core::ACTIVITY_POLL), 2.0);
    core::export_env(core::ACTIVITY_POLL.env, "0.1");
    EXPECT_EQ(core::seconds(core::ACTIVITY_POLL), 0.1);
    // A value that is no number gives the default of 2.0 again, not 0, which would mean polling
    // without a pause.
    core::export_env(core::ACTIVITY_POLL.env, "nonsense");
    EXPECT_EQ(core::seconds(core::ACTIVITY_POLL), 2.0);
    core::unset_env(core::ACTIVITY_POLL.env);
}

}  // namespace
