// capture_window of real windows through the broker's X11 desktop, beside the
// usual one-window screenshot tools on the same windows (one of them animates),
// the broker's OCR beside the tesseract command on the same capture, and
// list_windows with 20 windows. Runs inside a desktop session:
//
//   scripts/desktop-session build/bin/desktop_capture [rounds]
//
// Per round, interleaved: the broker's capture (grab, redaction, PNG, SHA-256,
// manifest; over its socket from a warm client), `maim -i`, `import -window`,
// `scrot -u`, and the floor: one xcb_get_image of the window in this process,
// the least any capture must do before it encodes. Then, interleaved, the OCR
// of the 800x600 window's capture by the broker's engine and by the tesseract
// command limited to one thread, each with its recall of the fixture's words.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <vips/vips.h>
#include <xcb/xcb.h>

#include "Broker/WindowImage.hpp"
#include "Broker/X11/TextRecognition.hpp"
#include "MCPServer/IPCClient.hpp"
#include "Support/Logging.hpp"
#include "tests/common/FixtureApp.hpp"

namespace {

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

using testsupport::spawnQuietly;

// Milliseconds a command took, or a negative number when it failed.
double timed(std::vector<std::string> arguments) {
    // The clock starts before the spawn, so the figure covers creating the process, its start-up,
    // its work and its exit.
    auto start = SteadyClock::now();
    pid_t pid = spawnQuietly(std::move(arguments));
    int status = 0;
    // The order of the tests matters: a failed spawn ends the chain before waitpid, and
    // WEXITSTATUS has a meaning only once WIFEXITED holds. A tool killed by a signal therefore
    // counts as failed too. Series::add drops the -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Owns the started processes. The destructor signals all of them before it waits for the first, so
// they shut down side by side and the wait lasts about as long as the slowest one. It runs on each
// return from main once the object exists.
struct Children {
    std::vector<pid_t> pids;
    ~Children() {
        for (pid_t pid : pids) ::kill(pid, SIGTERM);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

// One tool's samples on one window. Failed runs arrive as negative values and are left out, so the
// figures describe successful runs; bytes holds the size from the latest round, not an average.
struct Series {
    std::vector<double> milliseconds;
    std::uintmax_t bytes = 0;
    void add(double value) {
        if (value >= 0) milliseconds.push_back(value);
    }
    // Sorts a copy, so the samples keep their order. With an even count it takes the upper of the
    // two middle values: 9 samples give index 4, 4 samples give index 2. Without samples it
    // returns -1, which the report prints as it is.
    double median() const {
        if (milliseconds.empty()) return -1;
        auto sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    // Rounds the index down: for 200 samples and 0.99, 0.99 * 199 = 197.01 gives index 197, the
    // third largest.
    double percentile(double fraction) const {
        if (milliseconds.empty()) return -1;
        auto sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::size_t(fraction * double(sorted.size() - 1))];
    }
};

// With an error code, file_size reports a missing file as the largest uintmax_t instead of
// throwing, so a tool that wrote nothing does not end the run.
std::uintmax_t sizeOf(const fs::path& path) {
    std::error_code ignored;
    return fs::file_size(path, ignored);
}

double grabOnce(xcb_connection_t* connection, std::uint32_t window, std::int64_t width, std::int64_t height) {
    auto start = SteadyClock::now();
    // This call merely queues the request; the time is spent in xcb_get_image_reply, which blocks
    // until the pixels have arrived. The mask ~0u asks for all planes. The X server refuses a
    // rectangle that reaches outside the window, so width and height must fit it.
    auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(width), std::uint16_t(height), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
    // A refused request gives a null reply. The error itself is dropped, because the third
    // argument above is null, and the sample is left out by Series::add. A reply that did arrive
    // belongs to the caller and has to be freed.
    if (!reply) return -1;
    std::free(reply);
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// The words the fixture's main window shows, the password aside (it is painted over).
const std::vector<std::string> kFixtureWords = {"Quarterly", "Harbour", "Report", "Seven", "green",    "lanterns",
                                                "glow",      "Password", "Name",  "Ada",   "Amount",   "Count",
                                                "Disabled",  "action",   "Delete", "All",  "Records",  "Later",
                                                "Status",    "idle"};

// How many of the fixture's words the text holds as words of its own.
std::size_t recall(const std::string& text) {
    // A set, so a word that is read several times counts once.
    std::set<std::string> read;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // Strips punctuation anywhere in the token, so "Name:" matches "Name". Case is kept:
        // "Idle" does not match "idle". The unsigned char parameter keeps bytes above 127, as in
        // UTF-8 text, inside the range isalnum accepts.
        std::erase_if(word, [](unsigned char c) { return !std::isalnum(c); });
        read.insert(word);
    }
    // Counts over the expected words rather than the read ones, so extra or misread words cost
    // nothing and the result cannot exceed the size of the list, 20.
    return std::size_t(std::ranges::count_if(kFixtureWords, [&](const std::string& word) { return read.contains(word); }));
}

// A missing file gives an empty string, and so a recall of 0.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<broker::RGBImage> decodePNG(const fs::path& path) {
    // libvips has to be started before an image is opened.
    if (!broker::startImageLibrary()) return std::nullopt;
    // Opening reads little more than the header; libvips decodes the pixels when they are written
    // to memory below. Sequential access suits that single pass from top to bottom.
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image) return std::nullopt;
    std::size_t size = 0;
    // Anything but three bands is turned down, since the buffer is handed on as packed RGB
    // triples. The null pointer then takes the same way out as a failed decode, after the image
    // has been released.
    void* memory = image->Bands == 3 ? vips_image_write_to_memory(image, &size) : nullptr;
    // The dimensions are copied before the unref below, which may free the image.
    broker::RGBImage rgb{image->Xsize, image->Ysize, {}};
    g_object_unref(image);
    if (!memory) return std::nullopt;
    // The pixels are copied into the vector because the buffer came from GLib's allocator and must
    // go back through g_free.
    rgb.rgb.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return rgb;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max turns that into one round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (!std::getenv("DISPLAY")) {
        std::fputs("desktop_capture: no DISPLAY; run it as scripts/desktop-session build/bin/desktop_capture\n", stderr);
        return 2;
    }
    const fs::path bin = VANTORA_BIN_DIR;
    // The process id keeps two runs at the same time out of each other's directory.
    fs::path base = fs::temp_directory_path() / ("vantora-desktop-bench-" + std::to_string(::getpid()));
    fs::create_directories(base);
    std::ofstream(base / "config.json") << "{}";  // the safe defaults: every capture redacted

    Children children;
    const std::string fixture = (bin / "vantora-fixture-app").string();
    // Each fixture gets an application id of its own, by which list_windows later tells their
    // windows apart.
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Small", "--size", "800x600", "--windows", "1"}));
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Large", "--size", "1920x1080", "--windows", "1"}));
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Many", "--windows", "20"}));
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Spinner", "--windows", "1", "--spinner", "on"}));
    children.pids.push_back(spawnQuietly({(bin / "vantora-broker").string(), "--base-dir", (base / "broker").string(), "--desktop", "x11",
                                   "--config", (base / "config.json").string()}));
    // Waits up to about 5 seconds (500 times 10 ms) for the broker's file, then goes on either
    // way; a broker that did not come up shows later as windows that did not appear.
    for (int i = 0; i < 500 && !fs::exists(base / "broker" / "broker.json"); ++i) std::this_thread::sleep_for(10ms);

    helper::IPCClient client(base / "broker", 3, 200'000'000, logging::Logger("bench"));
    // Each fixture's windows, once the many-window one shows all 20.
    auto windowsOf = [&](const std::string& bundle) {
        auto result = client.send(ipc::ListWindowsRequest{bundle, 100, std::nullopt}, Clock::now() + 5s);
        // A failed call and an answer of another type both become an empty list, which the polling
        // loop below reads as "not there yet".
        if (!result || !std::holds_alternative<ipc::ListWindowsResult>(*result)) return std::vector<ipc::WindowSummaryDTO>{};
        return std::get<ipc::ListWindowsResult>(*result).windows;
    };
    std::map<std::string, ipc::WindowSummaryDTO> windows;
    std::size_t listed = 0;
    const char* const single[] = {"org.vantora.Small", "org.vantora.Large", "org.vantora.Spinner"};
    // Polls up to 200 times with 50 ms between attempts, so 10 seconds plus the time of the calls.
    // An entry found once stays in the map and is refreshed by later attempts.
    for (int attempt = 0; attempt < 200 && (listed < 20 || windows.size() < std::size(single)); ++attempt) {
        listed = windowsOf("org.vantora.Many").size();
        for (const char* bundle : single) {
            if (auto found = windowsOf(bundle); !found.empty()) windows[bundle] = found.front();
        }
        // The loop's condition is repeated here to leave out the sleep after the attempt that
        // found everything.
        if (listed < 20 || windows.size() < std::size(single)) std::this_thread::sleep_for(50ms);
    }
    if (windows.size() < std::size(single) || listed < 20) {
        std::fprintf(stderr, "desktop_capture: the fixture's windows did not appear (%zu of 20 listed)\n", listed);
        return 1;
    }

    // One connection serves all rounds, so the floor's figure holds no connection set-up.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // The sizes are stated here, not asked of the window: for Small and Large they repeat the
    // --size arguments above and have to change with them, because grabOnce requests exactly this
    // rectangle.
    struct Target {
        const char* name;
        ipc::WindowSummaryDTO window;
        std::int64_t width, height;
    } targets[] = {{"800x600", windows["org.vantora.Small"], 800, 600},
                   {"spinner", windows["org.vantora.Spinner"], 800, 600},
                   {"1920x1080", windows["org.vantora.Large"], 1920, 1080}};

    // Both maps are ordered by key, so the report lists a target's tools alphabetically, whatever
    // order they ran in.
    std::map<std::string, std::map<std::string, Series>> series;  // target -> tool -> figures
    const fs::path out = base / "shot.png";
    for (int round = 0; round < rounds; ++round) {
        for (const Target& target : targets) {
            std::string id = std::to_string(target.window.id);
            auto& tools = series[target.name];
            tools["floor: xcb_get_image"].add(grabOnce(connection, target.window.id, target.width, target.height));

            auto start = SteadyClock::now();
            // The clock spans the whole exchange as a client sees it: request, the broker's work,
            // answer. The flag after the style is false here and true in the OCR loop further
            // down.
            auto captured = client.send(ipc::CaptureWindowRequest{target.window.id, target.window.bundleIdentifier,
                                                                  ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::solid,
                                                                  false, 0},
                                        Clock::now() + 10s);
            double took = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            // Two things can go wrong: the call itself, or an answer of another type. Either adds
            // no sample, and a target left without any prints as "failed".
            if (captured && std::holds_alternative<ipc::CaptureManifestDTO>(*captured)) {
                const auto& manifest = std::get<ipc::CaptureManifestDTO>(*captured);
                tools["vantora-broker"].add(took);
                // The size is read after the clock has stopped, from the directory named by the
                // capture's id.
                tools["vantora-broker"].bytes = sizeOf(base / "broker" / "Artifacts" / manifest.captureID / "image.png");
            } else {
                std::fprintf(stderr, "desktop_capture: capture of %s failed: %s\n", target.name,
                             captured ? "unexpected result" : helper::describe(captured.error()).c_str());
            }

            // The file is removed before each tool runs; otherwise a tool that failed would be
            // credited with the size of the previous tool's image.
            fs::remove(out);
            // This figure and those of the other commands include starting a process, which the
            // broker's figure does not.
            tools["maim -i"].add(timed({"maim", "-i", id, out.string()}));
            tools["maim -i"].bytes = sizeOf(out);
            fs::remove(out);
            tools["import -window"].add(timed({"import", "-window", id, out.string()}));
            tools["import -window"].bytes = sizeOf(out);
            // scrot -u takes the focused window.
            timed({"xdotool", "windowactivate", "--sync", id});
            // The activation above stays outside the timing. With --sync, xdotool waits for the
            // window to become active, without which scrot could take the window that had the
            // focus before.
            fs::remove(out);
            tools["scrot -u"].add(timed({"scrot", "-u", "-o", out.string()}));
            tools["scrot -u"].bytes = sizeOf(out);
        }
    }

    // OCR of one capture of the 800x600 window: the broker's engine in this
    // process, warm, and the command, which starts its engine every time.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    // Three figures: recognition alone in this process, the whole tesseract command, and a full
    // capture with OCR through the broker. The thread limit above was set after the broker had
    // started, so it does not reach the broker's process.
    Series engineOCR, commandOCR, brokerOCR;
    std::size_t engineRecall = 0, commandRecall = 0, brokerRecall = 0;
    broker::x11::TextRecognizer recognizer;
    // The reference stays valid because nothing is added to or removed from the map from here on.
    const ipc::WindowSummaryDTO& small = windows["org.vantora.Small"];
    for (int round = 0; round < rounds; ++round) {
        auto start = SteadyClock::now();
        auto captured = client.send(ipc::CaptureWindowRequest{small.id, small.bundleIdentifier, ipc::IPCRedactionPolicy::required,
                                                              ipc::IPCRedactionStyle::solid, true, 0},
                                    Clock::now() + 20s);
        double took = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        if (!captured || !std::holds_alternative<ipc::CaptureManifestDTO>(*captured)) {
            std::fprintf(stderr, "desktop_capture: capture with OCR failed: %s\n",
                         captured ? "unexpected result" : helper::describe(captured.error()).c_str());
            // The engine and the command both need this capture's image, so a failed capture costs
            // all three their sample for the round.
            continue;
        }
        fs::path stored = base / "broker" / "Artifacts" / std::get<ipc::CaptureManifestDTO>(*captured).captureID;
        brokerOCR.add(took);
        // Each recall is overwritten round by round, so the report shows the last value taken, not
        // an average.
        brokerRecall = recall(readText(stored / "ocr.txt"));
        if (auto pixels = decodePNG(stored / "image.png")) {
            // The clock is restarted after the PNG has been decoded, so the engine's figure is
            // recognition alone; the command's figure includes reading the image file.
            start = SteadyClock::now();
            auto text = recognizer.recognise(*pixels);
            if (text) {
                engineOCR.add(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
                engineRecall = recall(*text);
            }
        }
        // tesseract appends ".txt" to the output name it is given, so "command" below becomes
        // command.txt. Removing the old file first makes a failed run score 0 instead of repeating
        // the last round's recall.
        fs::remove(base / "command.txt");
        commandOCR.add(timed({"tesseract", (stored / "image.png").string(), (base / "command").string()}));
        commandRecall = recall(readText(base / "command.txt"));
    }

    Series listing;
    for (int i = 0; i < 200; ++i) {
        auto start = SteadyClock::now();
        auto result = client.send(ipc::ListWindowsRequest{"org.vantora.Many", 100, std::nullopt}, Clock::now() + 5s);
        // A call counts when it lists as many windows as were seen before the rounds; the number
        // of calls in the report falls below 200 if some did not.
        if (result && std::get<ipc::ListWindowsResult>(*result).windows.size() == listed) listing.add(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }

    std::printf("capture_window through the broker beside one-window screenshot tools, %d interleaved rounds\n", rounds);
    std::printf("%-10s %-22s %10s %10s %10s %12s\n", "window", "tool", "median ms", "min ms", "max ms", "PNG bytes");
    for (const Target& target : targets) {
        for (auto& [tool, figures] : series[target.name]) {
            if (figures.milliseconds.empty()) {
                std::printf("%-10s %-22s %10s\n", target.name, tool.c_str(), "failed");
                continue;
            }
            std::printf("%-10s %-22s %10.1f %10.1f %10.1f %12ju\n", target.name, tool.c_str(), figures.median(),
                        *std::min_element(figures.milliseconds.begin(), figures.milliseconds.end()),
                        *std::max_element(figures.milliseconds.begin(), figures.milliseconds.end()), figures.bytes);
        }
    }
    std::printf("OCR of the 800x600 capture, %d interleaved rounds; recall of the fixture's %zu words\n", rounds, kFixtureWords.size());
    std::printf("%-48s %10s %8s\n", "", "median ms", "recall");
    // A series without samples prints a median of -1.0 here.
    std::printf("%-48s %10.1f %5zu/%zu\n", "broker's engine (in this process, warm)", engineOCR.median(), engineRecall, kFixtureWords.size());
    std::printf("%-48s %10.1f %5zu/%zu\n", "tesseract command, OMP_THREAD_LIMIT=1", commandOCR.median(), commandRecall, kFixtureWords.size());
    std::printf("%-48s %10.1f %5zu/%zu\n", "capture_window with OCR through the broker", brokerOCR.median(), brokerRecall, kFixtureWords.size());
    std::printf("list_windows with %zu windows: %zu calls, median %.2f ms, p99 %.2f ms\n", listed, listing.milliseconds.size(),
                listing.median(), listing.percentile(0.99));
    xcb_disconnect(connection);
    // With an error code a failed removal does not throw, and the run still ends with 0.
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
}
