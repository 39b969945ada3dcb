// echolyte-cli positions: the account's (or a named wallet's) positions from /v2/positions.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "sim/fake_data_api.hpp"

namespace echolyte::sim {
namespace {

using nlohmann::json;

#ifdef ECHOLYTE_CLI
/// Runs `echolyte-cli positions ARGS` with the data API and WALLET_ADDRESS on its command line;
/// stdout, stderr and the exit code.
struct Run {
    // Everything the command printed on stdout, one JSON object a line when it succeeds.
    std::string out;
    std::string err;
    // Stays -1 when a signal ended the command, so a crash cannot be taken for an exit code, which
    // lies between 0 and 255.
    int rc = -1;
};
// The command goes through the shell: the two settings and the paths are single-quoted and so must
// hold no single quote themselves, while `args` is left bare so that "--user 0x12" splits into two
// arguments.
Run run_positions(const std::string& data, const std::string& wallet, const std::string& args) {
    // Each run writes to this same file and the redirection empties it first, so runs must follow
    // one another and not overlap.
    const std::string err_file = testing::TempDir() + "positions_err.txt";
    const std::string cmd = "env 'ECHOLYTE_DATA_API=" + data + "' 'WALLET_ADDRESS=" + wallet +
                            "' '" + ECHOLYTE_CLI + "' positions " + args + " 2>'" + err_file + "'";
    FILE* p = popen(cmd.c_str(), "r");
    Run r;
    char buf[4096];
    // Drains stdout to its end before the wait below; a command blocked on a full pipe would never
    // exit.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    // Waits for the command to end, so the error file is complete when it is read. The result is a
    // wait status, not the exit code, hence the macros.
    const int rc = pclose(p);
    r.rc = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (FILE* e = std::fopen(err_file.c_str(), "r")) {
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, e)) > 0;) r.err.append(buf, n);
        std::fclose(e);
    }
    return r;
}

// A line that is not JSON becomes a discarded value instead of an exception: it still counts as a
// row and then fails the comparison.
std::vector<json> lines_of(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line, nullptr, false));
    return out;
}

TEST(PositionsCommand, ListsTheWalletsPositionsOneObjectALine) {
    FakeDataApi data;
    ASSERT_TRUE(data.start());
    const std::string mine = "0x1111111111111111111111111111111111111111";
    const std::string other = "0x2222222222222222222222222222222222222222";
    // Sizes and prices come both as text ("12.5") and as numbers (3), and the last row belongs to
    // another wallet.
    data.set_positions(json::array({{{"proxy_wallet", mine},
                                     {"token_id", "11"},
                                     {"title", "Will the Fed cut?"},
                                     {"outcome", "Yes"},
                                     {"current_size", "12.5"},
                                     {"total_size", "40"},
                                     {"current_price", "0.61"}},
                                    {{"proxy_wallet", mine},
                                     {"token_id", "42"},
                                     {"title", "Did it snow?"},
                                     {"outcome", "No"},
                                     {"current_size", 3},
                                     {"current_price", 1},
                                     {"redeemable", true}},
                                    {{"proxy_wallet", other},
                                     {"token_id", "77"},
                                     {"current_size", 5},
                                     {"current_price", 0.2}}}));
    // The settings' wallet by default (in any letter case).
    auto r = run_positions(data.base_url(), "0x1111111111111111111111111111111111111111", "");
    ASSERT_EQ(r.rc, 0) << r.err;
    auto rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    // Compares the whole object: the text "12.5" has become the number 12.5, and total_size must
    // not appear.
    EXPECT_EQ(rows[0], (json{{"token_id", "11"},
                             {"title", "Will the Fed cut?"},
                             {"outcome", "Yes"},
                             {"current_size", 12.5},
                             {"current_price", 0.61},
                             {"status", "OPEN"}}));
    // The row marked redeemable changes status; the first row, without that field, was OPEN.
    EXPECT_EQ(rows[1]["status"], "REDEEMABLE");
    EXPECT_EQ(rows[1]["current_price"], 1.0);
    EXPECT_EQ(data.requests_to("/v2/positions").back().params.find("user")->second, mine);

    // Another wallet named on the command line.
    r = run_positions(data.base_url(), mine, "--user " + other);
    ASSERT_EQ(r.rc, 0) << r.err;
    rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["token_id"], "77");

    // No wallet, a malformed one, and a data API that fails.
    EXPECT_EQ(run_positions(data.base_url(), "", "").rc, 2);
    // The configured wallet is valid, so exit code 2 shows that a bad option is refused rather
    // than replaced by it.
    EXPECT_EQ(run_positions(data.base_url(), mine, "--user 0x12").rc, 2);
    // The fixed reply takes the place of the rows above, so this step comes last.
    data.set_positions_reply(500, R"({"error":"internal"})");
    r = run_positions(data.base_url(), mine, "");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("internal"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace echolyte::sim
