// A trader's Combo trade: combos trade by request for quote, never on the order book, so the run
// skips it with its reason in the log and the journal, and sends no order.
#include <QTemporaryDir>

#include <sstream>

#include "core/clock.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/export_csv.hpp"
#include "journal/journal_file.hpp"
#include "journal_fixture.hpp"

namespace echolyte::test {
namespace {

// A Combo position id: Protocol V2 (bits 40..103 clear), leading byte 3.
const std::string COMBO_POSITION =
    "1356938545749872978460356626941096031214153258374782123034395937738758029313";

class ComboSkipTest : public JournalWorkerTest {
  protected:
    std::string decisions_csv() {
        std::ostringstream out;
        (void)journal::export_csv(file(), out, {journal::ExportKind::decisions, std::nullopt});
        return out.str();
    }
};

TEST_F(ComboSkipTest, AComboFillIsSkippedWithItsReasonAndNoOrder) {
    start(true);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    const auto now = static_cast<long long>(core::wall_now());
    m_data.add_activity({{"proxy_wallet", TRADER},
                         {"timestamp", now},
                         {"type", "TRADE"},
                         {"side", "BUY"},
                         {"transaction_hash", "0x" + std::string(63, 'c') + "1"},
                         {"token_id", COMBO_POSITION},
                         {"is_combo", true},
                         {"price", 0.5},
                         {"size", 400},
                         {"usdc_size", 200},
                         {"title", "Fed cuts and BTC above $150k"},
                         {"outcome", "Yes"}});
    ASSERT_TRUE(wait_for([&] { return has_line("SKIP (combo position: not on the order book)"); }));
    EXPECT_TRUE(m_clob.accepted_orders().empty());
    ASSERT_TRUE(wait_for([&] {
        return decisions_csv().find("combo position: not on the order book") != std::string::npos;
    }));

    // An ordinary fill of the same run is still copied.
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return m_clob.accepted_orders().size() == 1; }));
}

}  // namespace
}  // namespace echolyte::test
