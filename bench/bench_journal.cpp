// The journal: the writer thread's work for one copy (all its rows in one transaction), what a
// caller pays to queue it and to wait for its commit, and the start-up restore of a book of
// 100,000 rows. Goals: one copy's write p99 <= 200 µs, restore <= 300 ms.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal.hpp"
#include "journal/journal_file.hpp"
#include "journal/record_writer.hpp"

namespace {

using namespace echolyte::journal;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double T0 = 1767225600.0;
const std::string TOKEN =
    "47802805449930213639557333182943796597935971444106783411612195442374467495805";

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "echolyte-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

/// Every row of one live copy: the trader's fill, the decision, the order and its state
/// changes, its fill, the trade row, the position, the spend and the six stage times.
std::vector<Record> one_copy(BookId book, long n, double at) {
    const std::string id = "copy-" + std::to_string(n);
    const std::string tx = "0x" + std::string(58, 'a') + std::to_string(100000 + n);
    const std::string order = "0x" + std::string(58, 'b') + std::to_string(100000 + n);
    const std::string title = "Will the price of Bitcoin be above $100,000 on December 31?";
    std::vector<Record> rows{
        TraderFill{book, tx, 3, FillSource::chain, TOKEN, "BUY", 0.57, 175.4, 99.98, at - 2.0, at,
                   title, "Yes"},
        CopyDecision{book, id, tx, TOKEN, "BUY", Verdict::copied, "", 99.98, 0.57, 17.54, 9.998,
                     at + 0.0002, title, "Yes"},
        OrderPlaced{book, order, id, TOKEN, "BUY", 0.57, 17.54, "GTC", at + 0.0004, title, "Yes"},
        OrderStateChange{book, order, OrderState::matched, at + 0.04, ""},
        OrderFill{book, order, "trade-" + std::to_string(n), 17.54, 0.57, "MATCHED", at + 0.04},
        TradeRecord{book, id, id, TradeKind::buy, TOKEN, title, "Yes", 0.57, 17.54, 9.998, 0.0,
                    "matched", "BC", at + 0.04},
        PositionRecord{book, TOKEN + std::to_string(n % 50), 17.54 * (n + 1), 9.998 * (n + 1),
                       title, "Yes", at + 0.04},
        SpendRecord{book, id, 9.998, at + 0.04},
    };
    for (int s = 0; s < 6; ++s)
        rows.push_back(CopyStage{book, id, static_cast<Stage>(s), at + 0.01 * s});
    return rows;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void set_latency_counters(benchmark::State& state, const std::vector<double>& us) {
    state.counters["p50_ms"] = percentile(us, 0.50) / 1000.0;
    state.counters["p99_ms"] = percentile(us, 0.99) / 1000.0;
    state.counters["max_ms"] = us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()) / 1000.0;
}

double thread_cpu_micros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The writer thread's work for one copy: one transaction with all its rows, on a WAL file
// configured as the journal configures it. Checkpoints run between copies, as the writer
// thread runs them when its queue is empty; their time is reported apart.
void BM_JournalWriteOneCopy(benchmark::State& state) {
    ScratchDir dir;
    OpenedFile opened = open_journal_file(dir.path() / JOURNAL_FILE_NAME);
    if (!opened.db) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    RecordWriter writer(*opened.db);
    const BookId book = writer.book("0xwallet", "0xtrader", T0);
    std::vector<double> us;
    std::vector<double> cpu_us;
    std::vector<double> checkpoints;
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto rows = one_copy(book, n, T0 + static_cast<double>(n));
        ++n;
        state.ResumeTiming();
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_micros();
        writer.begin();
        for (const Record& r : rows) writer.write(r);
        writer.commit();
        us.push_back(micros_since(start));
        cpu_us.push_back(thread_cpu_micros() - cpu_start);
        // Between copies, as the idle writer thread does.
        state.PauseTiming();
        if (writer.wal_pages() >= 1000) {
            const auto ckpt = Clock::now();
            writer.checkpoint();
            checkpoints.push_back(micros_since(ckpt));
        }
        state.ResumeTiming();
    }
    set_latency_counters(state, us);
    // The thread's own time: the same without the waits for a CPU on a busy machine.
    state.counters["cpu_p50_ms"] = percentile(cpu_us, 0.50) / 1000.0;
    state.counters["cpu_p99_ms"] = percentile(cpu_us, 0.99) / 1000.0;
    state.counters["checkpoints"] = static_cast<double>(checkpoints.size());
    state.counters["checkpoint_p50_ms"] = percentile(checkpoints, 0.5) / 1000.0;
}
BENCHMARK(BM_JournalWriteOneCopy)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// What the copy's path pays: queueing one copy's rows (no disk).
void BM_JournalQueueOneCopy(benchmark::State& state) {
    ScratchDir dir;
    OpenResult r = Journal::open(dir.path());
    if (!r.journal) {
        state.SkipWithError(r.message.c_str());
        return;
    }
    const BookId book = r.journal->book("0xwallet", "0xtrader").value_or(0);
    std::vector<double> us;
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = one_copy(book, n, T0 + static_cast<double>(n));
        ++n;
        state.ResumeTiming();
        const auto start = Clock::now();
        r.journal->write(std::move(rows));
        us.push_back(micros_since(start));
        state.PauseTiming();
        if (n % 20 == 0) (void)r.journal->flush();  // keep the queue as short as in real use
        state.ResumeTiming();
    }
    set_latency_counters(state, us);
}
BENCHMARK(BM_JournalQueueOneCopy)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// What "committed before it is shown" costs: queue one copy and wait for its commit.
void BM_JournalWriteAndWaitOneCopy(benchmark::State& state) {
    ScratchDir dir;
    OpenResult r = Journal::open(dir.path());
    if (!r.journal) {
        state.SkipWithError(r.message.c_str());
        return;
    }
    const BookId book = r.journal->book("0xwallet", "0xtrader").value_or(0);
    std::vector<double> us;
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = one_copy(book, n, T0 + static_cast<double>(n));
        ++n;
        state.ResumeTiming();
        const auto start = Clock::now();
        if (!r.journal->write_and_wait(std::move(rows))) state.SkipWithError("not committed");
        us.push_back(micros_since(start));
    }
    set_latency_counters(state, us);
}
BENCHMARK(BM_JournalWriteAndWaitOneCopy)->Iterations(3000)->Unit(benchmark::kMicrosecond);

/// A journal of about 100,000 rows in one book: 11,106 copies of 9 rows each (fill, decision,
/// order, two order events, order fill, trade, spend, stage times) and their positions, spread
/// over a month; every order is left open, the worst case for the reconciliation list.
struct BigJournal {
    ScratchDir dir;
    BookId book = 0;
    long rows = 0;

    BigJournal() {
        OpenedFile opened = open_journal_file(dir.path() / JOURNAL_FILE_NAME);
        if (!opened.db) return;
        RecordWriter writer(*opened.db);
        book = writer.book("0xwallet", "0xtrader", T0);
        const long copies = 11106;
        writer.begin();
        for (long n = 0; n < copies; ++n) {
            const double at = T0 + 30.0 * 86400.0 * static_cast<double>(n) / copies;
            for (const Record& r : one_copy(book, n, at)) writer.write(r);
            if (n % 500 == 499) {
                writer.commit();
                writer.begin();
            }
        }
        writer.commit();
        const char* tables[] = {"trader_fills", "decisions", "orders",    "order_events",
                                "order_fills",  "trades",    "positions", "spends",
                                "copy_stages",  "books"};
        for (const char* t : tables)
            rows += opened.db->execAndGet(std::string("SELECT COUNT(*) FROM ") + t).getInt64();
    }
};

// Start-up: open the journal (checks, schema), find the book, read everything back.
void BM_JournalOpenAndRestore100k(benchmark::State& state) {
    static BigJournal big;
    if (big.book == 0) {
        state.SkipWithError("no journal");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = Clock::now();
        OpenResult r = Journal::open(big.dir.path());
        const auto book = r.journal ? r.journal->book("0xwallet", "0xtrader") : std::nullopt;
        RestoreOptions options;
        options.now = T0 + 30.0 * 86400.0;
        auto restored = book ? r.journal->restore(*book, options) : RestoreResult{};
        us.push_back(micros_since(start));
        if (!restored.restored) state.SkipWithError("restore failed");
        benchmark::DoNotOptimize(restored);
        state.PauseTiming();
        r.journal.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(big.rows);
    set_latency_counters(state, us);
}
BENCHMARK(BM_JournalOpenAndRestore100k)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
