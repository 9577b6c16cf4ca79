#include "Shared/IPC/UIAutomationModels.hpp"

namespace vantora::ipc {

AXFrameDTO AXFrameDTO::fromRectangle(double x, double y, double width, double height) {
    return {.x = x, .y = y, .width = width, .height = height};
}

namespace {

constexpr int kMaxNodeDepth = 512;

}  // namespace

Json AXNodeChildrenForm::write(const std::vector<AXNodeDTO>& children) { return wire::writeValue(children); }

bool AXNodeChildrenForm::read(const Json& json, std::vector<AXNodeDTO>& children, const WirePath& path,
                              WireError& error) {
    // Lists of children being read on this thread: the nodes of this one sit
    // that many levels plus two below the first node read, which is at depth 1.
    // A list with no nodes (every leaf's) opens no level.
    thread_local int openLists = 0;
    if (!json.is_array() || json.empty()) return wire::readValue(json, children, path, error);
    if (openLists + 2 > kMaxNodeDepth) {
        error = wire::failure(path.index(0), "nodes nested too deeply");
        return false;
    }
    ++openLists;
    struct Close {
        ~Close() { --openLists; }
    } close;
    return wire::readValue(json, children, path, error);
}

}  // namespace vantora::ipc
