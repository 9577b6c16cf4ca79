// Serves the input as MCP standard input: the real line transport reads it
// from a memory file and the server answers into another, with one echoing
// and one throwing handler registered. Every line written must be one whole
// JSON-RPC response, and no input line may be answered more than once.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MCP/Server.hpp"
#include "MCP/Transport.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using namespace vantora;
using mcp::Json;

// Small enough that the fuzzer reaches overlong lines within its input size.
constexpr std::size_t kMaxLineBytes = 1024;

class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("mcp-lines", 0)) { FUZZ_CHECK(fd_ >= 0); }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }

    void write(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            FUZZ_CHECK(n > 0);
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        rewind();
    }

    std::string readAll() {
        rewind();
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

private:
    void rewind() { FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0); }
    int fd_;
};

bool isResponse(const Json& message) {
    if (!message.is_object() || message.value("jsonrpc", "") != "2.0" || !message.contains("id")) return false;
    const auto error = message.find("error");
    if (error == message.end()) return message.contains("result");
    return !message.contains("result") && error->is_object() && error->contains("code") &&
           error->at("code").is_number_integer() && error->contains("message") && error->at("message").is_string();
}

void checkAnswerLine(std::string_view line) {
    const auto message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!message.is_discarded());
    if (message.is_array()) {
        // A batch's answers; a batch of notifications only is never answered.
        FUZZ_CHECK(!message.empty());
        for (const auto& element : message) FUZZ_CHECK(isResponse(element));
        return;
    }
    FUZZ_CHECK(isResponse(message));
}

std::size_t lineCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) ++count;
    return count + (text.empty() ? 0 : 1);
}

mcp::HandlerResult echo(const Json& params, const mcp::RequestContext&) { return params; }
mcp::HandlerResult fail(const Json&, const mcp::RequestContext&) { throw std::runtime_error("handler failed"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MemoryFile in;
    MemoryFile out;
    in.write(input);
    {
        const logging::Logger quiet("fuzz");  // no log handler installed: drops everything
        const mcp::ServerLimits limits{.workerCount = 1, .queueCapacity = 4, .shutdownGrace = std::chrono::seconds(5)};
        mcp::Server server({"Fuzz", "0.0.0"}, {{"tools", Json::object()}}, quiet, limits);
        server.registerHandler("tools/call", echo);
        server.registerHandler("tools/list", fail);
        FUZZ_CHECK(server.start(std::make_shared<mcp::StdioTransport>(in.fd(), out.fd(), quiet, kMaxLineBytes)));
        server.waitUntilCompleted();
    }
    const std::string written = out.readAll();
    FUZZ_CHECK(written.empty() || written.back() == '\n');
    FUZZ_CHECK(lineCount(written) <= lineCount(input));
    std::string_view rest = written;
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        checkAnswerLine(rest.substr(0, end));
    }
    return 0;
}
