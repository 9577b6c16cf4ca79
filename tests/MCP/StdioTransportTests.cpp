/*
 * Drives StdioTransport over real pipes: reading lines under a size limit, checking descriptors,
 * writing from several threads or to a non-blocking or closed pipe, and serving a Server from
 * request to answer. Pipe owns the descriptors, and the tests close an end themselves to signal
 * the end of a stream. Where the data may exceed what a pipe holds, the other side runs on its own
 * thread, since a lone thread would block once the pipe is full. Read outcomes become short
 * strings, so a whole sequence is compared at once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MCP/Server.hpp"
#include "MCP/Transport.hpp"

using namespace vantora;
using mcp::EndOfInput;
using mcp::LineTooLong;
using mcp::ReadOutcome;
using mcp::StdioTransport;

namespace {

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    // The end is set to -1 as it is closed, so a test may close it early and the destructor will
    // not close that number again, by then perhaps in use for another file.
    void closeRead() {
        if (readEnd >= 0) ::close(std::exchange(readEnd, -1));
    }
    void closeWrite() {
        if (writeEnd >= 0) ::close(std::exchange(writeEnd, -1));
    }
    int readEnd;
    int writeEnd;
};

// A write may take only part of the text, so the rest is offered again. ASSERT_GT needs a void
// function and leaves only this one: the caller carries on after a failure.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        ASSERT_GT(n, 0);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns once read reports the end, which a pipe does only when its write end is closed; a caller
// that leaves it open waits here forever.
std::string readAll(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// Text after the last newline is dropped: "a\nb" gives only "a".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    return lines;
}

// Feeds the pieces from a thread, as a pipe larger than its buffer needs a
// reader at the same time, then ends the input.
std::vector<ReadOutcome> readEverything(const std::vector<std::string>& pieces, std::size_t maxLineBytes) {
    Pipe pipe;
    std::thread writer([&] {
        for (const auto& piece : pieces) writeAll(pipe.writeEnd, piece);
        // Without this the loop below would never see EndOfInput.
        pipe.closeWrite();
    });
    // Only readLine is called, so the output descriptor merely fills the parameter.
    StdioTransport transport(pipe.readEnd, STDOUT_FILENO, logging::Logger("test"), maxLineBytes);
    std::vector<ReadOutcome> outcomes;
    do {
        outcomes.push_back(transport.readLine());
    } while (!std::holds_alternative<EndOfInput>(outcomes.back()));
    writer.join();
    outcomes.push_back(transport.readLine());  // stays ended
    return outcomes;
}

// Lines are cut to 20 characters, so differences further on do not show; the count of an overlong
// line is kept in full.
std::string describe(const ReadOutcome& outcome) {
    if (const auto* line = std::get_if<std::string>(&outcome)) return "line " + line->substr(0, 20);
    if (const auto* tooLong = std::get_if<LineTooLong>(&outcome)) return "too long " + std::to_string(tooLong->discardedBytes);
    return "end";
}

std::vector<std::string> describeAll(const std::vector<ReadOutcome>& outcomes) {
    std::vector<std::string> described;
    for (const auto& outcome : outcomes) described.push_back(describe(outcome));
    return described;
}

TEST(StdioTransport, ReadsLinesWhateverTheWritesLookLike) {
    const auto outcomes = readEverything({"a\nb", "c", "d\n\n{\"x\":", "1}\r\n", "last"}, 64);
    // "b", "c" and "d\n" join into one line, the empty line counts, "\r" stays part of its line,
    // and "last" is delivered without a newline. The second "end" comes from the extra read after
    // the end.
    EXPECT_EQ(describeAll(outcomes),
              (std::vector<std::string>{"line a", "line bcd", "line ", "line {\"x\":1}\r", "line last", "end", "end"}));
}

TEST(StdioTransport, SkipsOverlongLinesAndKeepsReading) {
    constexpr std::size_t kMax = 8;
    const std::string spanningChunks(300 * 1024, 'x');  // many reads, never held whole
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    };
    // The limit is inclusive and leaves out the newline: 8 bytes pass, 9 do not. The count covers
    // the whole line, not the excess, so 300 * 1024 bytes give 307200, whether a newline or the
    // end of input closes the line.
    const std::vector<Case> cases{
        {{"12345678\n"}, {"line 12345678", "end", "end"}},
        {{"123456789\nok\n"}, {"too long 9", "line ok", "end", "end"}},
        {{"1234", "56789", "\nok"}, {"too long 9", "line ok", "end", "end"}},
        {{spanningChunks, "\nok\n"}, {"too long 307200", "line ok", "end", "end"}},
        {{"ok\n", spanningChunks}, {"line ok", "too long 307200", "end", "end"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeAll(readEverything(c.pieces, kMax)), c.expected) << c.pieces.front().substr(0, 20);
    }
}

TEST(StdioTransport, OpenChecksBothDescriptors) {
    Pipe pipe;
    const logging::Logger log("test");
    // Each temporary transport is gone before the next line, which needs the same descriptors
    // still open: a transport must leave closing them to the owner.
    EXPECT_EQ(StdioTransport(pipe.readEnd, pipe.writeEnd, log).open(), std::nullopt);
    EXPECT_EQ(StdioTransport(-1, pipe.writeEnd, log).open(), "input descriptor -1 is not open: Bad file descriptor");
    EXPECT_EQ(StdioTransport(pipe.writeEnd, pipe.writeEnd, log).open(), "input descriptor " +
                                                                           std::to_string(pipe.writeEnd) +
                                                                           " is not readable");
    EXPECT_EQ(StdioTransport(pipe.readEnd, pipe.readEnd, log).open(), "output descriptor " +
                                                                         std::to_string(pipe.readEnd) +
                                                                         " is not writable");
}

TEST(StdioTransport, ConcurrentWritersNeverInterleaveLines) {
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 16;
    constexpr std::size_t kLineBytes = 100 * 1024;  // larger than a pipe's buffer: partial writes
    Pipe pipe;
    StdioTransport transport(pipe.readEnd, pipe.writeEnd, logging::Logger("test"));
    std::string received;
    std::thread reader([&] { received = readAll(pipe.readEnd); });
    {
        // The jthreads join at the end of this scope, so every line is written before the write
        // end is closed below.
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
            // w is captured by value, as the loop changes it while the threads run.
            writers.emplace_back([&, w] {
                const std::string line(kLineBytes, static_cast<char>('a' + w));
                for (int i = 0; i < kLinesEach; ++i) EXPECT_TRUE(transport.writeLine(line));
            });
        }
    }
    pipe.closeWrite();
    reader.join();

    std::map<char, int> linesBy;
    for (const auto& line : splitLines(received)) {
        // Each writer repeats one letter, so a mixed line shows as a wrong length or a second
        // letter. The length is checked first, since front() needs a line that is not empty.
        ASSERT_EQ(line.size(), kLineBytes);
        ASSERT_EQ(line.find_first_not_of(line.front()), std::string::npos);
        ++linesBy[line.front()];
    }
    EXPECT_EQ(linesBy, (std::map<char, int>{{'a', kLinesEach}, {'b', kLinesEach}, {'c', kLinesEach}, {'d', kLinesEach}}));
}

TEST(StdioTransport, WritesWholeLinesToANonBlockingOutput) {
    Pipe pipe;
    // A full pipe now makes write fail with EAGAIN instead of waiting, and 1 MiB fills it many
    // times over; writeLine must still deliver everything before it returns true.
    ASSERT_EQ(::fcntl(pipe.writeEnd, F_SETFL, ::fcntl(pipe.writeEnd, F_GETFL) | O_NONBLOCK), 0);
    StdioTransport transport(pipe.readEnd, pipe.writeEnd, logging::Logger("test"));
    const std::string line(1024 * 1024, 'n');
    std::string received;
    std::thread reader([&] { received = readAll(pipe.readEnd); });
    EXPECT_TRUE(transport.writeLine(line));
    pipe.closeWrite();
    reader.join();
    EXPECT_EQ(received, line + "\n");
}

TEST(StdioTransport, WritingToAGoneReaderFails) {
    // By default the signal would end the test process at the write after closeRead.
    std::signal(SIGPIPE, SIG_IGN);  // as the helper's entry does
    Pipe pipe;
    StdioTransport transport(pipe.readEnd, pipe.writeEnd, logging::Logger("test"));
    // Nobody reads, but the pipe's buffer has room for this short line.
    EXPECT_TRUE(transport.writeLine("first"));
    pipe.closeRead();
    EXPECT_FALSE(transport.writeLine("second"));
    EXPECT_FALSE(transport.writeLine("third"));
}

TEST(StdioTransport, ServesAServerOverPipes) {
    Pipe input;
    Pipe output;
    // Each ping takes 40 bytes and fits the limit of 64; the 100 brackets do not, and must yield
    // an error with a null id while the server goes on to the second ping.
    auto transport = std::make_shared<StdioTransport>(input.readEnd, output.writeEnd, logging::Logger("test"), 64);
    mcp::Server server({"Test", "1"}, mcp::Json::object(), logging::Logger("test"));
    ASSERT_TRUE(server.start(transport));
    writeAll(input.writeEnd, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n" + std::string(100, '[') + "\n" +
                                 R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    input.closeWrite();
    server.waitUntilCompleted();
    // Only after the server has finished, as it writes to this very descriptor; readAll then finds
    // the end behind the buffered answers.
    output.closeWrite();

    EXPECT_EQ(splitLines(readAll(output.readEnd)),
              (std::vector<std::string>{
                  R"({"id":1,"jsonrpc":"2.0","result":{}})",
                  R"({"error":{"code":-32700,"data":"message too long","message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
                  R"({"id":2,"jsonrpc":"2.0","result":{}})",
              }));
}

}  // namespace
