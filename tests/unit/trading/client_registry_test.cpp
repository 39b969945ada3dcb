// The shared client, allowances and the balance read, with the settings in the environment.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "support.hpp"
#include "trading/client_registry.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading {
namespace {

using namespace test;

// Exercises the shared trading client, token approvals and the balance read against a local fake
// exchange, with the settings passed through environment variables. The client is built from those
// settings on first use and then shared by the process, so a test that changes a setting must
// reset the client before the next call can pick it up. Approvals and balances are reached through
// a run and its account instead, and most tests use the fixture's own run. Throttling is tested
// without sleeping: the fixture installs a clock that returns this number, and tests advance it by
// hand. It is not reset between tests.
std::atomic<double> g_mono{1000.0};
double fake_mono() {
    return g_mono.load();
}

// Counts lines that contain the text, not occurrences, so a line that holds it twice still counts
// once.
std::size_t count_lines(const std::vector<std::string>& lines, const std::string& what) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(what) != std::string::npos;
    }));
}

// The client, the environment and the clock outlive a test object, so both SetUp and TearDown put
// them into a known state. Otherwise a client built by one test would still point at that test's
// server in the next.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add_markets(m_clob);
        ASSERT_TRUE(m_clob.start());
        // The address exists only once the server has started, so this export has to follow
        // start().
        core::export_env("ECHOLYTE_CLOB_HOST", m_clob.base_url());
        core::export_env("PRIVATE_KEY", KEY);
        core::export_env("WALLET_ADDRESS", FUNDER);
        core::unset_env("SIGNATURE_TYPE");
        reset_clob_client();
        core::set_mono_clock(&fake_mono);
        // Emptying the log last lets a test count just the lines it causes itself; the racing test
        // expects exactly two.
        drain_logs();
    }
    void TearDown() override {
        drain_logs(m_run.data());
        reset_clob_client();
        core::set_mono_clock(nullptr);
        for (const char* k : {"ECHOLYTE_CLOB_HOST", "PRIVATE_KEY", "WALLET_ADDRESS"})
            core::unset_env(k);
    }
    // Declared before the run, so it is destroyed after it.
    sim::FakeClob m_clob;
    /// The test's own run: a fresh record and token approvals, the process's shared client.
    RunScope m_run = RunScope::standalone();
};

TEST_F(RegistryTest, RacingCallersShareOneCreation) {
    std::shared_ptr<ClobClient> got[2];
    std::atomic<int> ready{0};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            // A small barrier: each thread announces itself and spins until both have arrived, so
            // the two calls start as close together as possible and really compete for the
            // creation.
            ++ready;
            while (ready.load() < 2) {
            }
            auto c = get_clob_client();
            if (c) got[i] = *c;
        });
    }
    // Each thread writes only its own slot of got, and the slots are read after the joins, so no
    // lock is needed.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->address(), EOA);
    EXPECT_EQ(got[0]->funder(), FUNDER);
    EXPECT_EQ(got[0]->api_key(), sim::FakeClob::creds_for(EOA, 0).key);
    const auto lines = drain_logs();
    // One line of each kind and one credentials request show that the second caller waited for the
    // first creation instead of starting its own.
    EXPECT_EQ(count_lines(lines, "] CLOB: initializing..."), 1u);
    EXPECT_EQ(count_lines(lines, "] CLOB: ready"), 1u);
    EXPECT_EQ(m_clob.requests_to("/auth/api-key").size(), 1u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].front(), '[');
    // An opening bracket and eight more characters come before the closing bracket at index 9.
    EXPECT_EQ(lines[0].substr(9), "] CLOB: initializing...");
}

TEST_F(RegistryTest, FailedCreationLeavesNoClientAndIsRetriedFromScratch) {
    core::unset_env("PRIVATE_KEY");
    auto first = get_clob_client();
    ASSERT_FALSE(first);
    EXPECT_EQ(note(first.error()), "missing setting PRIVATE_KEY");

    core::export_env("PRIVATE_KEY", KEY);
    // The key is back, so this attempt gets past the missing setting and fails at the server
    // instead. The different error shows that the first failure was not kept.
    m_clob.fail_derive_api_key(true);
    auto second = get_clob_client();
    ASSERT_FALSE(second);
    EXPECT_NE(note(second.error()).find("could not create or derive API credentials"),
              std::string::npos);

    // Derivation is still set to fail, so an error that names SIGNATURE_TYPE means the value is
    // rejected before credentials are requested.
    core::export_env("SIGNATURE_TYPE", "7");
    auto third = get_clob_client();
    ASSERT_FALSE(third);
    EXPECT_NE(note(third.error()).find("SIGNATURE_TYPE"), std::string::npos);

    // The single quotes are part of the value and must be stripped before it is read as 1.
    core::export_env("SIGNATURE_TYPE", "'1'");
    m_clob.fail_derive_api_key(false);
    auto fourth = get_clob_client();
    ASSERT_TRUE(fourth) << fourth.error();
    EXPECT_EQ((*fourth)->signature_type(), SignatureType::poly_proxy);
    const auto lines = drain_logs();
    // All four attempts announce themselves, even those stopped by a bad setting, but only the
    // last gets as far as ready.
    EXPECT_EQ(count_lines(lines, "CLOB: initializing..."), 4u);
    EXPECT_EQ(count_lines(lines, "CLOB: ready"), 1u);
    // TearDown does not clear this variable, so the test does it here.
    core::unset_env("SIGNATURE_TYPE");
}

TEST_F(RegistryTest, ResetAfterSettingsSaveBuildsANewClient) {
    auto first = get_clob_client();
    ASSERT_TRUE(first);
    auto same = get_clob_client();
    EXPECT_EQ(*first, *same);

    core::export_env("PRIVATE_KEY", OTHER_KEY);
    core::export_env("WALLET_ADDRESS", "\"0x2222222222222222222222222222222222222222\"");
    reset_clob_client();
    auto second = get_clob_client();
    ASSERT_TRUE(second) << second.error();
    // The first result still holds its client, so the old object is alive and its address cannot
    // be reused by the new one, which would make this comparison misleading.
    EXPECT_NE(*second, *first);
    EXPECT_NE((*second)->address(), EOA);
    EXPECT_EQ((*second)->funder(), "0x2222222222222222222222222222222222222222");
}

TEST_F(RegistryTest, ApproveTokenOncePerSessionAndRetriesAfterAFailure) {
    const std::string token = TOKEN_PLAIN_NO;
    m_clob.override_route("/balance-allowance/update", 500, R"({"error":"boom"})");
    auto failed = approve_token(m_run, token);
    EXPECT_FALSE(failed.first);
    // The failure text is capped at 80 characters, and the HTTP status has to survive the cut.
    EXPECT_LE(note(failed.second).size(), 80u);
    EXPECT_NE(failed.second.find("HTTP 500"), std::string::npos) << failed.second;

    m_clob.clear_override("/balance-allowance/update");
    m_clob.clear_requests();
    // "ok" rather than "cached" shows that the failed attempt was not recorded as an approval.
    EXPECT_EQ(approve_token(m_run, token), std::make_pair(true, std::string("ok")));
    const auto reqs = m_clob.requests_to("/balance-allowance/update");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].params.find("asset_type")->second, "CONDITIONAL");
    EXPECT_EQ(reqs[0].params.find("token_id")->second, token);

    m_clob.clear_requests();
    EXPECT_EQ(approve_token(m_run, token), std::make_pair(true, std::string("cached")));
    EXPECT_TRUE(m_clob.requests().empty());

    // Another run keeps approvals of its own: its first sale of the token refreshes it again.
    const auto other = RunScope::standalone();
    EXPECT_EQ(approve_token(other, token), std::make_pair(true, std::string("ok")));
    // The requests were last cleared before the cached call, so this one belongs to the other run.
    EXPECT_EQ(m_clob.requests_to("/balance-allowance/update").size(), 1u);
    EXPECT_EQ(approve_token(m_run, token), std::make_pair(true, std::string("cached")));

    // The trader runs of one session (a desk's) share them: the allowance is the account's, and
    // twenty traders buying the same tokens must not refresh each twenty times.
    const auto account = std::make_shared<core::Account>();
    (void)account->begin_session();
    std::vector<RunScope> traders;
    // Each trader gets its own run data but the same account, which is what lets the second one
    // find the first one's approval.
    for (int i = 0; i < 2; ++i)
        traders.push_back(RunScope::standalone(std::make_shared<core::RunData>(
            core::copy_params(), core::RunTarget{}, core::make_run_flag(), nullptr, account)));
    m_clob.clear_requests();
    EXPECT_EQ(approve_token(traders[0], token), std::make_pair(true, std::string("ok")));
    EXPECT_EQ(approve_token(traders[1], token), std::make_pair(true, std::string("cached")));
    EXPECT_EQ(m_clob.requests_to("/balance-allowance/update").size(), 1u);
}

TEST_F(RegistryTest, ApproveAllowancesReportsOkOrFail) {
    EXPECT_EQ(approve_allowances(m_run), "OK ()");
    const auto reqs = m_clob.requests_to("/balance-allowance/update");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().params.find("asset_type")->second, "COLLATERAL");

    m_clob.override_route("/balance-allowance/update", 503,
                          R"({"error":"Trading is currently disabled. Check back later, the )"
                          R"(exchange is in maintenance and will be back shortly."})");
    const auto text = note(approve_allowances(m_run));
    EXPECT_EQ(text.rfind("FAIL: balance-allowance: HTTP 503", 0), 0u) << text;
    // The prefix "FAIL: " takes 6 characters and the error is cut to 80, so this long answer gives
    // 86 in all.
    EXPECT_EQ(text.size(), 6u + 80u);

    // Without the reset the existing client, which already has its funder, would be used and the
    // missing setting would go unnoticed.
    reset_clob_client();
    core::unset_env("WALLET_ADDRESS");
    EXPECT_EQ(note(approve_allowances(m_run)), "FAIL: missing setting WALLET_ADDRESS");
}

TEST_F(RegistryTest, BalanceReadIsThrottledAndSetsTheStartBalanceOnce) {
    // The exchange reports millionths: 12345678 becomes 12.345678.
    m_clob.set_balance(EOA, 12'345'678);
    (void)fetch_balance(m_run);
    auto s = m_run.data().account()->snapshot();
    EXPECT_DOUBLE_EQ(s.balance_usdc, 12.345678);
    EXPECT_DOUBLE_EQ(s.start_balance, 12.345678);

    m_clob.set_balance(EOA, 20'000'000);
    // 29 s after the first read is still inside the 30 s wait, so no request goes out and the old
    // balance stays.
    g_mono = g_mono + 29.0;
    (void)fetch_balance(m_run);
    EXPECT_EQ(m_clob.requests_to("/balance-allowance").size(), 1u);
    EXPECT_DOUBLE_EQ(m_run.data().account()->snapshot().balance_usdc, 12.345678);

    // Now 30.5 s have passed since the first read, so the new balance is fetched, while the start
    // balance keeps its first value.
    g_mono = g_mono + 1.5;
    (void)fetch_balance(m_run);
    s = m_run.data().account()->snapshot();
    EXPECT_DOUBLE_EQ(s.balance_usdc, 20.0);
    EXPECT_DOUBLE_EQ(s.start_balance, 12.345678);

    // A failed read also waits 30 s and leaves the values alone.
    m_clob.override_route("/balance-allowance", 500, "{}");
    // This read goes out and fails. The one 10 s later is held back, which makes three requests in
    // total: two good and one failed.
    g_mono = g_mono + 31.0;
    (void)fetch_balance(m_run);
    g_mono = g_mono + 10.0;
    (void)fetch_balance(m_run);
    EXPECT_EQ(m_clob.requests_to("/balance-allowance").size(), 3u);
    EXPECT_DOUBLE_EQ(m_run.data().account()->snapshot().balance_usdc, 20.0);
}

TEST_F(RegistryTest, BalanceMapWithoutBalanceReadsAsZero) {
    m_clob.override_route("/balance-allowance", 200, R"({"allowances":{}})");
    (void)fetch_balance(m_run);
    const auto s = m_run.data().account()->snapshot();
    EXPECT_DOUBLE_EQ(s.balance_usdc, 0.0);
    EXPECT_DOUBLE_EQ(s.start_balance, 0.0);
}

// A missing balance reads as zero, but one that is present and unreadable gives no value, so a
// caller can tell an empty account from a bad answer. Text must be a whole number of millionths:
// "1500000" gives 1.5, while "1.5" is refused.
TEST(BalanceOfAnswer, IntegerTextOrNumberElseNothing) {
    using nlohmann::json;
    EXPECT_EQ(balance_usdc_of(json::parse(R"({"balance":"1500000"})")), 1.5);
    EXPECT_EQ(balance_usdc_of(json::parse(R"({"balance":2500000})")), 2.5);
    EXPECT_EQ(balance_usdc_of(json::parse(R"({})")), 0.0);
    EXPECT_FALSE(balance_usdc_of(json::parse(R"({"balance":"1.5"})")));
    EXPECT_FALSE(balance_usdc_of(json::parse(R"({"balance":"abc"})")));
    EXPECT_FALSE(balance_usdc_of(json::parse(R"({"balance":null})")));
    EXPECT_FALSE(balance_usdc_of(json::parse(R"(["balance"])")));
}

}  // namespace
}  // namespace echolyte::trading
