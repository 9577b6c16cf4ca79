// VantoraMCP: an MCP server on standard input/output that forwards every tool
// call to the broker inside the Vantora application.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "MCP/Transport.hpp"
#include "MCPServer/HelperLogging.hpp"
#include "MCPServer/IPCClient.hpp"
#include "MCPServer/ServerAssembly.hpp"

namespace {

constexpr std::int64_t kMaxReconnectAttempts = 3;
constexpr std::uint64_t kReconnectBackoffNanoseconds = 200'000'000;
// Blocks at least this large are mapped on their own and unmapped when freed.
// Set, it also stops the allocator from raising the limit after each large
// block it frees, which would keep the next artifact answer (megabytes) in a
// thread's arena for ever: one arena per worker, one answer's size each.
constexpr int kOwnMappingBytes = 256 * 1024;

}  // namespace

int main() {
    using namespace vantora;
    std::signal(SIGPIPE, SIG_IGN);
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);

    logging::Logger log = helper::HelperLogging::bootstrap(std::string(helper::HelperLogging::label), logging::Level::info);
    helper::IPCClient ipcClient(helper::IPCClient::defaultBaseDirectory(), kMaxReconnectAttempts,
                                kReconnectBackoffNanoseconds, log);
    std::unique_ptr<mcp::Server> server = helper::MCPServerFactory::makeServer(ipcClient, log);
    auto transport = std::make_shared<mcp::StdioTransport>(STDIN_FILENO, STDOUT_FILENO, log);

    if (auto started = server->start(transport); !started) {
        log.error("VantoraMCP exiting after a fatal transport error", {{"error", started.error()}});
        return 1;
    }
    server->waitUntilCompleted();
    // A handler may still be blocked on the broker; its answer has nobody to go to.
    _exit(0);
}
