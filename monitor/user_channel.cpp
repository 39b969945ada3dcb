/*
 * Keeps the account's user channel going: one connection after another on the calling thread, with
 * a back-off pause in between, until the session ends. Each pass builds a connection, blocks in
 * its run(), then clears the connected flag, tells the runs and works out the next wait. The
 * thread state outlives the passes and carries the ticket, the announced mark and the statuses
 * already logged from one connection to the next.
 */
#include "monitor/user_channel.hpp"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/user_updates.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/user_channel_connection.hpp"
#include "monitor/ws_connection.hpp"

namespace echolyte::monitor {

namespace {

/// A back-off step with jitter: somewhere in [0.75, 1.25] × step.
double jittered(double step) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return step * std::uniform_real_distribution<double>(0.75, 1.25)(rng);
}

}  // namespace

void user_channel_thread(const core::RunRef& run, UserChannelAuth auth) {
    const auto feed = std::make_shared<AccountFeed>(run);
    if (auth.api_key.empty() || auth.secret.empty() || auth.passphrase.empty()) {
        feed->log(core::log_stamp() + "CLOB WS: no API credentials - user channel off", true);
        return;
    }
    if (!QCoreApplication::instance()) {
        feed->log(core::log_stamp() + "CLOB WS error: no application object, user channel off",
                  true);
        return;
    }
    UserChannelThreadState ts;
    // The newest connection of the account owns clob_ws_connected.
    ConnectionOwner owner(feed->account(), &core::AccountData::clob_ws_connected,
                          &core::AccountData::clob_ws_owner);
    ts.ticket = owner.claim();
    const std::string url = core::clob_ws();
    const double first = core::seconds(core::CLOB_WS_RECONNECT_FIRST);
    double step = first;
    while (feed->active()) {
        UserChannelEnd end;
        try {
            UserChannelConnection connection(feed, auth, owner, ts);
            // If this throws, `end` keeps its defaults: subscribed stays false and the back-off
            // goes on growing.
            end = connection.run(QString::fromStdString(url));
        } catch (...) {
            // A failure while opening or running a connection ends that connection only.
            end.reason = "connection failed";
        }
        owner.set_connected(ts.ticket, false);
        // Only a connection that queued `connected` is followed by `disconnected`, so the two come
        // in pairs.
        if (ts.announced) {
            const core::UserChannelEvent gone{core::UserChannelEvent::Kind::disconnected, {}, {}};
            to_every_run(*feed, gone);
            // The run that opened the channel hears of its end also after it stopped.
            if (!run->active()) run->user_updates().push(gone);
        }
        ts.announced = false;
        if (end.stopped || !feed->active()) break;
        feed->log(core::log_stamp() + "CLOB WS dropped: " + end.reason, true);
        if (end.subscribed) step = first;
        // Jitter changes the wait, not the step: with a first step of 2 s the waits centre on 2, 4
        // and 8 s, the first lying between 1.5 and 2.5 s.
        const double wait = jittered(step);
        step = std::min(step * 2.0, core::seconds(core::CLOB_WS_RECONNECT_MAX));
        if (!feed->wait(wait)) break;
    }
    wipe_text(auth.secret);
    wipe_text(auth.passphrase);
}

}  // namespace echolyte::monitor
