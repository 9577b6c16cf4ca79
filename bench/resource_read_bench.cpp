// resources/read of a large capture image: the helper's whole path (guarded
// read, Base64 into the result's JSON text, and the JSON-RPC envelope) against the least any
// program could do with the same bytes (read, Base64 into a buffer, write to
// /dev/null). Prints both and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MCP/JsonRpc.hpp"
#include "MCPServer/ArtifactResources.hpp"

namespace fs = std::filesystem;
using namespace vantora;

namespace {

constexpr std::size_t kImageBytes = 10 * 1024 * 1024;
constexpr std::string_view kURI = "vantora://captures/C1/image";

// Names the same file for every read, as the broker would.
class FixedLocationClient final : public helper::BrokerClient {
public:
    FixedLocationClient(fs::path base, fs::path image) : base_(std::move(base)), image_(std::move(image)) {}
    helper::SendResult send(const ipc::BrokerOperation&, TimePoint, std::stop_token) override {
        return ipc::ArtifactResourceLocationDTO{image_.string(), "image/png"};
    }
    const fs::path& baseDirectory() const override { return base_; }

private:
    fs::path base_;
    fs::path image_;
};

void readThroughHelper(benchmark::State& state, helper::BrokerClient& client) {
    const logging::Logger log("com.orrin.vantora.mcp");  // no handler installed: nothing is written
    const mcp::Json id = 1;
    std::size_t lineBytes = 0;
    for (auto _ : state) {
        auto result = helper::MCPServerFactory::readResource(kURI, client, log);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            break;
        }
        // The server writes the result's text between the envelope's halves
        // in one gathered write, without joining them into one string.
        const std::string head = mcp::jsonrpc::resultHead(id);
        const auto* text = std::get_if<mcp::ResultText>(&*result);
        lineBytes = head.size() + (text != nullptr ? text->text().size() : 0) + mcp::jsonrpc::kResultTail.size();
        benchmark::DoNotOptimize(head.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
}

// ---- The plain C reference.

const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t base64Into(const unsigned char* in, size_t length, char* out) {
    char* start = out;
    for (; length >= 3; length -= 3, in += 3) {
        *out++ = kBase64Digits[in[0] >> 2];
        *out++ = kBase64Digits[((in[0] & 3) << 4) | (in[1] >> 4)];
        *out++ = kBase64Digits[((in[1] & 15) << 2) | (in[2] >> 6)];
        *out++ = kBase64Digits[in[2] & 63];
    }
    if (length > 0) {
        unsigned second = length > 1 ? in[1] : 0;
        *out++ = kBase64Digits[in[0] >> 2];
        *out++ = kBase64Digits[((in[0] & 3) << 4) | (second >> 4)];
        *out++ = length > 1 ? kBase64Digits[(second & 15) << 2] : '=';
        *out++ = '=';
    }
    return static_cast<size_t>(out - start);
}

// Reads the whole file into a fresh buffer; NULL on failure.
unsigned char* readWhole(const char* path, size_t* length) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return NULL;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return NULL;
    }
    unsigned char* bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(status.st_size)));
    size_t used = 0;
    while (bytes != NULL && used < static_cast<size_t>(status.st_size)) {
        ssize_t n = read(fd, bytes + used, static_cast<size_t>(status.st_size) - used);
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    *length = used;
    return bytes;
}

void readPlainC(benchmark::State& state, const fs::path& image) {
    int sink = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        size_t length = 0;
        unsigned char* bytes = readWhole(image.c_str(), &length);
        char* text = static_cast<char*>(malloc((length + 2) / 3 * 4));
        if (bytes == NULL || text == NULL) {
            state.SkipWithError("read failed");
            break;
        }
        size_t written = base64Into(bytes, length, text);
        benchmark::DoNotOptimize(write(sink, text, written));
        free(text);
        free(bytes);
    }
    close(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

// Keeps each benchmark's times per iteration so the ratios can be printed at
// the end. CPU time is given too: on a shared machine wall time mostly
// measures the neighbours.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const std::string& ours, const std::string& reference) const {
        auto a = times_.find(ours);
        auto b = times_.find(reference);
        if (a == times_.end() || b == times_.end() || b->second.real <= 0 || b->second.cpu <= 0) return;
        std::printf("%s / %s: wall %.2f / %.2f ms = %.2fx, CPU %.2f / %.2f ms = %.2fx (target <= 2x)\n", ours.c_str(),
                    reference.c_str(), a->second.real, b->second.real, a->second.real / b->second.real, a->second.cpu,
                    b->second.cpu, a->second.cpu / b->second.cpu);
    }

private:
    std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both sides keep freed memory for the next iteration. Otherwise glibc maps
    // some of the large buffers afresh each time, depending on their sizes, and
    // on a virtual machine the page faults swamp the copying being measured.
    constexpr int kKeepInHeap = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kKeepInHeap);
    mallopt(M_TRIM_THRESHOLD, kKeepInHeap);

    const fs::path base = fs::temp_directory_path() / ("resource-read-bench-" + std::to_string(getpid()));
    const fs::path image = base / "Artifacts" / "C1" / "image.png";
    fs::create_directories(image.parent_path());
    {
        std::vector<char> noise(kImageBytes);
        std::mt19937_64 random(7);
        for (char& byte : noise) byte = static_cast<char>(random());
        std::ofstream(image, std::ios::binary).write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    FixedLocationClient client(base, image);

    const std::string ours = "resource_read/helper_10MB";
    const std::string reference = "resource_read/plain_c_10MB";
    benchmark::RegisterBenchmark(ours.c_str(), [&](benchmark::State& s) { readThroughHelper(s, client); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark(reference.c_str(), [&](benchmark::State& s) { readPlainC(s, image); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio(ours, reference);
    benchmark::Shutdown();
    fs::remove_all(base);
    return 0;
}
