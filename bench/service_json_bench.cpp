// Parsing 16 MiB service answers into the SDK's ordered Json against nlohmann::json, whose objects
// are sorted maps (the peer: no order kept, keys found in logarithmic time). Three shapes: one
// object of about 1.4 million short keys (the worst case for a map that searches its keys in
// order), an array of 17-key records (the usual listing), and one object of 40,000 16-byte keys
// crafted to share the unkeyed standard string hash (a hostile answer). The last lines give each
// shape's ratio, and for 16 MiB answers of several shapes the peak memory and time of the SDK's
// road for a service answer (the checks, then the parse when they pass), each in a child process
// of its own (peak resident set from wait4).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/BestTimesReporter.h"
#include "pelmar/platform/foundation/Json.h"
#include "pelmar/platform/foundation/testing/StdHashCollisions.h"

namespace {

constexpr size_t kAnswerBytes = size_t{16} << 20;

const std::string& manyKeys() {
    static const std::string text = [] {
        std::string out = "{";
        for (size_t i = 0; out.size() < kAnswerBytes - 32; ++i) {
            out += "\"k" + std::to_string(i) + "\":1,";
        }
        out.back() = '}';
        return out;
    }();
    return text;
}

const std::string& records() {
    static const std::string text = [] {
        std::string out = "[";
        for (size_t i = 0; out.size() < kAnswerBytes - 1024; ++i) {
            out += "{";
            for (int field = 0; field < 17; ++field) {
                out += "\"field" + std::to_string(field) + "\":\"value " + std::to_string(i)
                       + "\",";
            }
            out.back() = '}';
            out += ",";
        }
        out.back() = ']';
        return out;
    }();
    return text;
}

// 40,000 keys that share one unkeyed standard hash, control characters escaped.
const std::string& craftedKeys() {
    static const std::string text = [] {
        std::string out = "{";
        for (const auto& key : pelmar::test::keysSharingOneStdHash(40000, /*ascii=*/true)) {
            out += '"';
            for (const char c : key) {
                if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
            }
            out += "\":1,";
        }
        out.back() = '}';
        return out;
    }();
    return text;
}

// A 16 MiB answer made of `item` repeated in an array.
std::string arrayOf(const std::string& item) {
    std::string out = "[";
    while (out.size() + item.size() + 1 < kAnswerBytes) {
        out += item;
        out += ',';
    }
    out.back() = ']';
    return out;
}

struct RoadRun {
    bool parsed = false;
    double seconds = 0;
    double peakMiB = 0;
};

// The service answer's road in a child process: the nesting and memory checks, then the parse
// when they pass; its time (without making the text) comes back through a pipe.
RoadRun runRoad(const std::function<std::string()>& make) {
    RoadRun run;
    int channel[2];
    if (::pipe(channel) != 0) {
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        const std::string text = make();
        const auto start = std::chrono::steady_clock::now();
        const bool passes = pelmar::jsonNestsWithin(text) && pelmar::jsonParsedBytesWithin(text);
        if (passes) {
            auto parsed = pelmar::Json::parse(text, nullptr, false);
            benchmark::DoNotOptimize(parsed.size());
        }
        const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool sent = ::write(channel[1], &seconds, sizeof seconds) == sizeof seconds;
        ::_exit(passes && sent ? 0 : 1);
    }
    ::close(channel[1]);
    if (::read(channel[0], &run.seconds, sizeof run.seconds) != sizeof run.seconds) {
        run.seconds = -1;
    }
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.parsed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

template <class J>
void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        J parsed = J::parse(text);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SdkManyKeys(benchmark::State& state) {
    Parse<pelmar::Json>(state, manyKeys());
}

void PeerManyKeys(benchmark::State& state) {
    Parse<nlohmann::json>(state, manyKeys());
}

void SdkRecords(benchmark::State& state) {
    Parse<pelmar::Json>(state, records());
}

void PeerRecords(benchmark::State& state) {
    Parse<nlohmann::json>(state, records());
}

void SdkCraftedKeys(benchmark::State& state) {
    Parse<pelmar::Json>(state, craftedKeys());
}

void PeerCraftedKeys(benchmark::State& state) {
    Parse<nlohmann::json>(state, craftedKeys());
}

// Three runs each; the best of each counts, so a moment of load from elsewhere does not decide.
BENCHMARK(SdkManyKeys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerManyKeys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SdkRecords)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerRecords)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SdkCraftedKeys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerCraftedKeys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Each shape's road in a child forked before any benchmark has built its texts, so that the peak
// is the road's own (text included).
void runRoads() {
    const struct {
        const char* name;
        std::function<std::string()> make;
    } shapes[] = {
            {"keys", [] { return manyKeys(); }},
            {"records", [] { return records(); }},
            {"empty_objects", [] { return arrayOf("{}"); }},
            {"empty_arrays", [] { return arrayOf("[]"); }},
            {"numbers", [] { return arrayOf("0"); }},
            {"short_strings", [] { return arrayOf("\"\""); }},
            {"long_strings", [] { return arrayOf("\"" + std::string(16, 'x') + "\""); }},
            {"small_objects", [] { return arrayOf("{\"a\":0}"); }},
    };

    for (const auto& shape : shapes) {
        const RoadRun run = runRoad(shape.make);
        std::printf("service_json_road: %s %s peak_rss_mib=%.0f seconds=%.2f\n", shape.name,
                    run.parsed ? "parsed" : "refused", run.peakMiB, run.seconds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    runRoads();
    pelmar::bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ratio = [&](const char* sdk, const char* peer) {
        const double theirs = reporter.best(peer).wall;
        return theirs > 0 ? reporter.best(sdk).wall / theirs : 0.0;
    };
    std::printf("service_json: 16 MiB of keys %.0f ms, of records %.0f ms\n",
                reporter.best("SdkManyKeys").wall, reporter.best("SdkRecords").wall);
    std::printf("service_json: 40000 crafted keys (%zu bytes) %.0f ms\n", craftedKeys().size(),
                reporter.best("SdkCraftedKeys").wall);
    std::printf("service_json: ratio keys=%.2f records=%.2f crafted=%.2f\n",
                ratio("SdkManyKeys", "PeerManyKeys"), ratio("SdkRecords", "PeerRecords"),
                ratio("SdkCraftedKeys", "PeerCraftedKeys"));
    return 0;
}
