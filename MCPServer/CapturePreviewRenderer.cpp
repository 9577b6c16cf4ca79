#include "MCPServer/CapturePreviewRenderer.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "MCPServer/HelperLogging.hpp"
#include "MCPServer/PreviewModule/PreviewModuleABI.hpp"

namespace vantora::helper::CapturePreviewRenderer {

std::string_view describe(PreviewError error) {
    switch (error) {
        case PreviewError::decodeFailed: return "decodeFailed";
        case PreviewError::encodeFailed: return "encodeFailed";
    }
    return "unknown";
}

namespace {

// The module sits beside the executable that uses it; neither the working
// directory nor the environment can choose which code is loaded.
PreviewModule::EntryPoint loadModule() {
    const logging::Logger log{std::string(HelperLogging::label)};
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        log.error("Preview module could not be located", {{"error", ec.message()}});
        return nullptr;
    }
    const auto path = executable.parent_path() / PreviewModule::fileName;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        log.error("Preview module could not be loaded", {{"error", reason ? reason : "unknown"}, {"path", path}});
        return nullptr;
    }
    // Kept loaded for the life of the process: the image library cannot be
    // initialised twice.
    auto entry = reinterpret_cast<PreviewModule::EntryPoint>(::dlsym(module, PreviewModule::entryPoint));
    if (entry == nullptr) log.error("Preview module has no entry point", {{"path", path}});
    return entry;
}

PreviewModule::EntryPoint module() {
    static std::once_flag once;
    static PreviewModule::EntryPoint entry = nullptr;
    std::call_once(once, [] { entry = loadModule(); });
    return entry;
}

}  // namespace

std::expected<Bytes, PreviewError> boundedPreviewPNG(std::span<const std::uint8_t> bytes, std::int64_t maxEdge) {
    auto entry = module();
    if (entry == nullptr) return std::unexpected(PreviewError::decodeFailed);
    Bytes preview;
    switch (entry(bytes.data(), bytes.size(), maxEdge, &preview)) {
        case PreviewModule::Status::ok: return preview;
        case PreviewModule::Status::encodeFailed: return std::unexpected(PreviewError::encodeFailed);
        default: return std::unexpected(PreviewError::decodeFailed);
    }
}

}  // namespace vantora::helper::CapturePreviewRenderer
