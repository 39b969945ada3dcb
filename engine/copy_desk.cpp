#include "engine/copy_desk.hpp"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "engine/bot_worker.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/records.hpp"

namespace echolyte::engine {

namespace {

/// How often the desk looks whether a leaving trader holds nothing any more (milliseconds).
constexpr int LEAVE_CHECK_MS = 1000;
/// Every run sends its statistics each loop; the total of twenty is added up at most ten times
/// a second, not four hundred.
constexpr int TOTAL_COALESCE_MS = 100;
/// How long removing a trader with its positions handed over waits for its worker.
constexpr int REMOVE_WAIT_MS = 3000;

std::string key_of(const std::string& wallet) {
    return core::to_lower(wallet);
}

/// Lets a worker go: deleted now when its thread has ended, else once it does.
void dispose(BotWorker* worker) {
    if (!worker) return;
    worker->stop();
    if (!worker->isRunning()) {
        delete worker;
        return;
    }
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) worker->deleteLater();
}

}  // namespace

struct CopyDesk::Seat {
    core::TraderConfig config;
    std::shared_ptr<core::State> record;
    core::RunRef run;  // null while it has no run
    BotWorker* worker = nullptr;
    StatsSnapshot stats;
    std::string last_trade;
    bool leaving = false;
};

void register_desk_types() {
    static const bool once = [] {
        register_meta_types();
        qRegisterMetaType<TraderEvent>("echolyte::engine::TraderEvent");
        return true;
    }();
    (void)once;
}

CopyDesk::CopyDesk(QObject* parent) : QObject(parent) {
    register_desk_types();
    connect(&m_leave_check, &QTimer::timeout, this, &CopyDesk::check_leaving);
    m_total_due.setSingleShot(true);
    m_total_due.setInterval(TOTAL_COALESCE_MS);
    connect(&m_total_due, &QTimer::timeout, this, [this] {
        if (m_running) Q_EMIT total_changed(total());  // a stopped desk's runs are gone
    });
}

CopyDesk::~CopyDesk() {
    (void)stop(REMOVE_WAIT_MS);
}

CopyDesk::Seat* CopyDesk::seat_of(const std::string& wallet) {
    for (auto& seat : m_seats)
        if (core::same_wallet(seat->config.wallet, wallet)) return seat.get();
    return nullptr;
}

const CopyDesk::Seat* CopyDesk::seat_of(const std::string& wallet) const {
    for (const auto& seat : m_seats)
        if (core::same_wallet(seat->config.wallet, wallet)) return seat.get();
    return nullptr;
}

bool CopyDesk::start(const std::vector<core::TraderConfig>& traders, bool live) {
    if (m_running) return false;
    // The list as given, then the traders still leaving from the last session.
    std::vector<std::unique_ptr<Seat>> seats;
    for (const auto& config : traders) {
        if (config.wallet.empty()) continue;
        auto seat = std::make_unique<Seat>();
        seat->config = config;
        if (Seat* before = seat_of(config.wallet)) seat->last_trade = before->last_trade;
        seats.push_back(std::move(seat));
    }
    for (auto& seat : m_seats) {
        const bool listed = std::any_of(seats.begin(), seats.end(), [&](const auto& s) {
            return core::same_wallet(s->config.wallet, seat->config.wallet);
        });
        if (seat->leaving && !listed) seats.push_back(std::move(seat));
    }
    if (seats.empty()) return false;
    m_seats = std::move(seats);
    m_live = live;
    // One session for the account: every run is registered before any starts, so the shared
    // feed subscribes once with the whole list.
    m_account->begin_session();
    m_client = trading::RunScope::share_client();
    for (auto& seat : m_seats) make_run(*seat);
    for (auto& seat : m_seats) start_worker(*seat);
    m_running = true;
    m_leave_check.start(LEAVE_CHECK_MS);
    return true;
}

void CopyDesk::make_run(Seat& seat) {
    auto& record = m_records[key_of(seat.config.wallet)];
    if (!record) record = std::make_shared<core::State>();
    seat.record = record;
    // The settings' copy parameters (the hourly cap, the dry run's balance), then the trader's.
    seat.run = std::make_shared<core::RunData>(core::copy_params(),
                                               core::RunTarget{seat.config.wallet, {}},
                                               core::make_run_flag(), record, m_account);
    seat.run->apply_config(seat.config);
    if (seat.leaving) seat.run->set_paused(true);
    m_account->session()->add(seat.run);
    seat.worker = new BotWorker(m_live, seat.run, m_client);
}

void CopyDesk::start_worker(Seat& seat) {
    const core::RunRef run = seat.run;
    const std::string wallet = seat.config.wallet;
    connect(
        seat.worker->emitter().get(), &SignalEmitter::run_event, this,
        [this, run, wallet](const RunEvent& event) {
            if (Seat* s = seat_of(wallet); s && s->run == run) {
                if (const auto* stats = std::get_if<StatsChanged>(&event)) s->stats = stats->stats;
                if (const auto* traded = std::get_if<TraderTraded>(&event))
                    s->last_trade = traded->ts;
            }
            Q_EMIT trader_event(TraderEvent{wallet, run->label(), event});
            if (std::holds_alternative<StatsChanged>(event) && !m_total_due.isActive())
                m_total_due.start();
        },
        Qt::QueuedConnection);
    seat.worker->start();
}

bool CopyDesk::end_run(Seat& seat, int wait_ms) {
    if (!seat.worker) return true;
    seat.worker->stop();
    const bool ended = seat.worker->wait(QDeadlineTimer(std::max(0, wait_ms)));
    if (!ended) m_let_go.emplace_back(seat.worker);
    dispose(std::exchange(seat.worker, nullptr));
    if (seat.run) m_account->session()->remove(seat.run.get());
    seat.run.reset();
    return ended;
}

bool CopyDesk::stop(int wait_ms) {
    if (!m_running) return true;
    m_running = false;
    m_leave_check.stop();
    // Every run is told at once; the account's feed ends with the session.
    for (auto& seat : m_seats)
        if (seat->worker) seat->worker->stop();
    m_account->session()->stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool all = true;
    for (auto& seat : m_seats) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        all = end_run(*seat, static_cast<int>(left.count())) && all;
    }
    return all;
}

bool CopyDesk::wait_for_let_go(int wait_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool all = true;
    for (auto& worker : m_let_go) {
        if (worker.isNull()) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (worker->wait(QDeadlineTimer(std::max<qint64>(0, left.count()))))
            delete worker.data();  // its thread has ended; a pending deferred deletion goes with it
        else
            all = false;
    }
    std::erase_if(m_let_go, [](const auto& w) { return w.isNull(); });
    return all;
}

std::optional<std::string> CopyDesk::add(const core::TraderConfig& config) {
    if (auto problem = core::trader_problem(config)) return problem;
    if (seat_of(config.wallet)) return std::string("the wallet is followed already");
    auto seat = std::make_unique<Seat>();
    seat->config = config;
    if (m_running) {
        // Registered: the feed subscribes again with the trader in the list.
        make_run(*seat);
        start_worker(*seat);
    }
    m_seats.push_back(std::move(seat));
    return std::nullopt;
}

bool CopyDesk::edit(const core::TraderConfig& config) {
    Seat* seat = seat_of(config.wallet);
    if (!seat || core::figures_problem(config)) return false;
    const std::string wallet = seat->config.wallet;
    seat->config = config;
    seat->config.wallet = wallet;
    if (seat->run) {
        seat->run->set_label(config.label);
        seat->run->set_bet_ratio(config.ratio);
        seat->run->set_min_orig_bet(config.min_orig_bet);
        seat->run->set_max_bet(config.max_bet);
        seat->run->set_hourly_share(config.hourly_share);
        if (!seat->leaving) seat->run->set_paused(!config.enabled);
    }
    return true;
}

bool CopyDesk::set_paused(const std::string& wallet, bool paused) {
    Seat* seat = seat_of(wallet);
    if (!seat) return false;
    seat->config.enabled = !paused;
    if (seat->run && !seat->leaving) seat->run->set_paused(paused);
    return true;
}

bool CopyDesk::remove(const std::string& wallet, RemoveMode mode) {
    Seat* seat = seat_of(wallet);
    if (!seat) return false;
    if (mode == RemoveMode::keep) {
        // Paused from now on; it leaves once it holds nothing (check_leaving).
        seat->leaving = true;
        if (seat->run) seat->run->set_paused(true);
        return true;
    }
    (void)end_run(*seat, REMOVE_WAIT_MS);
    hand_over(*seat);
    const std::string gone = seat->config.wallet;
    std::erase_if(m_seats, [&](const auto& s) { return s.get() == seat; });
    Q_EMIT trader_left(gone);
    return true;
}

}  // namespace echolyte::engine

namespace echolyte::engine {

void CopyDesk::hand_over(Seat& seat) {
    const auto& record = m_records[key_of(seat.config.wallet)];
    if (!record) return;
    std::vector<std::pair<std::string, double>> held;
    record->with([&](core::StateData& d) {
        for (const auto& [token, shares] : d.our_positions) held.emplace_back(token, shares);
        d.our_positions = {};
        d.our_costs = {};
        d.positions_pnl = {};
    });
    if (held.empty()) return;
    // No copy's any more: the account's own, which no trader's sale sells.
    m_account->with([&](core::AccountData& d) {
        for (const auto& [token, shares] : held) d.manual_shares[token] += shares;
    });
    // The trader's book lets go of them too, so that a later run of it does not take them back.
    const auto dir = journal_location();
    if (!dir) return;
    auto opened = RunJournal::open(core::make_run_flag(), *dir,
                                   book_wallet(m_live, core::env_or_empty("WALLET_ADDRESS")),
                                   seat.config.wallet);
    if (!opened.journal) return;
    std::vector<journal::Record> records;
    const double now = core::wall_now();
    for (const auto& [token, shares] : held) {
        journal::PositionRecord closed;
        closed.token = token;
        closed.at = now;
        records.emplace_back(std::move(closed));
    }
    opened.journal->write(std::move(records));
}

void CopyDesk::check_leaving() {
    std::vector<std::string> gone;
    for (auto& seat : m_seats) {
        if (!seat->leaving || !seat->run) continue;
        const bool holds = seat->run->state()->with([](const core::StateData& d) {
            return !d.our_positions.empty() || !d.pending_redeems.empty();
        });
        // A buy decided before the pause and not answered yet may still fill: it stays until
        // its answer is booked (and then sells what it bought).
        const auto tracker = seat->worker ? seat->worker->tracker() : nullptr;
        const bool orders_open =
            tracker && (!tracker->open_orders().empty() || tracker->buying_any());
        if (holds || orders_open) continue;
        (void)end_run(*seat, REMOVE_WAIT_MS);
        gone.push_back(seat->config.wallet);
    }
    for (const auto& wallet : gone) {
        std::erase_if(m_seats,
                      [&](const auto& s) { return core::same_wallet(s->config.wallet, wallet); });
        Q_EMIT trader_left(wallet);
    }
}

std::vector<core::RunRef> CopyDesk::current_runs() const {
    std::vector<core::RunRef> runs;
    for (const auto& seat : m_seats)
        if (seat->run) runs.push_back(seat->run);
    return runs;
}

std::vector<TraderStatus> CopyDesk::traders() const {
    std::vector<TraderStatus> out;
    for (const auto& seat : m_seats) {
        TraderStatus t;
        t.config = seat->run ? seat->run->config() : seat->config;
        t.config.enabled = seat->config.enabled;
        t.state = !seat->run            ? TraderState::stopped
                  : seat->leaving       ? TraderState::leaving
                  : seat->run->paused() ? TraderState::paused
                                        : TraderState::running;
        t.stats = seat->stats;
        t.last_trade = seat->last_trade;
        out.push_back(std::move(t));
    }
    return out;
}

StatsSnapshot CopyDesk::total() const {
    return build_total_stats(current_runs(), m_live);
}

std::vector<PositionRow> CopyDesk::positions() const {
    return build_desk_positions(current_runs(), *m_account);
}

core::RunRef CopyDesk::run_of(const std::string& wallet) const {
    const Seat* seat = seat_of(wallet);
    return seat ? seat->run : nullptr;
}

std::shared_ptr<core::State> CopyDesk::record_of(const std::string& wallet) const {
    const auto it = m_records.find(key_of(wallet));
    return it == m_records.end() ? nullptr : it->second;
}

void CopyDesk::reset() {
    if (m_running) return;
    m_records.clear();
    m_account = std::make_shared<core::Account>();
    m_seats.clear();
}

}  // namespace echolyte::engine
