// A scripted broker on a real Unix-domain socket, for driving the broker
// client through its failure paths. It writes a descriptor that names it,
// answers each request by the next scripted behaviour and records what it
// received.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Shared/IPC/BrokerDescriptor.hpp"
#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Shared/IPC/IPCFraming.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "tests/common/TemporaryDirectory.hpp"

namespace vantora::test {

using testsupport::TemporaryDirectory;

// Plays the broker's side of the socket protocol with good or deliberately broken answers, and
// writes the descriptor file through which a client finds it. The peer binds its socket before it
// writes that descriptor, then accepts on one thread and serves each connection on another. Each
// request that parses is recorded, takes the next scripted behaviour and is answered accordingly,
// or its connection is dropped. Tests set the script and read the records from their own thread,
// so shared state sits behind a mutex or in atomics.
inline void writeFile(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600) {
    // Removing first means an old file's mode cannot block the write, and a symbolic link is
    // replaced rather than followed. A missing file is no error here.
    std::filesystem::remove(path);
    { std::ofstream(path, std::ios::binary) << contents; }
    // The stream creates the file with a mode cut by the umask, so the exact mode is set
    // afterwards. This also throws if the file was never created.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed");
}

// A descriptor that passes every check for this process.
inline ipc::BrokerDescriptor validDescriptor(std::string socketPath) {
    // The pid is this process's own, since the peer runs on threads inside the test.
    return {ipc::IPCProtocol::currentVersion, std::move(socketPath), static_cast<std::int32_t>(::getpid()),
            Clock::now() + std::chrono::hours(1), "test-session-token"};
}

// Replaces any earlier descriptor, so a test can swap the one the peer's constructor wrote, or
// give it another mode.
inline void writeDescriptor(const std::filesystem::path& baseDirectory, const ipc::BrokerDescriptor& descriptor,
                            mode_t mode = 0600) {
    writeFile(baseDirectory / "broker.json", ipc::toJson(descriptor).dump(), mode);
}

inline bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A send may take only part of the bytes, so the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

inline Bytes frameOf(const ipc::Json& json) { return ipc::IPCFraming::encode(asBytes(json.dump())); }

class TestBrokerPeer {
public:
    enum class Behaviour {
        answer,                 // the operation's normal result
        brokerError,            // the configured error record
        closeWithoutAnswer,
        wrongRequestID,         // a result for the all-zero request id
        oversizedHeader,        // a header declaring one byte over the limit, then silence
        truncatedFrame,         // half a frame, then close
        answerLate,             // a normal answer after lateDelay
        resultAndError,
        neitherResultNorError,
        garbagePayload,         // a frame whose payload is not JSON
        answerThenNul,          // the normal answer, a NUL byte and more text in one payload
        twoFramesInOneWrite,    // the answer and a second frame in one write
        answerThenClose,        // the normal answer, then the connection is closed
        integralDoubles,        // the normal answer with every integer written as a double (1.0)
        answerInPieces,         // the normal answer in three writes, cut inside the header and the payload
    };

    // Listens on <base>/broker.sock and writes a valid descriptor naming it;
    // socketPath overrides where it listens.
    explicit TestBrokerPeer(std::optional<std::filesystem::path> socketPath = std::nullopt)
        : socketPath_(socketPath.value_or(scratch_.path() / "broker.sock")) {
        listenFD_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = socketPath_.string();
        // The comparison is >= to leave room for the terminating NUL, which the zeroed address
        // supplies: a 108-byte sun_path takes 107 characters.
        if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(address.sun_path, text.data(), text.size());
        if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFD_, 16) != 0) {
            throw std::runtime_error("cannot listen on " + text);
        }
        // Nothing reads this eventfd, so one write leaves it readable for good and wakes every
        // waiting thread.
        stopFD_ = ::eventfd(0, EFD_CLOEXEC);
        // Written only once the socket listens, so a client that reads it can connect at once; the
        // backlog holds it until the accept thread runs. It stays in the scratch directory even
        // when the socket is elsewhere.
        writeDescriptor(scratch_.path(), validDescriptor(text));
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~TestBrokerPeer() {
        // An eventfd write takes exactly an eight-byte integer.
        std::uint64_t one = 1;
        (void)!::write(stopFD_, &one, sizeof one);
        // Joined before the connection threads, because until it ends it may still append to their
        // vector.
        acceptThread_.join();
        for (auto& thread : connectionThreads_) thread.join();
        ::close(listenFD_);
        ::close(stopFD_);
        std::error_code ignored;
        // Needed for a socket path outside the scratch directory, which would otherwise be left
        // behind.
        std::filesystem::remove(socketPath_, ignored);
    }

    TestBrokerPeer(const TestBrokerPeer&) = delete;
    TestBrokerPeer& operator=(const TestBrokerPeer&) = delete;

    const std::filesystem::path& baseDirectory() const { return scratch_.path(); }
    const std::filesystem::path& socketPath() const { return socketPath_; }

    // Behaviours for the next requests, in order; afterwards fallback.
    void script(std::vector<Behaviour> behaviours, Behaviour fallback = Behaviour::answer) {
        std::lock_guard lock(mutex_);
        // Replaces whatever was left of an earlier script. With {brokerError, closeWithoutAnswer},
        // the first request gets the error, the second is dropped and the third gets the fallback,
        // whichever connections they come on.
        script_.assign(behaviours.begin(), behaviours.end());
        fallback_ = fallback;
    }
    void setBrokerError(ipc::BrokerErrorDTO error) {
        std::lock_guard lock(mutex_);
        brokerError_ = std::move(error);
    }
    void setLateDelay(std::chrono::milliseconds delay) { lateDelay_ = delay; }

    // Returns a copy, as connection threads may be appending. A request is recorded before it is
    // answered, so a client holding the reply will find it here.
    std::vector<ipc::BrokerRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts accepted connections; a client's connect can succeed slightly before the count rises.
    int connectionCount() const { return connections_.load(); }
    int closedConnectionCount() const { return closedConnections_.load(); }
    // Whether a request ever arrived while another was still unanswered.
    bool sawOverlappingRequests() const { return overlapped_.load(); }

    static ipc::BrokerResult resultFor(const ipc::BrokerOperation& operation) {
        if (std::holds_alternative<ipc::PermissionsStatusOperation>(operation)) {
            using P = ipc::PermissionsStatusDTO;
            // One status is granted and the other denied, so a client that mixed them up would
            // show it.
            return P{P::ScreenCaptureStatus::granted, P::AccessibilityStatus::denied, true,
                     ipc::IPCProtocol::currentVersion};
        }
        // Every other operation gets a pong, whatever result it would normally have.
        return ipc::PongResult{};
    }

private:
    // Waits for fd to become readable; false once the peer is stopping.
    bool waitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFD_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        // Stopping wins even if fd is readable too. A hangup or error on fd also returns true, and
        // the read or accept that follows reports it.
        return (fds[1].revents & POLLIN) == 0;
    }

    void acceptLoop() {
        while (waitReadable(listenFD_)) {
            // Close-on-exec keeps a child started by the test from holding the connection open.
            int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            connectionThreads_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
                // Raised after the close, so a client may see the end of the stream a moment
                // before the count changes.
                ++closedConnections_;
            });
        }
    }

    // Locks mutex_ itself, so the caller must not hold it. The script is shared by all
    // connections.
    Behaviour nextBehaviour() {
        std::lock_guard lock(mutex_);
        if (script_.empty()) return fallback_;
        Behaviour next = script_.front();
        script_.pop_front();
        return next;
    }

    void serve(int fd) {
        // One reader per connection, kept across reads so that a request arriving in parts is put
        // together.
        ipc::IPCFrameReader reader(ipc::IPCProtocol::maxFramePayloadBytes);
        std::vector<std::uint8_t> chunk(65'536);
        while (waitReadable(fd)) {
            ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0) return;
            auto payloads = reader.feed(std::span(chunk.data(), static_cast<std::size_t>(n)));
            if (!payloads) return;
            // Bytes beyond a completed request are the next request, sent early.
            if (payloads->size() > 1 || (!payloads->empty() && reader.pendingByteCount() > 0)) overlapped_ = true;
            for (const auto& payload : *payloads) {
                // A drop also abandons any later requests from the same read.
                if (!answer(fd, payload)) return;
            }
        }
    }

    // False when the connection is to be dropped.
    bool answer(int fd, const Bytes& payload) {
        // Parsing without exceptions matters here: one that escaped this thread would terminate
        // the test process.
        auto json = ipc::Json::parse(payload.begin(), payload.end(), nullptr, false);
        auto request = ipc::fromJson<ipc::BrokerRequest>(json);
        if (!request) return false;
        // A connection answers its requests one at a time, so this count passes 1 only when two
        // connections are being answered at once. Overlap within one connection is detected in
        // serve.
        if (++outstanding_ > 1) overlapped_ = true;
        ipc::BrokerErrorDTO error;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
            // Copied so that the lock is not held while sending, which can block.
            error = brokerError_;
        }
        const Behaviour behaviour = nextBehaviour();
        const auto result = resultFor(request->operation);
        const auto& id = request->requestID;
        auto reply = [&](const ipc::BrokerResponse& response) { return sendAll(fd, frameOf(ipc::toJson(response))); };

        bool keepOpen = true;
        switch (behaviour) {
            case Behaviour::answer: keepOpen = reply(ipc::BrokerResponse::success(id, result)); break;
            case Behaviour::brokerError: keepOpen = reply(ipc::BrokerResponse::failure(id, error)); break;
            case Behaviour::closeWithoutAnswer: keepOpen = false; break;
            case Behaviour::wrongRequestID:
                keepOpen = reply(ipc::BrokerResponse::success(ipc::BrokerResponse::unknownRequestID, result));
                break;
            case Behaviour::oversizedHeader: {
                const std::uint32_t length = ipc::IPCProtocol::maxFramePayloadBytes + 1;
                // The length goes high byte first, each cast keeping the low eight bits:
                // 0x00010203 becomes 0, 1, 2, 3.
                const std::uint8_t header[4] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16),
                                                std::uint8_t(length >> 8), std::uint8_t(length)};
                // The connection stays open with no payload to follow, so the client must act on
                // the header alone.
                keepOpen = sendAll(fd, header);
                break;
            }
            case Behaviour::truncatedFrame: {
                Bytes frame = frameOf(ipc::toJson(ipc::BrokerResponse::success(id, result)));
                // A 100-byte frame stops after 50 bytes, with its header promising more. The
                // send's result does not matter, as the connection is dropped either way.
                sendAll(fd, std::span(frame).first(frame.size() / 2));
                keepOpen = false;
                break;
            }
            case Behaviour::answerLate:
                // This sleep does not watch stopFD_, so destroying the peer waits for it to
                // finish.
                std::this_thread::sleep_for(lateDelay_.load());
                keepOpen = reply(ipc::BrokerResponse::success(id, result));
                break;
            case Behaviour::resultAndError: {
                auto both = ipc::BrokerResponse::success(id, result);
                both.error = error;
                keepOpen = reply(both);
                break;
            }
            case Behaviour::neitherResultNorError:
                keepOpen = reply(ipc::BrokerResponse{ipc::IPCProtocol::currentVersion, id, std::nullopt, std::nullopt});
                break;
            // The frame itself is well formed, so only parsing its payload can fail.
            case Behaviour::garbagePayload: keepOpen = sendAll(fd, ipc::IPCFraming::encode(asBytes("not json"))); break;
            case Behaviour::answerThenNul: {
                std::string payload = ipc::toJson(ipc::BrokerResponse::success(id, result)).dump();
                // The NUL is appended by count because a C string would end at it. The frame
                // length covers all nine added bytes.
                payload.append(1, '\0').append("trailing");
                keepOpen = sendAll(fd, ipc::IPCFraming::encode(asBytes(payload)));
                break;
            }
            case Behaviour::answerThenClose:
                reply(ipc::BrokerResponse::success(id, result));
                keepOpen = false;
                break;
            case Behaviour::integralDoubles: {
                ipc::Json json = ipc::toJson(ipc::BrokerResponse::success(id, result));
                writeIntegersAsDoubles(json);
                keepOpen = sendAll(fd, frameOf(json));
                break;
            }
            case Behaviour::answerInPieces: {
                const Bytes frame = frameOf(ipc::toJson(ipc::BrokerResponse::success(id, result)));
                const std::span<const std::uint8_t> bytes(frame);
                // Paused between writes, so that the client reads each piece apart.
                keepOpen = sendAll(fd, bytes.first(2));
                // The first write ends inside the four-byte header. The next ten bytes finish it
                // and carry eight of payload, so a 100-byte frame goes out as 2, 10 and 88.
                for (const auto& piece : {bytes.subspan(2, 10), bytes.subspan(12)}) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    keepOpen = keepOpen && sendAll(fd, piece);
                }
                break;
            }
            case Behaviour::twoFramesInOneWrite: {
                Bytes frames = frameOf(ipc::toJson(ipc::BrokerResponse::success(id, result)));
                Bytes second = frameOf(ipc::toJson(ipc::BrokerResponse::failure(id, error)));
                // Joined into one buffer first, so that both frames go to a single send; the
                // second is a failure with the same request id.
                frames.insert(frames.end(), second.begin(), second.end());
                keepOpen = sendAll(fd, frames);
                break;
            }
        }
        --outstanding_;
        return keepOpen;
    }

    static void writeIntegersAsDoubles(ipc::Json& json) {
        if (json.is_number_integer()) {
            // The value is unchanged but dumps with a fraction, 7 as 7.0.
            json = static_cast<double>(json.get<std::int64_t>());
        } else if (json.is_structured()) {
            // Descends into arrays and objects, changing items in place; strings, booleans and
            // nulls stay as they are.
            for (auto& item : json) writeIntegersAsDoubles(item);
        }
    }

    // Declared before socketPath_, whose initializer uses its path.
    TemporaryDirectory scratch_;
    std::filesystem::path socketPath_;
    int listenFD_ = -1;
    int stopFD_ = -1;
    std::thread acceptThread_;
    std::vector<std::thread> connectionThreads_;  // touched by the accept thread only until it is joined

    // Guards the script, the fallback, the error record and the recorded requests.
    mutable std::mutex mutex_;
    std::deque<Behaviour> script_;
    Behaviour fallback_ = Behaviour::answer;
    ipc::BrokerErrorDTO brokerError_{ipc::BrokerErrorCode::permissionDenied, "Screen recording permission is missing"};
    std::vector<ipc::BrokerRequest> requests_;
    std::atomic<std::chrono::milliseconds> lateDelay_{std::chrono::milliseconds(150)};
    std::atomic<int> connections_{0};
    std::atomic<int> closedConnections_{0};
    std::atomic<int> outstanding_{0};
    // Never reset, so a single overlap shows for the rest of the peer's life.
    std::atomic<bool> overlapped_{false};
};

}  // namespace vantora::test
