// End-to-end latency of the helper beside a floor built from the same hops.
//
// Starts vantora-broker in a temporary home, then runs VantoraMCP and
// latency_floor (one line in, one frame round trip, one line out) the same way,
// through pipes, and prints each figure, the floor's, their ratio and the
// target. It reports; it never fails on a time. Timings on a shared machine are
// noisy: medians and percentiles over many calls, and a rerun, tell more than
// one figure.
//
//   latency_driver [calls [helper]]   calls defaults to 2000 (sequential and in
//                                     flight); helper, another build's
//                                     VantoraMCP, to compare two builds
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr int kDefaultCalls = 2000;
constexpr int kWarmUpCalls = 200;
constexpr int kInFlight = 8;
// Calls per turn when the helper and the floor take turns.
constexpr int kBlockCalls = 100;
constexpr int kColdStartRuns = 20;
constexpr int kResourceReadRuns = 5;
constexpr std::size_t kResourceBytes = 10 * 1024 * 1024;
// The largest window of the sample desktop; its image is swapped for the big file.
constexpr int kCaptureWindowID = 101;
constexpr const char* kCaptureBundleID = "com.example.ledger";

double microsecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::micro>(Stopwatch::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A child process with its standard input and output on pipes.
class Child {
public:
    Child(const fs::path& program, std::vector<std::string> arguments, const fs::path& dataHome) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        in_ = input[1];
        out_ = output[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { finish(); }

    pid_t pid() const { return pid_; }

    bool writeLine(const std::string& line) {
        std::string text = line + '\n';
        std::string_view rest = text;
        while (!rest.empty()) {
            ssize_t n = ::write(in_, rest.data(), rest.size());
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::optional<std::string> readLine() {
        for (;;) {
            if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            char chunk[1 << 16];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Peak resident memory so far, from the kernel's high-water mark.
    long peakResidentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
        }
        return -1;
    }

    // End of input asks the program to exit; a stuck one is killed.
    void finish() {
        if (pid_ <= 0) return;
        ::close(in_);
        ::close(out_);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

std::string request(int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

const std::string kInitializeParams =
    R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"latency_driver","version":"1"}})";
const std::string kPermissionsStatusParams = R"({"name":"permissions_status","arguments":{}})";

bool isSuccess(const std::optional<std::string>& line) {
    return line && line->find("\"result\"") != std::string::npos && line->find("\"isError\":true") == std::string::npos;
}

// One program under test: how to start it and what it measured.
struct Subject {
    std::string name;
    fs::path program;
    std::vector<std::string> arguments;

    double warmMedianUs = 0, warmP99Us = 0, callsPerSecond = 0, coldStartMedianMs = 0;
    long peakKiB = 0;
    bool ok = true;
};

bool initialize(Child& child) {
    if (!child.writeLine(request(0, "initialize", kInitializeParams))) return false;
    if (!isSuccess(child.readLine())) return false;
    return child.writeLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

double coldStartMs(Subject& subject, const fs::path& dataHome) {
    const auto start = Stopwatch::now();
    Child child(subject.program, subject.arguments, dataHome);
    child.writeLine(request(0, "initialize", kInitializeParams));
    if (!isSuccess(child.readLine())) subject.ok = false;
    return microsecondsSince(start) / 1000.0;
}

// Sequential calls, each timed from request written to answer read.
void timeSequentialCalls(Subject& subject, Child& child, int& id, int calls, std::vector<double>& times) {
    for (int i = 0; i < calls; ++i) {
        const auto start = Stopwatch::now();
        child.writeLine(request(id++, "tools/call", kPermissionsStatusParams));
        auto line = child.readLine();
        times.push_back(microsecondsSince(start));
        if (!isSuccess(line)) subject.ok = false;
    }
}

// Keeps kInFlight requests outstanding until all calls are answered; the
// seconds it took.
double timeCallsInFlight(Subject& subject, Child& child, int& id, int calls) {
    int sent = 0, answered = 0;
    const auto start = Stopwatch::now();
    for (; sent < std::min(kInFlight, calls); ++sent) child.writeLine(request(id++, "tools/call", kPermissionsStatusParams));
    std::optional<std::string> last;
    while (answered < calls) {
        last = child.readLine();
        if (!last) {
            subject.ok = false;
            break;
        }
        ++answered;
        if (sent < calls) {
            child.writeLine(request(id++, "tools/call", kPermissionsStatusParams));
            ++sent;
        }
    }
    if (!isSuccess(last)) subject.ok = false;
    return microsecondsSince(start) / 1e6;
}

// One of the two programs, started and serving.
struct Running {
    Subject& subject;
    Child child;
    int nextID = 1;
    std::vector<double> times;
    // Calls per second of each block of calls in flight.
    std::vector<double> blockRates;
};

// The helper and the floor take turns in short blocks, so that both meet the
// same moments of a shared machine; measured one after the other, a burst of
// load on the host falls on one of them only and the ratio shows the host.
void measureTogether(Subject& helper, Subject& floor, const fs::path& dataHome, int calls,
                     const std::function<void(Child&)>& more) {
    std::vector<double> helperStarts, floorStarts;
    for (int i = 0; i < kColdStartRuns; ++i) {
        helperStarts.push_back(coldStartMs(helper, dataHome));
        floorStarts.push_back(coldStartMs(floor, dataHome));
    }
    helper.coldStartMedianMs = percentile(helperStarts, 0.5);
    floor.coldStartMedianMs = percentile(floorStarts, 0.5);

    Running both[] = {{helper, Child(helper.program, helper.arguments, dataHome), 1, {}, {}},
                      {floor, Child(floor.program, floor.arguments, dataHome), 1, {}, {}}};
    for (auto& running : both) {
        if (!initialize(running.child)) {
            running.subject.ok = false;
            return;
        }
        std::vector<double> warmUp;
        timeSequentialCalls(running.subject, running.child, running.nextID, kWarmUpCalls, warmUp);
    }
    for (int done = 0; done < calls; done += kBlockCalls) {
        const int block = std::min(kBlockCalls, calls - done);
        for (auto& running : both) timeSequentialCalls(running.subject, running.child, running.nextID, block, running.times);
    }
    for (int done = 0; done < calls; done += kBlockCalls) {
        const int block = std::min(kBlockCalls, calls - done);
        for (auto& running : both) {
            running.blockRates.push_back(block / timeCallsInFlight(running.subject, running.child, running.nextID, block));
        }
    }
    for (auto& running : both) {
        running.subject.warmMedianUs = percentile(running.times, 0.5);
        running.subject.warmP99Us = percentile(running.times, 0.99);
        // The median block, like the median call: a burst on the host moves a
        // total far more than it moves a median.
        running.subject.callsPerSecond = percentile(running.blockRates, 0.5);
        running.subject.peakKiB = running.child.peakResidentKiB();
    }
    if (more) more(both[0].child);
}

// ---- the 10 MB resource read ----

struct ResourceFigures {
    std::optional<double> helperMedianMs;
    std::string helperNote;
    long helperPeakKiB = 0;
    double plainMedianMs = 0;
};

void writeRandomFile(const fs::path& path, std::size_t size) {
    std::vector<std::uint32_t> words(size / sizeof(std::uint32_t));
    std::mt19937 random(42);
    for (auto& word : words) word = random();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(words.data()),
                                                                   static_cast<std::streamsize>(size));
}

// The newest capture directory under Artifacts/.
std::optional<fs::path> newestCapture(const fs::path& artifacts) {
    std::optional<fs::path> newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(artifacts, ec)) {
        if (!newest || fs::last_write_time(entry.path()) > fs::last_write_time(*newest)) newest = entry.path();
    }
    return newest;
}

// Captures a real window so that the broker knows the capture, then puts 10 MB
// of incompressible bytes in place of its image: the read path (resolve, read,
// Base64, write) does not look inside the file.
void measureResourceRead(ResourceFigures& figures, Child& helper, const fs::path& baseDirectory) {
    helper.writeLine(request(20'000'000, "tools/call",
                             R"({"name":"capture_window","arguments":{"window_id":)" + std::to_string(kCaptureWindowID) +
                                 R"(,"expected_bundle_id":")" + kCaptureBundleID + "\"}}"));
    if (!isSuccess(helper.readLine())) {
        figures.helperNote = "capture_window failed";
        return;
    }
    auto capture = newestCapture(baseDirectory / "Artifacts");
    if (!capture || !fs::exists(*capture / "image.png")) {
        figures.helperNote = "no capture under Artifacts/";
        return;
    }
    writeRandomFile(*capture / "image.png", kResourceBytes);
    const std::string params = R"({"uri":"vantora://captures/)" + capture->filename().string() + R"(/image"})";
    std::vector<double> runs;
    for (int i = 0; i < kResourceReadRuns; ++i) {
        const auto start = Stopwatch::now();
        helper.writeLine(request(20'000'001 + i, "resources/read", params));
        auto line = helper.readLine();
        runs.push_back(microsecondsSince(start) / 1000.0);
        if (!isSuccess(line) || line->size() < kResourceBytes * 4 / 3) {
            figures.helperNote = "not served: " + (line ? line->substr(0, 120) : std::string("no answer"));
            return;
        }
    }
    figures.helperMedianMs = percentile(runs, 0.5);
    figures.helperPeakKiB = helper.peakResidentKiB();
}

// ---- the plain C baseline: read the file, encode, write to a pipe ----

std::size_t base64Encode(const unsigned char* in, std::size_t length, char* out) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* o = out;
    std::size_t i = 0;
    for (; i + 2 < length; i += 3) {
        unsigned v = ((unsigned)in[i] << 16) | ((unsigned)in[i + 1] << 8) | in[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (i < length) {
        unsigned v = ((unsigned)in[i] << 16) | (i + 1 < length ? (unsigned)in[i + 1] << 8 : 0u);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return static_cast<std::size_t>(o - out);
}

[[noreturn]] void plainEncodeAndWrite(const char* path, int outFD) {
    FILE* file = std::fopen(path, "rb");
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    const std::size_t got = std::fread(bytes, 1, static_cast<std::size_t>(size), file);
    auto* text = static_cast<char*>(std::malloc(got / 3 * 4 + 5));
    std::size_t length = base64Encode(bytes, got, text);
    text[length++] = '\n';
    for (std::size_t done = 0; done < length;) {
        ssize_t n = ::write(outFD, text + done, length - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

double plainEncodeAndWriteMs(const fs::path& file) {
    std::vector<double> runs;
    std::vector<char> sink(1 << 16);
    for (int i = 0; i < kResourceReadRuns; ++i) {
        int pipeFDs[2];
        if (::pipe(pipeFDs) != 0) std::abort();
        const auto start = Stopwatch::now();
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFDs[0]);
            plainEncodeAndWrite(file.c_str(), pipeFDs[1]);
        }
        ::close(pipeFDs[1]);
        while (::read(pipeFDs[0], sink.data(), sink.size()) > 0) {
        }
        runs.push_back(microsecondsSince(start) / 1000.0);
        ::close(pipeFDs[0]);
        ::waitpid(child, nullptr, 0);
    }
    return percentile(runs, 0.5);
}

// ---- the broker and the report ----

class Broker {
public:
    explicit Broker(const fs::path& baseDirectory) {
        const fs::path binary = fs::path(VANTORA_BIN_DIR) / "vantora-broker";
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execl(binary.c_str(), binary.c_str(), "--base-dir", baseDirectory.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 1000 && !fs::exists(baseDirectory / "broker.json"); ++i) std::this_thread::sleep_for(10ms);
    }
    ~Broker() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

void row(const char* figure, double helper, double floor, const char* unit, const char* target, bool met) {
    std::printf("%-34s %12.1f %12.1f %-4s %7.2f   %-26s %s\n", figure, helper, floor, unit, floor > 0 ? helper / floor : 0.0,
                target, met ? "yes" : "NO");
}

void report(const Subject& helper, const Subject& floor, const ResourceFigures& resource, int calls) {
    std::printf("\n%d sequential calls after %d warm-up, %d in flight for throughput (median block), cold start median of %d runs;\n"
                "helper and floor take turns of %d calls\n",
                calls, kWarmUpCalls, kInFlight, kColdStartRuns, kBlockCalls);
    std::printf("%-34s %12s %12s %-4s %7s   %-26s %s\n", "figure", "helper", "floor", "", "ratio", "target", "met?");
    const double warmRatio = helper.warmMedianUs / floor.warmMedianUs;
    const double p99Ratio = helper.warmP99Us / floor.warmP99Us;
    const double throughputRatio = helper.callsPerSecond / floor.callsPerSecond;
    const double coldRatio = helper.coldStartMedianMs / floor.coldStartMedianMs;
    row("warm permissions_status median", helper.warmMedianUs, floor.warmMedianUs, "us", "<= 1.3 x floor", warmRatio <= 1.3);
    row("warm permissions_status p99", helper.warmP99Us, floor.warmP99Us, "us", "<= 2 x floor", p99Ratio <= 2.0);
    row("throughput, 8 in flight", helper.callsPerSecond, floor.callsPerSecond, "/s", ">= 0.9 x floor",
        throughputRatio >= 0.9);
    row("cold start to initialize answered", helper.coldStartMedianMs, floor.coldStartMedianMs, "ms",
        "<= 10 ms and <= 3 x floor", helper.coldStartMedianMs <= 10.0 && coldRatio <= 3.0);
    row("peak RSS after small calls", helper.peakKiB / 1024.0, floor.peakKiB / 1024.0, "MiB", "< 10 MiB",
        helper.peakKiB < 10 * 1024);
    if (resource.helperMedianMs) {
        row("resources/read 10 MiB (plain C)", *resource.helperMedianMs, resource.plainMedianMs, "ms", "<= 2 x plain C",
            *resource.helperMedianMs <= 2.0 * resource.plainMedianMs);
        std::printf("%-34s %12.1f %12s %-4s\n", "peak RSS after the 10 MiB read", resource.helperPeakKiB / 1024.0, "-", "MiB");
    } else {
        std::printf("%-34s %12s %12.1f %-4s %7s   %-26s %s (%s)\n", "resources/read 10 MiB (plain C)", "-",
                    resource.plainMedianMs, "ms", "-", "<= 2 x plain C", "n/a", resource.helperNote.c_str());
    }
    if (!helper.ok || !floor.ok) {
        std::printf("\nWARNING: some calls failed (helper %s, floor %s); the figures are suspect\n",
                    helper.ok ? "ok" : "FAILED", floor.ok ? "ok" : "FAILED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultCalls;
    char pattern[] = "/tmp/vantora-latency-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path home = pattern;
    const fs::path baseDirectory = home / "Vantora" / "MCP";

    ResourceFigures resource;
    const fs::path helperProgram = argc > 2 ? fs::path(argv[2]) : fs::path(VANTORA_BIN_DIR) / "VantoraMCP";
    Subject helper{"VantoraMCP", helperProgram, {}};
    Subject floor{"latency_floor", fs::path(VANTORA_BIN_DIR) / "latency_floor", {}};
    {
        Broker broker(baseDirectory);
        measureTogether(helper, floor, home, calls,
                        [&](Child& child) { measureResourceRead(resource, child, baseDirectory); });
        const fs::path sample = home / "plain-sample.bin";
        writeRandomFile(sample, kResourceBytes);
        resource.plainMedianMs = plainEncodeAndWriteMs(sample);
    }
    report(helper, floor, resource, calls);
    fs::remove_all(home);
    return 0;
}
