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
    // Children lists being read on this thread: each is one level of nodes
    // below the first node read, which is at depth 1.
    thread_local int openLists = 0;
    return wire::readArray(json, children, path, error,
                           [](const Json& item, AXNodeDTO& child, const WirePath& at, WireError& e) {
                               if (openLists + 2 > kMaxNodeDepth) {
                                   e = wire::failure(at, "nodes nested too deeply");
                                   return false;
                               }
                               ++openLists;
                               struct Close {
                                   ~Close() { --openLists; }
                               } close;
                               return wire::readValue(item, child, at, e);
                           });
}

}  // namespace vantora::ipc
