// Serving the largest embedded asset: lookup, decompression and the answer.
#include "lib/assets.h"
#include "lib/config.h"

#include <benchmark/benchmark.h>

namespace {

// Compares the stored, compressed sizes, so the winner need not be the largest once unpacked. It
// starts from entry 0, so the table must not be empty; among equals the first stays.
const wyk::AssetEntry* largest() {
    const auto& t = wyk::embedded_assets();
    const wyk::AssetEntry* best = &t.entries[0];
    for (size_t i = 0; i < t.count; ++i)
        if (t.entries[i].size > best->size) best = &t.entries[i];
    return best;
}

void BM_ServeLargestAsset(benchmark::State& state) {
    const auto* e = largest();
    // No separator is added here, so the key has to bring its own leading slash.
    std::string url = "wykapp://localhost" + std::string(e->key);
    const auto& policy = wyk::content_security_policy();
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = wyk::resolve_asset(wyk::embedded_assets(), url, policy);
        bytes = std::get<wyk::AssetResponse>(r).bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(std::string(e->key) + " " + std::to_string(e->size) + " B compressed, " + std::to_string(bytes) +
                   " B served");
    // Throughput counts the bytes served, not the compressed ones. Each round serves the same
    // asset, so the last size stands for all.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMicrosecond);

void BM_ServePage(benchmark::State& state) {
    const auto& policy = wyk::content_security_policy();
    for (auto _ : state) {
        auto r = wyk::resolve_asset(wyk::embedded_assets(), "wykapp://localhost/settings/profile", policy);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
