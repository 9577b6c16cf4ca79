// End-to-end latency of the helper beside two floors built from the same hops.
//
// Starts vantora-broker in a temporary home, then runs VantoraMCP and two
// floors the same way, through pipes, taking turns:
//   physical_floor  one line in, one ready-made frame out, one frame in, one
//                   line out, no JSON work: what the hops themselves cost. The
//                   targets are measured against this one.
//   latency_floor   the same hops with the JSON library's trees on both sides,
//                   as the second column.
// Each figure is taken in every round; the report gives the median over the
// rounds of each program's figure and of each ratio, with the ratio's range.
// It reports; it never fails on a time.
//
//   latency_driver [--rounds N] [--calls N] [--helper PATH] [--instructions]
//     --rounds        interleaved rounds, default 9
//     --calls         sequential calls per round and program, and as many in
//                     flight; default 1000
//     --helper        another build's VantoraMCP, to compare two builds
//     --instructions  also run each program under callgrind and print the
//                     instructions per warm call (slow: a minute or so)
//   A bare number is taken as --calls, a second bare word as --helper.
#include <fcntl.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr int kDefaultRounds = 9;
constexpr int kDefaultCalls = 1000;
// Made before the first round; their times are thrown away.
constexpr int kWarmUpCalls = 200;
// Requests kept outstanding in the throughput part. The heading "throughput, 8 in flight" in the
// report spells the number out and has to change with it.
constexpr int kInFlight = 8;
// Calls per turn when the programs take turns.
constexpr int kBlockCalls = 100;
constexpr int kColdStartsPerRound = 6;
constexpr int kResourceReadRuns = 5;
// 10,485,760 bytes, a multiple of four as writeRandomFile needs. As Base64 they become 13,981,016
// characters.
constexpr std::size_t kResourceBytes = 10 * 1024 * 1024;
// The largest window of the sample desktop; its image is swapped for the big file.
constexpr int kCaptureWindowID = 101;
// Sent together with the window id as the bundle the caller expects, so the two constants have to
// describe the same window.
constexpr const char* kCaptureBundleID = "com.example.ledger";
// Under callgrind: the instructions of the second run less the first's, over
// the calls it made more, leave start-up and shutdown out.
constexpr int kCallgrindShortRun = 20;
// 200 calls more than the short run; measureInstructions divides by that difference.
constexpr int kCallgrindLongRun = 220;
constexpr const char* kValgrind = "/usr/bin/valgrind";

double microsecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::micro>(Stopwatch::now() - start).count();
}

// Takes the values by copy because it sorts them. The index is rounded down: for 1000 values and
// 0.99 it is 989, from 989.01. An empty list gives 0.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// With an even count this is the lower middle value: six cold starts give index 2, the third
// smallest.
double median(const std::vector<double>& values) { return percentile(values, 0.5); }

// The kernel's software counters of a process and every thread it starts:
// CPU time, context switches and migrations.
class Counters {
public:
    // Readings are running totals, so a stretch of work is the difference of two; += then adds up
    // such differences over the blocks.
    struct Sample {
        double cpuMicroseconds = 0, switches = 0, migrations = 0;
        Sample operator-(const Sample& o) const {
            return {cpuMicroseconds - o.cpuMicroseconds, switches - o.switches, migrations - o.migrations};
        }
        Sample& operator+=(const Sample& o) {
            cpuMicroseconds += o.cpuMicroseconds;
            switches += o.switches;
            migrations += o.migrations;
            return *this;
        }
    };

    Counters() = default;
    // Not copyable, since the destructor closes the descriptors and a copy would close them a
    // second time.
    Counters(const Counters&) = delete;
    Counters& operator=(const Counters&) = delete;
    ~Counters() {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Before the process runs, so that the threads it starts inherit them.
    void attach(pid_t pid) {
        // The order is a contract with read(), which takes index 0 as CPU time, 1 as switches and
        // 2 as migrations.
        const std::array<std::uint64_t, 3> events{PERF_COUNT_SW_TASK_CLOCK, PERF_COUNT_SW_CONTEXT_SWITCHES,
                                                  PERF_COUNT_SW_CPU_MIGRATIONS};
        for (std::size_t i = 0; i < events.size(); ++i) {
            perf_event_attr attributes{};
            attributes.type = PERF_TYPE_SOFTWARE;
            attributes.size = sizeof attributes;
            attributes.config = events[i];
            // Inheritance covers threads and processes created after the counter is opened, not
            // those already there.
            attributes.inherit = 1;
            // The two -1 arguments mean any CPU and no group, so each counter is opened and read
            // on its own.
            fds_[i] = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
            if (fds_[i] < 0) {
                // An unprivileged user may be refused events that include the kernel. The second
                // attempt asks for user mode alone; if that fails as well, the descriptor stays
                // negative and read() returns nothing.
                attributes.exclude_kernel = 1;
                fds_[i] = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
            }
        }
    }

    std::optional<Sample> read() const {
        std::array<double, 3> values{};
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            std::uint64_t count = 0;
            // One missing counter voids the whole sample, so a caller cannot mistake a partial
            // reading for zeros.
            if (fds_[i] < 0 || ::read(fds_[i], &count, sizeof count) != sizeof count) return std::nullopt;
            values[i] = static_cast<double>(count);
        }
        // The task clock counts nanoseconds; dividing by 1000 gives microseconds.
        return Sample{values[0] / 1000.0, values[1], values[2]};
    }

private:
    std::array<int, 3> fds_{-1, -1, -1};
};

// A child process with its standard input and output on pipes.
class Child {
public:
    // With `counted`, the kernel counters are attached before the program is executed, so its
    // start-up is counted too. A failed exec is not reported here: the child exits with 127 and
    // the parent sees it as end of input on the first read.
    Child(const fs::path& program, std::vector<std::string> arguments, const fs::path& dataHome, bool counted = false) {
        int input[2], output[2], go[2];
        // Close-on-exec matters for shutdown. Only the copies made by dup2 survive the exec, so no
        // program started later keeps another one's pipe open, and closing in_ really gives the
        // child end of input.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
            std::abort();
        }
        pid_ = ::fork();
        // No byte is sent through `go`: the read returns when the parent closes its write end. The
        // child has to close its own copy of that end first, or the read would wait for itself.
        if (pid_ == 0) {
            // Waits until the counters are attached.
            char byte;
            ::close(go[1]);
            (void)::read(go[0], &byte, 1);
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            // execv wants mutable pointers and a null at the end. The pointers lead into the
            // child's own copy of the strings, which stay in place until the exec replaces the
            // process.
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Has to come before go[1] is closed just below, since that lets the child run on into the
        // exec.
        if (counted) counters_.attach(pid_);
        ::close(go[0]);
        ::close(go[1]);
        ::close(input[0]);
        ::close(output[1]);
        // The parent keeps the write end of the child's input and the read end of its output; the
        // opposite ends are closed above, so that end of file can be seen.
        in_ = input[1];
        out_ = output[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { finish(); }

    pid_t pid() const { return pid_; }
    const Counters& counters() const { return counters_; }

    // A pipe may take part of a long line, so the loop writes on until nothing is left. False
    // means the child is gone or the write failed; most callers ignore it, because the read that
    // follows then finds no answer.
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

    // Returns one line without its newline. Bytes beyond it stay in buffer_ for the next call,
    // which matters with several answers in flight. At end of file an unfinished line is not
    // returned.
    std::optional<std::string> readLine() {
        for (;;) {
            if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                // What remains may already hold another complete line, so the search starts again
                // at the front.
                scanned_ = 0;
                return line;
            }
            // Remembers how far the search found no newline. An answer of about 14 MB arrives in
            // chunks of at most 64 KiB, and searching from the front each time would cost
            // quadratic work.
            scanned_ = buffer_.size();
            char chunk[1 << 16];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // A figure of /proc/<pid>/status in KiB: VmHWM, the peak resident
    // memory so far, or VmRSS, the resident memory now.
    long statusKiB(const char* field) const {
        // The process has to be alive: after finish() there is no such entry left to read, and the
        // result is -1.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        const std::string prefix = std::string(field) + ":";
        for (std::string line; std::getline(status, line);) {
            // strtol skips the blanks after the colon and stops at the unit.
            if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
        return -1;
    }
    long peakResidentKiB() const { return statusKiB("VmHWM"); }
    long residentKiB() const { return statusKiB("VmRSS"); }

    // End of input asks the program to exit; a stuck one is killed. Under
    // callgrind the exit takes a while.
    void finish() {
        // Makes a second call harmless, for instance the destructor's after an explicit finish():
        // pid_ is -1 once the child has been reaped.
        if (pid_ <= 0) return;
        ::close(in_);
        ::close(out_);
        // 6000 times 10 ms, about a minute. With WNOHANG waitpid returns 0 while the child still
        // runs, and the pid once it has been reaped.
        for (int i = 0; i < 6000; ++i) {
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
    // Length of the front part of buffer_ known to hold no newline.
    std::size_t scanned_ = 0;
    Counters counters_;
};

// Nothing is escaped: method must need no escaping, and params must already be valid JSON.
std::string request(int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

const std::string kInitializeParams =
    R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"latency_driver","version":"1"}})";
const std::string kPermissionsStatusParams = R"({"name":"permissions_status","arguments":{}})";

// Searches the text instead of parsing it, which keeps the driver's own work small. It relies on
// the answer writing "isError":true without a space. A JSON-RPC error has no "result" member and
// so fails the first search.
bool isSuccess(const std::optional<std::string>& line) {
    return line && line->find("\"result\"") != std::string::npos && line->find("\"isError\":true") == std::string::npos;
}

// What a program did over a number of calls.
struct Cost {
    Counters::Sample counted;
    long calls = 0;
    bool measured = true;
    // One unreadable sample clears `measured` for good, and costRow then prints a note instead of
    // averages that cover part of the calls.
    void add(const std::optional<Counters::Sample>& before, const std::optional<Counters::Sample>& after, long n) {
        if (!before || !after) {
            measured = false;
            return;
        }
        counted += *after - *before;
        calls += n;
    }
};

// One program under test: how to start it and what it measured, round by round.
struct Subject {
    Subject(std::string name, fs::path program) : name(std::move(name)), program(std::move(program)) {}

    std::string name;
    fs::path program;
    std::vector<std::string> arguments;

    // The long-lived process that serves the warm calls. Cold starts and callgrind runs use
    // processes of their own.
    std::unique_ptr<Child> child;
    // Starts at 1 because initialize() uses id 0. The timing functions take it by reference, so
    // ids do not repeat from block to block.
    int nextID = 1;
    bool ok = true;

    // One entry per round, at the same index for each program, which lets ratios() pair them up.
    std::vector<double> warmMedianUs, warmP99Us, callsPerSecond, coldStartMs;
    Cost sequential, inFlight;
    long peakKiB = 0;
    // Stays empty without --instructions, without valgrind, or when one of the two runs failed.
    std::optional<double> instructionsPerCall;
};

// Keeps the protocol's order: request, answer, then the notification. The notification has no id
// and gets no answer, so nothing is read after it; a read here would block.
bool initialize(Child& child) {
    if (!child.writeLine(request(0, "initialize", kInitializeParams))) return false;
    if (!isSuccess(child.readLine())) return false;
    return child.writeLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// The clock starts before the fork and the return value is computed before `child` is destroyed,
// so the program's exit is not part of the figure. A failed start still gives a time, but marks
// the subject.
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
        // Checked after the time has been taken, so the text search is not part of the figure.
        if (!isSuccess(line)) subject.ok = false;
    }
}

// Keeps kInFlight requests outstanding until all calls are answered; the
// seconds it took.
double timeCallsInFlight(Subject& subject, Child& child, int& id, int calls) {
    int sent = 0, answered = 0;
    const auto start = Stopwatch::now();
    // With 100 calls, 8 go out here, each of the first 92 answers triggers one more, and the last
    // 8 answers drain the pipe. The minimum covers blocks of fewer than 8 calls.
    for (; sent < std::min(kInFlight, calls); ++sent) child.writeLine(request(id++, "tools/call", kPermissionsStatusParams));
    std::optional<std::string> last;
    while (answered < calls) {
        // Answers are counted, not matched to their ids, so the program may answer in any order.
        // The text of the last one alone is examined, after the loop.
        last = child.readLine();
        // Without this exit a program that has died would keep the loop waiting for answers that
        // cannot come.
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

// The programs take turns in short blocks, so that all of them meet the same
// moments of a shared machine; measured one after the other, a burst of load
// on the host falls on one of them only and the ratio shows the host.
void measureRounds(std::vector<Subject*> subjects, const fs::path& dataHome, int rounds, int calls) {
    for (Subject* subject : subjects) {
        subject->child = std::make_unique<Child>(subject->program, subject->arguments, dataHome, true);
        // Stops before the first round, which leaves warmMedianUs empty; main recognises the
        // failure by that.
        if (!initialize(*subject->child)) {
            subject->ok = false;
            return;
        }
        std::vector<double> warmUp;
        timeSequentialCalls(*subject, *subject->child, subject->nextID, kWarmUpCalls, warmUp);
    }
    for (int round = 0; round < rounds; ++round) {
        // The outer index is the program's place in `subjects`, the inner one the sample.
        std::vector<std::vector<double>> starts(subjects.size()), times(subjects.size()), rates(subjects.size());
        for (int i = 0; i < kColdStartsPerRound; ++i) {
            for (std::size_t s = 0; s < subjects.size(); ++s) starts[s].push_back(coldStartMs(*subjects[s], dataHome));
        }
        // 1000 calls make ten blocks of 100; 250 calls make blocks of 100, 100 and 50.
        for (int done = 0; done < calls; done += kBlockCalls) {
            const int block = std::min(kBlockCalls, calls - done);
            for (std::size_t s = 0; s < subjects.size(); ++s) {
                Subject& subject = *subjects[s];
                // The counters are read right around the block, so what the process does while it
                // waits for its turn is not charged to its calls.
                const auto before = subject.child->counters().read();
                timeSequentialCalls(subject, *subject.child, subject.nextID, block, times[s]);
                subject.sequential.add(before, subject.child->counters().read(), block);
            }
        }
        // A separate pass, so that the sequential and the in-flight calls each get their own
        // costs.
        for (int done = 0; done < calls; done += kBlockCalls) {
            const int block = std::min(kBlockCalls, calls - done);
            for (std::size_t s = 0; s < subjects.size(); ++s) {
                Subject& subject = *subjects[s];
                const auto before = subject.child->counters().read();
                // Calls divided by seconds: a block of 100 that takes 0.02 s gives 5000 per
                // second.
                rates[s].push_back(block / timeCallsInFlight(subject, *subject.child, subject.nextID, block));
                subject.inFlight.add(before, subject.child->counters().read(), block);
            }
        }
        for (std::size_t s = 0; s < subjects.size(); ++s) {
            Subject& subject = *subjects[s];
            subject.coldStartMs.push_back(median(starts[s]));
            subject.warmMedianUs.push_back(median(times[s]));
            subject.warmP99Us.push_back(percentile(times[s], 0.99));
            // The median block, like the median call: a burst on the host
            // moves a total far more than it moves a median.
            subject.callsPerSecond.push_back(median(rates[s]));
        }
    }
    // Has to be read while the children live, and before main sends the helper the large reads:
    // the peak cannot fall again and would then no longer describe small calls.
    for (Subject* subject : subjects) subject->peakKiB = subject->child->peakResidentKiB();
}

// ---- instructions per call, under callgrind ----

std::optional<double> callgrindInstructions(const Subject& subject, const fs::path& dataHome, int calls) {
    // Both runs of a program use this path, so the second replaces the first's output; each result
    // is read before the next run starts.
    const fs::path out = dataHome / ("callgrind." + subject.name);
    std::vector<std::string> arguments{"--tool=callgrind", "--callgrind-out-file=" + out.string(), subject.program.string()};
    arguments.insert(arguments.end(), subject.arguments.begin(), subject.arguments.end());
    {
        // The inner block matters: callgrind writes its totals when the program exits, and the
        // destructor closes the input and waits for that exit before the file is opened below.
        Child child(kValgrind, arguments, dataHome);
        if (!initialize(child)) return std::nullopt;
        for (int id = 1; id <= calls; ++id) {
            child.writeLine(request(id, "tools/call", kPermissionsStatusParams));
            if (!isSuccess(child.readLine())) return std::nullopt;
        }
    }
    std::ifstream file(out);
    for (std::string line; std::getline(file, line);) {
        // Takes whichever of the two lines comes first; the number after the colon is the
        // instruction count for the whole run.
        if (line.starts_with("summary:") || line.starts_with("totals:")) {
            return std::strtod(line.c_str() + line.find(':') + 1, nullptr);
        }
    }
    return std::nullopt;
}

void measureInstructions(std::vector<Subject*> subjects, const fs::path& dataHome) {
    if (!fs::exists(kValgrind)) return;
    for (Subject* subject : subjects) {
        const auto shortRun = callgrindInstructions(*subject, dataHome, kCallgrindShortRun);
        const auto longRun = callgrindInstructions(*subject, dataHome, kCallgrindLongRun);
        if (shortRun && longRun) {
            // What both runs share cancels out. With 10 million instructions for 20 calls and 60
            // million for 220, the result is 50 million / 200 = 250,000 per call.
            subject->instructionsPerCall = (*longRun - *shortRun) / (kCallgrindLongRun - kCallgrindShortRun);
        }
    }
}

// ---- the 10 MB resource read ----

struct ResourceFigures {
    // Set once all reads have succeeded; until then the report prints helperNote instead.
    std::optional<double> helperMedianMs;
    std::string helperNote;
    long peakBeforeKiB = 0, residentBeforeKiB = 0;
    long helperPeakKiB = 0;
    // Once the reads are answered and the helper has served a small call.
    long residentAfterKiB = 0;
    std::size_t answerBytes = 0;
    double plainMedianMs = 0;
};

void writeRandomFile(const fs::path& path, std::size_t size) {
    // The size must be a multiple of four: the division rounds down, while the write below uses
    // the full size.
    std::vector<std::uint32_t> words(size / sizeof(std::uint32_t));
    // The fixed seed gives the same bytes in each run, and the same for two files of equal size.
    std::mt19937 random(42);
    for (auto& word : words) word = random();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(words.data()),
                                                                   static_cast<std::streamsize>(size));
}

// The newest capture directory under Artifacts/.
std::optional<fs::path> newestCapture(const fs::path& artifacts) {
    std::optional<fs::path> newest;
    std::error_code ec;
    // With the error code a missing directory gives an empty loop and so no result, instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(artifacts, ec)) {
        if (!newest || fs::last_write_time(entry.path()) > fs::last_write_time(*newest)) newest = entry.path();
    }
    return newest;
}

// Captures a real window so that the broker knows the capture, then puts 10 MB
// of incompressible bytes in place of its image: the read path (resolve, read,
// Base64, write) does not look inside the file.
void measureResourceRead(ResourceFigures& figures, Child& helper, const fs::path& baseDirectory) {
    // Ids from 20,000,000 on stay clear of the subject's own numbering, which ends at 18,200 with
    // the defaults: 200 warm-up calls and 9 rounds of twice 1000.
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
    // Same path, new content: the capture's id stays as the broker knows it while the file grows
    // to 10 MiB.
    writeRandomFile(*capture / "image.png", kResourceBytes);
    // After the capture, whose preview loads the image library and its own
    // memory: what the reads add is measured from here.
    figures.peakBeforeKiB = helper.peakResidentKiB();
    // The resident size is the base from which the report measures the rise. The peak read above
    // is a high-water mark that still contains what the capture itself needed.
    figures.residentBeforeKiB = helper.residentKiB();
    // The capture's directory name serves as its id in the URI.
    const std::string params = R"({"uri":"vantora://captures/)" + capture->filename().string() + R"(/image"})";
    std::vector<double> runs;
    for (int i = 0; i < kResourceReadRuns; ++i) {
        const auto start = Stopwatch::now();
        helper.writeLine(request(20'000'001 + i, "resources/read", params));
        auto line = helper.readLine();
        runs.push_back(microsecondsSince(start) / 1000.0);
        // The Base64 text alone is 13,981,016 characters, so an answer below 13,981,013 cannot
        // hold the whole file. isSuccess is tested first, which guarantees that `line` has a value
        // when its size is read.
        if (!isSuccess(line) || line->size() < kResourceBytes * 4 / 3) {
            figures.helperNote = "not served: " + (line ? line->substr(0, 120) : std::string("no answer"));
            return;
        }
        // Adds back the newline that readLine removed.
        figures.answerBytes = line->size() + 1;
    }
    figures.helperMedianMs = percentile(runs, 0.5);
    figures.helperPeakKiB = helper.peakResidentKiB();
    // The small call gives the helper a chance to let go of the large answer before its resident
    // memory is read. The peak was taken before it.
    helper.writeLine(request(20'000'100, "tools/call", kPermissionsStatusParams));
    helper.readLine();
    figures.residentAfterKiB = helper.residentKiB();
}

// ---- the plain C baseline: read the file, encode, write to a pipe ----

std::size_t base64Encode(const unsigned char* in, std::size_t length, char* out) {
    // The output needs room for four characters per started group of three bytes; no terminating
    // zero is written. The return value is the number of characters.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* o = out;
    std::size_t i = 0;
    for (; i + 2 < length; i += 3) {
        // Three bytes form 24 bits, read out six at a time: "Man" is 0x4D616E, the indices 19, 22,
        // 5 and 46, and so "TWFu".
        unsigned v = ((unsigned)in[i] << 16) | ((unsigned)in[i + 1] << 8) | in[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (i < length) {
        // One or two bytes are left and the missing ones count as zero bits. A single "M" gives
        // 0x4D0000, the indices 19 and 16, then two padding signs: "TQ==".
        unsigned v = ((unsigned)in[i] << 16) | (i + 1 < length ? (unsigned)in[i + 1] << 8 : 0u);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return static_cast<std::size_t>(o - out);
}

// Runs in a forked child and leaves through _exit, so neither the parent's destructors nor its
// buffered output run a second time.
[[noreturn]] void plainEncodeAndWrite(const char* path, int outFD) {
    FILE* file = std::fopen(path, "rb");
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    const std::size_t got = std::fread(bytes, 1, static_cast<std::size_t>(size), file);
    // Four characters per full triple, four for a partial one and one for the newline. For
    // 10,485,760 bytes that is 13,981,012 + 5 = 13,981,017, exactly the encoded text and its
    // newline.
    auto* text = static_cast<char*>(std::malloc(got / 3 * 4 + 5));
    std::size_t length = base64Encode(bytes, got, text);
    text[length++] = '\n';
    // A pipe holds far less than the text, so the write is repeated as the parent drains it.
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
        // The fork is inside the measured time, while the helper that the result is compared with
        // is already running.
        const auto start = Stopwatch::now();
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFDs[0]);
            plainEncodeAndWrite(file.c_str(), pipeFDs[1]);
        }
        ::close(pipeFDs[1]);
        // Reads until end of file, which comes because the parent has closed its own write end
        // above and the child's closes when it exits. The content is thrown away.
        while (::read(pipeFDs[0], sink.data(), sink.size()) > 0) {
        }
        // Taken at end of file, so closing the pipe and reaping the child are not counted.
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
        // Waits up to about 10 seconds for the broker's file and goes on either way; a broker that
        // did not start shows in the calls that follow.
        for (int i = 0; i < 1000 && !fs::exists(baseDirectory / "broker.json"); ++i) std::this_thread::sleep_for(10ms);
    }
    // Waits without a time limit after SIGTERM, so the broker is gone before main removes its
    // directory.
    ~Broker() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

// Per round, the helper's figure over a floor's.
std::vector<double> ratios(const std::vector<double>& helper, const std::vector<double>& floor) {
    // Pairs figures of the same round, which met about the same load on the host. A floor of 0
    // gives a ratio of 0 instead of a division by zero.
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(helper.size(), floor.size()); ++i) out.push_back(floor[i] > 0 ? helper[i] / floor[i] : 0);
    return out;
}

// A figure of the three programs, the ratio to the physical floor (median
// over the rounds, and its range), the goal, and the ratio to the tree floor.
void row(const char* figure, const char* unit, const std::vector<double>& helper, const std::vector<double>& physical,
         const std::vector<double>& tree, const char* goal, const std::function<bool(double)>& met) {
    const auto overPhysical = ratios(helper, physical);
    const auto overTree = ratios(helper, tree);
    // Needs at least one round, as minmax has no result for an empty range; main returns before
    // the report if a program has none.
    const auto [low, high] = std::ranges::minmax(overPhysical);
    // The median of the rounds' ratios, not the ratio of the medians printed beside it. Helper
    // figures 10, 30, 20 over 10, 10, 20 give ratios 1, 3, 1 and a median of 1, although the
    // medians 20 and 10 suggest 2.
    const double ratio = median(overPhysical);
    std::printf("%-30s %10.1f %10.1f %10.1f %-3s %6.2f (%4.2f-%4.2f) %-8s %-4s %6.2f\n", figure, median(helper),
                median(physical), median(tree), unit, ratio, low, high, goal, met(ratio) ? "yes" : "NO", median(overTree));
}

void costRow(const char* figure, const Subject& subject) {
    // The member pointer picks the field, so one lambda serves all six columns. The figures are
    // averages over all calls, unlike the medians in the table above.
    auto per = [](const Cost& cost, double Counters::Sample::*field) {
        return cost.calls > 0 ? cost.counted.*field / static_cast<double>(cost.calls) : 0.0;
    };
    if (!subject.sequential.measured || !subject.inFlight.measured) {
        std::printf("%-30s (the kernel's counters could not be read)\n", figure);
        return;
    }
    std::printf("%-30s %10.1f %10.1f %10.2f %10.2f %10.3f %10.3f\n", figure,
                per(subject.sequential, &Counters::Sample::cpuMicroseconds),
                per(subject.inFlight, &Counters::Sample::cpuMicroseconds),
                per(subject.sequential, &Counters::Sample::switches), per(subject.inFlight, &Counters::Sample::switches),
                per(subject.sequential, &Counters::Sample::migrations),
                per(subject.inFlight, &Counters::Sample::migrations));
}

void report(const Subject& helper, const Subject& physical, const Subject& tree, const ResourceFigures& resource,
            int rounds, int calls) {
    std::printf("\n%d interleaved rounds; per round and program %d sequential calls (after %d warm-up), as many %d in "
                "flight\n(throughput: median block of %d), %d cold starts (median). Each figure is the median over the "
                "rounds;\nratios are the helper's over the physical floor's, with their range over the rounds, and "
                "over the tree floor's.\n\n",
                rounds, calls, kWarmUpCalls, kInFlight, kBlockCalls, kColdStartsPerRound);
    std::printf("%-30s %10s %10s %10s %-3s %6s %11s %-8s %-4s %6s\n", "figure", "helper", "physical", "tree", "", "ratio",
                "(range)", "goal", "met", "/tree");
    row("warm permissions_status median", "us", helper.warmMedianUs, physical.warmMedianUs, tree.warmMedianUs, "<= 1.15",
        [](double r) { return r <= 1.15; });
    row("warm permissions_status p99", "us", helper.warmP99Us, physical.warmP99Us, tree.warmP99Us, "<= 1.5",
        [](double r) { return r <= 1.5; });
    // The one row where more is better, so its goal is a lower bound.
    row("throughput, 8 in flight", "/s", helper.callsPerSecond, physical.callsPerSecond, tree.callsPerSecond, ">= 0.9",
        [](double r) { return r >= 0.9; });
    row("cold start to initialize", "ms", helper.coldStartMs, physical.coldStartMs, tree.coldStartMs, "<= 2",
        [](double r) { return r <= 2.0; });
    std::printf("%-30s %10.1f %10.1f %10.1f MiB\n", "peak RSS after small calls", helper.peakKiB / 1024.0,
                physical.peakKiB / 1024.0, tree.peakKiB / 1024.0);

    std::printf("\n%-30s %10s %10s %10s %10s %10s %10s\n", "per call (kernel counters)", "CPU us seq", "in flight",
                "cs seq", "in flight", "migr seq", "in flight");
    costRow("helper", helper);
    costRow("physical floor", physical);
    costRow("tree floor", tree);

    // Printed if at least one program was measured; a program without a figure shows as 0.
    if (helper.instructionsPerCall || physical.instructionsPerCall || tree.instructionsPerCall) {
        auto show = [](const std::optional<double>& value) { return value ? *value : 0.0; };
        std::printf("\n%-30s %10.0f %10.0f %10.0f   (helper / physical %.1f)\n", "instructions per call (callgrind)",
                    show(helper.instructionsPerCall), show(physical.instructionsPerCall), show(tree.instructionsPerCall),
                    physical.instructionsPerCall && helper.instructionsPerCall
                        ? *helper.instructionsPerCall / *physical.instructionsPerCall
                        : 0.0);
    }

    std::printf("\n");
    if (resource.helperMedianMs) {
        const double answerMiB = static_cast<double>(resource.answerBytes) / (1024.0 * 1024.0);
        const double peakMiB = resource.helperPeakKiB / 1024.0;
        const double afterMiB = resource.residentAfterKiB / 1024.0;
        const double beforeMiB = resource.residentBeforeKiB / 1024.0;
        std::printf("resources/read 10 MiB: %.1f ms (plain C %.1f ms, %.2f x; goal <= 2 x: %s)\n", *resource.helperMedianMs,
                    resource.plainMedianMs, *resource.helperMedianMs / resource.plainMedianMs,
                    *resource.helperMedianMs <= 2.0 * resource.plainMedianMs ? "yes" : "NO");
        // Measured from the resident size before the reads, not from the earlier peak. If the
        // capture had already pushed the peak higher than the reads do, the rise shows the
        // capture's share, which is why the earlier peak is printed too. From 40 MiB to a peak of
        // 64 the rise is 24 MiB, 1.8 times an answer of 13.3.
        const double riseMiB = peakMiB - beforeMiB;
        std::printf("  answer %.1f MiB; after the capture RSS %.1f MiB (peak so far %.1f); peak after %d reads %.1f MiB,\n"
                    "  a rise of %.1f MiB = %.2f x the answer (goal <= 2: %s); RSS after them %.1f MiB, %+.1f MiB over "
                    "the RSS before\n  (goal: returned, within a quarter of the answer: %s)\n",
                    answerMiB, beforeMiB, resource.peakBeforeKiB / 1024.0, kResourceReadRuns, peakMiB, riseMiB,
                    riseMiB / answerMiB, riseMiB <= 2 * answerMiB ? "yes" : "NO", afterMiB, afterMiB - beforeMiB,
                    afterMiB - beforeMiB <= answerMiB / 4 ? "yes" : "NO");
    } else {
        std::printf("resources/read 10 MiB: n/a (%s); plain C %.1f ms\n", resource.helperNote.c_str(),
                    resource.plainMedianMs);
    }
    // A failed call still leaves its time in the samples, hence the warning below the tables.
    if (!helper.ok || !physical.ok || !tree.ok) {
        std::printf("\nWARNING: some calls failed (helper %s, physical floor %s, tree floor %s); the figures are suspect\n",
                    helper.ok ? "ok" : "FAILED", physical.ok ? "ok" : "FAILED", tree.ok ? "ok" : "FAILED");
    }
}

}  // namespace

// SIGPIPE is ignored first: writing to a program that has exited then fails with an error, which
// writeLine returns as false, instead of ending the driver.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    int rounds = kDefaultRounds, calls = kDefaultCalls;
    bool instructions = false;
    std::optional<fs::path> helperProgram;
    int bare = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--calls" && i + 1 < argc) {
            calls = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--helper" && i + 1 < argc) {
            helperProgram = argv[++i];
        } else if (argument == "--instructions") {
            instructions = true;
        } else if (bare++ == 0) {
            calls = std::max(1, std::atoi(argument.c_str()));
        } else {
            helperProgram = argument;
        }
    }
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vantora-latency-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path home = pattern;
    // The broker gets this directory through --base-dir, the measured programs get `home` as
    // XDG_DATA_HOME, and the search for the capture starts here too; the three have to agree.
    const fs::path baseDirectory = home / "Vantora" / "MCP";
    const fs::path bin = VANTORA_BIN_DIR;

    ResourceFigures resource;
    Subject helper("VantoraMCP", helperProgram.value_or(bin / "VantoraMCP"));
    Subject physical("physical_floor", bin / "physical_floor");
    Subject tree("latency_floor", bin / "latency_floor");
    {
        // The broker lives for this block: it serves all measured calls and is stopped before the
        // report and the removal of the directory.
        Broker broker(baseDirectory);
        measureRounds({&helper, &physical, &tree}, home, rounds, calls);
        // Uses the process that has already served the small calls, so it has to come after the
        // rounds and before the reset below.
        if (helper.child) measureResourceRead(resource, *helper.child, baseDirectory);
        // Ends the warm processes while the broker still runs, and before callgrind starts its
        // own.
        for (Subject* subject : {&helper, &physical, &tree}) subject->child.reset();
        if (instructions) measureInstructions({&helper, &physical, &tree}, home);
        const fs::path sample = home / "plain-sample.bin";
        // Same seed and size as the capture's replaced image, so both sides encode identical
        // bytes.
        writeRandomFile(sample, kResourceBytes);
        resource.plainMedianMs = plainEncodeAndWriteMs(sample);
    }
    for (const Subject* subject : {&helper, &physical, &tree}) {
        // Empty when the rounds never began. Leaving here also keeps row() from working on empty
        // lists.
        if (subject->warmMedianUs.empty()) {
            std::fprintf(stderr, "latency_driver: %s did not answer its first calls\n", subject->name.c_str());
            return 1;
        }
    }
    report(helper, physical, tree, resource, rounds, calls);
    fs::remove_all(home);
    return 0;
}
