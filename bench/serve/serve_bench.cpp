// How many requests per second the shell's serving code answers for each file
// of the real page, next to the cost of merely copying the same decoded bytes
// from memory into a fresh answer body: the most any serving code of this
// design (one owned body per answer) could reach.
//
//   served/  ServedAssets::serve, what the shell's web view is answered with
//   oneoff/  serve_asset, which decompresses and sniffs the entry afresh
//   memcpy/  the decoded bytes copied into a new vector

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "asset_set.hpp"
#include "serve.hpp"

namespace {

constexpr std::string_view kOrigin = "vorlane://localhost";

struct PageFile {
    const char* name;
    const char* address;
    const char* key;
};

constexpr std::array<PageFile, 4> kPageFiles = {{
    {"index.html", "vorlane://localhost/index.html", "/index.html"},
    {"icon_client.ico", "vorlane://localhost/icon_client.ico", "/icon_client.ico"},
    {"ding.mp3", "vorlane://localhost/ding.mp3", "/ding.mp3"},
    {"vue.js", "vorlane://localhost/vendor/vue-2.7.16.js", "/vendor/vue-2.7.16.js"},
}};

void count(benchmark::State& state, std::size_t body_size) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body_size));
    state.counters["body_bytes"] = static_cast<double>(body_size);
}

void serve_prepared(benchmark::State& state, const PageFile& file) {
    const vorlane::ServedAssets served(vorlane::bundled_asset_set());
    std::size_t body_size = 0;
    for (auto _ : state) {
        vorlane::Response response = served.serve(kOrigin, file.address);
        body_size = response.body.size();
        benchmark::DoNotOptimize(response.body.data());
        benchmark::ClobberMemory();
    }
    count(state, body_size);
}

void serve_once(benchmark::State& state, const PageFile& file) {
    const vorlane::AssetSetView assets = vorlane::bundled_asset_set();
    std::size_t body_size = 0;
    for (auto _ : state) {
        vorlane::Response response = vorlane::serve_asset(assets, kOrigin, file.address);
        body_size = response.body.size();
        benchmark::DoNotOptimize(response.body.data());
        benchmark::ClobberMemory();
    }
    count(state, body_size);
}

void copy_from_memory(benchmark::State& state, const PageFile& file) {
    const auto decoded = vorlane::bundled_asset_set().get(file.key);
    if (!decoded) {
        state.SkipWithError("the entry is missing from the asset set");
        return;
    }
    for (auto _ : state) {
        std::vector<std::uint8_t> body(decoded->begin(), decoded->end());
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    count(state, decoded->size());
}

}  // namespace

int main(int argc, char** argv) {
    for (const PageFile& file : kPageFiles) {
        benchmark::RegisterBenchmark(
            (std::string("served/") + file.name).c_str(),
            [&file](benchmark::State& state) { serve_prepared(state, file); });
        benchmark::RegisterBenchmark((std::string("oneoff/") + file.name).c_str(),
                                     [&file](benchmark::State& state) { serve_once(state, file); });
        benchmark::RegisterBenchmark(
            (std::string("memcpy/") + file.name).c_str(),
            [&file](benchmark::State& state) { copy_from_memory(state, file); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
