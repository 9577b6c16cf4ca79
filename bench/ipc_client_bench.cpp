// Round trip of one permissionsStatus exchange through the broker client on a
// warm connection. Runs against the reference broker when it has been built,
// otherwise against the scripted test peer; the output says which.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "MCPServer/IPCClient.hpp"
#include "tests/common/TestBrokerPeer.hpp"

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// Times single sends of one operation over an already open connection and reports the median and
// 99th percentile. The benchmark function builds a BenchBroker, which either forks the broker
// binary or holds a scripted peer, and points the client at its base directory. Each call is timed
// by hand, because percentiles need the individual samples. The broker is declared before the
// client, so the client is destroyed first and the broker outlives it.
constexpr std::int64_t kCalls = 5000;

// A running broker and the base directory whose descriptor names it.
class BenchBroker {
public:
    BenchBroker() {
        const std::filesystem::path binary = std::filesystem::path(VANTORA_BIN_DIR) / "vantora-broker";
        if (!std::filesystem::exists(binary)) {
            peer_ = std::make_unique<test::TestBrokerPeer>();
            return;
        }
        base_.emplace();
        child_ = ::fork();
        if (child_ == 0) {
            ::execl(binary.c_str(), binary.c_str(), "--base-dir", base_->path().c_str(), nullptr);
            ::_exit(127);
        }
        waitForDescriptor();
    }
    // With the test peer, or after a failed fork, child_ is -1, and kill(-1) would signal every
    // process this user may signal. The waitpid reaps the child so that no zombie remains.
    ~BenchBroker() {
        if (child_ <= 0) return;
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
    }

    std::filesystem::path baseDirectory() const { return peer_ ? peer_->baseDirectory() : base_->path(); }
    const char* name() const { return peer_ ? "test peer (reference broker not built)" : "reference broker"; }

private:
    // Polls for up to 5 s (500 waits of 10 ms) and returns either way. If the broker never came
    // up, the benchmark's warm-up send is what reports it.
    void waitForDescriptor() const {
        for (int i = 0; i < 500 && !std::filesystem::exists(base_->path() / "broker.json"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }

    std::unique_ptr<test::TestBrokerPeer> peer_;
    std::optional<test::TemporaryDirectory> base_;
    pid_t child_ = -1;
};

// Takes the sample at the rounded-down rank, without interpolation: for 5000 samples, 0.5 gives
// index 2499 and 0.99 gives 4949. The input must be sorted and not empty, since size() - 1 wraps
// at zero.
double percentile(const std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void PermissionsStatusRoundTrip(benchmark::State& state) {
    BenchBroker broker;
    helper::IPCClient client(broker.baseDirectory(), 3, 200'000'000, logging::Logger("bench"));
    const ipc::BrokerOperation operation = ipc::PermissionsStatusOperation{};
    if (!client.send(operation, Clock::now() + 5s)) {  // warms the connection
        state.SkipWithError("no answer from the broker");
        return;
    }

    std::vector<double> microseconds;
    // Matches the fixed iteration count set at registration, so push_back does not reallocate
    // between calls.
    microseconds.reserve(static_cast<std::size_t>(kCalls));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = client.send(operation, Clock::now() + 5s);
        microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!result) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    std::sort(microseconds.begin(), microseconds.end());
    const double median = percentile(microseconds, 0.5);
    const double p99 = percentile(microseconds, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.SetLabel(broker.name());
    std::printf("permissionsStatus round trip against %s: %zu calls, median %.1f us, p99 %.1f us\n", broker.name(),
                microseconds.size(), median, p99);
}

}  // namespace

BENCHMARK(PermissionsStatusRoundTrip)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
