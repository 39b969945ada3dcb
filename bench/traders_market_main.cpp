// The market process of the several-traders benchmark (bench_traders.cpp starts it): serves the
// loopback fakes, plays the load given on the command line once the program says GO, and
// reports the figures it measured at the fakes. Its lines are described in traders_load.hpp.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "traders_load.hpp"
#include "traders_market.hpp"

namespace {

using namespace echolyte;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string next_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    return line;
}

int play(bench::TradersMarket& market) {
    if (next_line() != bench::LINE_GO) return 0;
    if (!market.wait_for_feed(30.0)) {
        say(std::string(bench::LINE_FAILED) + "the program did not subscribe to the fills");
        return 1;
    }
    if (!market.warm_up(60.0)) {
        say(std::string(bench::LINE_FAILED) + "a copy of the warm-up did not reach the book");
        return 1;
    }
    say(bench::LINE_MEASURE);
    market.play();
    say(bench::LINE_PLAYED);
    // The last copies, and the activity rows still due.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const auto& figure : market.results()) say(bench::LINE_RESULT + figure);
    say(bench::LINE_END);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto load = bench::parse_load(args);
    if (!load) {
        std::fprintf(stderr,
                     "usage: echolyte_bench_market [--traders N] [--rate FILLS_PER_S] "
                     "[--seconds S] [--round-trip MS] [--known-tokens N] [--new-every N] "
                     "[--seed N]\n");
        return 2;
    }
    bench::TradersMarket market(*load);
    if (!market.start()) {
        say(std::string(bench::LINE_FAILED) + "a loopback server did not start");
        return 1;
    }
    for (const auto& [key, value] : market.endpoints()) say(bench::LINE_ENV + key + "=" + value);
    say(bench::LINE_READY);
    const int rc = play(market);
    // STOP, or the program has gone.
    while (true) {
        const std::string line = next_line();
        if (line.empty() || line == bench::LINE_STOP) break;
    }
    market.stop();
    return rc;
}
