#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MCP/Transport.hpp"

using namespace vantora;

namespace {

// The transport's output end of a pipe; the test reads the other end.
struct OutputPipe {
    OutputPipe() {
        ::signal(SIGPIPE, SIG_IGN);  // as the helper does: a gone reader is a failed write
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~OutputPipe() {
        closeEnd(readEnd);
        closeEnd(writeEnd);
    }
    static void closeEnd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::string readAll() {
        std::string text;
        char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    int readEnd = -1;
    int writeEnd = -1;
};

}  // namespace

TEST(StdioTransport, LinesFromManyThreadsArriveWhole) {
    OutputPipe pipe;
    mcp::StdioTransport transport(STDIN_FILENO, pipe.writeEnd, logging::Logger("test"));
    const std::vector<std::string> lines{std::string(3 << 20, 'a'), std::string(200'000, 'b'), "c", std::string(70'000, 'd')};

    std::string received;
    std::thread reader([&] { received = pipe.readAll(); });
    {
        std::latch start(static_cast<std::ptrdiff_t>(lines.size()));
        std::vector<std::jthread> writers;
        for (const auto& line : lines) {
            writers.emplace_back([&] {
                start.arrive_and_wait();
                EXPECT_TRUE(transport.writeLine(line));
            });
        }
    }
    OutputPipe::closeEnd(pipe.writeEnd);  // ends the reader
    reader.join();

    std::vector<std::string> arrived;
    for (std::size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
        arrived.push_back(received.substr(start, end - start));
    }
    EXPECT_EQ(received.back(), '\n');
    std::sort(arrived.begin(), arrived.end());
    std::vector<std::string> expected = lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arrived, expected);
}

TEST(StdioTransport, WritesFailOnceTheReaderHasGone) {
    OutputPipe pipe;
    mcp::StdioTransport transport(STDIN_FILENO, pipe.writeEnd, logging::Logger("test"));
    EXPECT_TRUE(transport.writeLine("first"));
    OutputPipe::closeEnd(pipe.readEnd);
    EXPECT_FALSE(transport.writeLine("second"));
    EXPECT_FALSE(transport.writeLine("third"));
}
