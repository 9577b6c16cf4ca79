// Reading lines of growing length through StdioTransport from a file. Each
// byte is searched once and moved at most once, so what remains of the cost
// per byte at large sizes is memory: fresh pages and cache misses.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>

#include "MCP/Transport.hpp"

namespace {

constexpr std::size_t kInputBytes = 64 * 1024 * 1024;

// A temporary file holding lines of one length, rewound for every pass.
class LineFile {
public:
    explicit LineFile(std::size_t lineBytes) : file_(std::tmpfile()) {
        std::string line(lineBytes, 'x');
        line.push_back('\n');
        for (std::size_t written = 0; written < kInputBytes; written += line.size()) {
            std::fwrite(line.data(), 1, line.size(), file_);
        }
        std::fflush(file_);
    }
    ~LineFile() { std::fclose(file_); }
    int rewound() const {
        std::rewind(file_);
        return fileno(file_);
    }

private:
    std::FILE* file_;
};

void BM_ReadLines(benchmark::State& state) {
    const auto lineBytes = static_cast<std::size_t>(state.range(0));
    LineFile input(lineBytes);
    std::size_t bytes = 0;
    for (auto _ : state) {
        vantora::mcp::StdioTransport transport(input.rewound(), STDOUT_FILENO, vantora::logging::Logger("bench"));
        for (;;) {
            auto outcome = transport.readLine();
            const auto* line = std::get_if<std::string>(&outcome);
            if (line == nullptr) break;
            bytes += line->size() + 1;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadLines)
    ->Arg(100)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(4 * 1024 * 1024)
    ->Arg(vantora::mcp::StdioTransport::kMaxLineBytes)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
