// Preview time and size for a large screenshot and a large photo, beside the
// same reduction done by the libvips command-line tool and by ImageMagick.
// The command-line tools are timed as whole processes (spawn to exit), so their
// figures include process start and reading/writing files; ours is the call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MCPServer/CapturePreviewRenderer.hpp"
#include "tests/common/TestImages.hpp"

// Compares an in-process preview call with two external tools that are started afresh for each
// iteration. main encodes the test images once, keeps them in memory for the in-process case and
// writes them to a temporary directory for the tools. It then registers one benchmark per
// combination of method, image and edge length, and runs them. The images and files have to last
// until that run ends, so the directory is removed last.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vantora::Bytes;

constexpr const char* vipsTool = "/usr/bin/vips";
constexpr const char* imageMagick = "/usr/bin/convert";  // the real one, not a wrapper earlier on PATH

struct Input {
    std::string name;
    fs::path file;
    Bytes bytes;
};

// The stream is a temporary, so the file is flushed and closed when this statement ends, before a
// tool opens it.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Returns the exit status, or -1 if the process could not be spawned or waited for, or was ended
// by a signal. argv only borrows the strings' storage, so arguments must outlive the spawn. No
// PATH search takes place, so the first argument has to be a path.
int runProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. On success, status is reused for the wait
    // result.
    if (status != 0) return -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts from encoded bytes already in memory, so file access stays outside the measured time. The
// size reported is that of the last preview.
void previewOurs(benchmark::State& state, const Input& input, int edge) {
    std::size_t outputBytes = 0;
    for (auto _ : state) {
        auto preview = vantora::helper::CapturePreviewRenderer::boundedPreviewPNG(input.bytes, edge);
        if (!preview) {
            state.SkipWithError("preview failed");
            return;
        }
        outputBytes = preview->size();
        benchmark::DoNotOptimize(preview->data());
    }
    state.counters["out_bytes"] = static_cast<double>(outputBytes);
    state.SetLabel("in-process call");
}

void previewByTool(benchmark::State& state, const std::vector<std::string>& command, const fs::path& output) {
    // Checked before the loop so that a missing tool shows up as skipped, not as a failed run.
    if (access(command.front().c_str(), X_OK) != 0) {
        state.SkipWithError(("not installed: " + command.front()).c_str());
        return;
    }
    for (auto _ : state) {
        if (runProcess(command) != 0) {
            state.SkipWithError("tool failed");
            return;
        }
    }
    // Read after timing ends, from the file the last run left behind.
    state.counters["out_bytes"] = static_cast<double>(fs::file_size(output));
    state.SetLabel("whole process (fork/exec)");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    using namespace vantora::testing;

    // The process id keeps simultaneous runs out of each other's files.
    const fs::path directory = fs::temp_directory_path() / ("preview-bench-" + std::to_string(getpid()));
    fs::create_directories(directory);
    std::vector<Input> inputs{
        {"screenshot_5120x2880_png", directory / "screenshot.png",
         encoded(screenshotLikeImage(5120, 2880).get(), ".png")},
        {"photo_4000x3000_jpeg", directory / "photo.jpg", encoded(photoLikeImage(4000, 3000).get(), ".jpg[Q=90]")},
    };
    for (const auto& input : inputs) writeFile(input.file, input.bytes);

    for (const auto& input : inputs) {
        for (int edge : {960, 1280}) {
            const std::string suffix = input.name + "/" + std::to_string(edge);
            const std::string size = std::to_string(edge);
            const fs::path vipsOut = directory / ("vips-" + input.name + "-" + size + ".png");
            const fs::path magickOut = directory / ("magick-" + input.name + "-" + size + ".png");
            const std::vector<std::string> vipsCommand{vipsTool, "thumbnail", input.file.string(), vipsOut.string(), size,
                                                       "--size", "down"};
            // ImageMagick takes the size as a box and keeps the aspect ratio: 960x960 turns the
            // 5120x2880 screenshot into 960x540.
            const std::vector<std::string> magickCommand{imageMagick, input.file.string(), "-thumbnail",
                                                         size + "x" + size, magickOut.string()};
            // Captures input by reference to avoid copying the image, so inputs must not change or
            // go away before the benchmarks run. The tool lambdas copy their command and path,
            // which are local to this loop body.
            benchmark::RegisterBenchmark(("preview/ours/" + suffix).c_str(),
                                         [&input, edge](benchmark::State& s) { previewOurs(s, input, edge); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(3.0);
            benchmark::RegisterBenchmark(("preview/vips_tool/" + suffix).c_str(),
                                         [=](benchmark::State& s) { previewByTool(s, vipsCommand, vipsOut); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(3.0);
            benchmark::RegisterBenchmark(("preview/imagemagick/" + suffix).c_str(),
                                         [=](benchmark::State& s) { previewByTool(s, magickCommand, magickOut); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(directory);
    return 0;
}
