// Order signing on the hot path: digest + signature, and create_order for a token whose market
// parameters are cached (no network). Target: digest + signature median under 60 µs.
#include <benchmark/benchmark.h>

#include "trading/clob_client.hpp"
#include "trading/order_builder.hpp"
#include "trading/signer.hpp"

namespace {

using namespace echolyte::trading;

constexpr const char* BENCH_KEY =
    "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* BENCH_FUNDER = "0x1111111111111111111111111111111111111111";
constexpr const char* BENCH_TOKEN =
    "47802805449930213639557333182943796597935971444106783411612195442374467495805";

// Every field but the salt is fixed, so a new salt is what makes each call hash a different order.
// The amounts stand for a price of 1000000 / 2000000 = 0.50.
SignedOrder sample_order(const Signer& signer, std::uint64_t salt) {
    SignedOrder o;
    o.salt = salt;
    o.maker = BENCH_FUNDER;
    o.signer = signer.address();
    o.token_id = BENCH_TOKEN;
    o.maker_amount = "1000000";
    o.taker_amount = "2000000";
    o.side = Side::buy;
    o.signature_type = SignatureType::poly_gnosis_safe;
    o.timestamp_ms = "1700000000000";
    return o;
}

void BM_DigestAndSignature(benchmark::State& state) {
    // The key is parsed once, ahead of the loop, so its cost stays out of the figure.
    auto signer = std::move(*Signer::from_hex(BENCH_KEY));
    std::uint64_t salt = 1;
    for (auto _ : state) {
        const SignedOrder o = sample_order(*signer, salt++);
        auto digest = order_digest(o);
        benchmark::DoNotOptimize(signer->sign(*digest));
    }
}
// The reported median is taken over the five runs' average times, not over single calls.
BENCHMARK(BM_DigestAndSignature)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Builds the same orders as BM_DigestAndSignature but does not sign them, so the gap between the
// two results is roughly the cost of the signature.
void BM_OrderDigestOnly(benchmark::State& state) {
    auto signer = std::move(*Signer::from_hex(BENCH_KEY));
    std::uint64_t salt = 1;
    for (auto _ : state) benchmark::DoNotOptimize(order_digest(sample_order(*signer, salt++)));
}
BENCHMARK(BM_OrderDigestOnly)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_BuildSignedOrder(benchmark::State& state) {
    auto signer = std::move(*Signer::from_hex(BENCH_KEY));
    Wallet wallet{SignatureType::poly_gnosis_safe, BENCH_FUNDER};
    OrderArgs args;
    args.token_id = BENCH_TOKEN;
    args.price = 0.57;
    // 0.57 x 19.99 = 11.3943, so the order's value is not a whole number of cents, unlike the
    // ready-made amounts in sample_order.
    args.size = 19.99;
    std::uint64_t salt = 1;
    for (auto _ : state) {
        auto o = build_signed_order(*signer, wallet, args, salt++, 1700000000000);
        benchmark::DoNotOptimize(o.value().signature.data());
    }
}
BENCHMARK(BM_BuildSignedOrder)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_CreateOrderCachedToken(benchmark::State& state) {
    ClobConfig cfg;
    cfg.host = "http://127.0.0.1:9";  // never reached: the token's parameters are cached
    cfg.funder = BENCH_FUNDER;
    auto client = std::move(*ClobClient::create(cfg, BENCH_KEY));
    // Has to name the token that args asks for and come before the first create_order; without
    // this entry the client would need the host for the parameters.
    client->market_params().put(BENCH_TOKEN, "0.01", false);
    OrderArgs args;
    args.token_id = BENCH_TOKEN;
    args.price = 0.57;
    args.size = 19.99;
    for (auto _ : state) {
        auto o = client->create_order(args);
        if (!o) state.SkipWithError(o.error().c_str());
        // Making the request body is timed too, so the result covers creating the order and
        // serialising it.
        benchmark::DoNotOptimize(order_post_body(*o, "00000000-1111-2222-3333-444444444444"));
    }
}
BENCHMARK(BM_CreateOrderCachedToken)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace
