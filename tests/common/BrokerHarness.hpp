// Running the reference broker in tests: in process (with a clock the test
// moves) or as the real vantora-broker child process, plus a raw socket
// connection that speaks the framing and envelopes directly.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Broker/BrokerServer.hpp"
#include "Broker/Desktop.hpp"
#include "Broker/Simulated/Fixture.hpp"
#include "Broker/Simulated/SimulatedDesktop.hpp"
#include "Shared/IPC/BrokerDescriptor.hpp"
#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Shared/IPC/IPCFraming.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "tests/common/TemporaryDirectory.hpp"

namespace vantora::testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wall time that moves only when told to.
class ManualClock {
public:
    TimePoint now() const { return TimePoint(Clock::duration(ticks_.load())); }
    void advance(Clock::duration by) { ticks_ += by.count(); }
    broker::WallClock function() {
        return [this] { return now(); };
    }

private:
    std::atomic<Clock::rep> ticks_{Clock::now().time_since_epoch().count()};
};

inline broker::Fixture sampleFixture() {
    auto fixture = broker::loadFixture(VANTORA_SAMPLE_DESKTOP);
    if (!fixture) throw std::runtime_error(fixture.error());
    return std::move(*fixture);
}

// The sample fixture's desktop, as a model starts from it.
inline broker::Desktop sampleDesktop() { return sampleFixture().desktop; }

// The simulated desktop over a fixture, the sample one unless given.
inline std::shared_ptr<broker::DesktopBackend> simulatedDesktop(broker::Fixture fixture = sampleFixture()) {
    return std::make_shared<broker::SimulatedDesktop>(std::move(fixture));
}

inline ipc::BrokerRequest makeRequest(ipc::BrokerOperation operation, std::string token, TimePoint deadline) {
    return {ipc::IPCProtocol::currentVersion, UUID::random(), deadline, std::move(token), std::move(operation)};
}

// The result of the expected kind in a response; fails the test otherwise.
template <class Result>
Result expectResult(ipc::BrokerResponse response) {
    if (response.error) ADD_FAILURE() << "broker error " << ipc::rawValue(response.error->code) << ": " << response.error->message;
    if (!response.result || !std::holds_alternative<Result>(*response.result)) {
        ADD_FAILURE() << "no result of the expected kind";
        return {};
    }
    return std::get<Result>(std::move(*response.result));
}

// The error code, or nothing when the operation succeeded.
inline std::optional<ipc::BrokerErrorCode> errorCodeOf(const ipc::BrokerResponse& response) {
    if (!response.error) return std::nullopt;
    return response.error->code;
}

// One client connection that writes and reads raw frames.
class BrokerConnection {
public:
    explicit BrokerConnection(const std::string& socketPath) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~BrokerConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool sendBytes(std::span<const std::uint8_t> bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool sendPayload(std::string_view payload) { return sendBytes(ipc::IPCFraming::encode(asBytes(payload))); }
    bool send(const ipc::BrokerRequest& request) { return sendPayload(toJson(request).dump()); }

    // Everything the peer sends until it closes or stays quiet for `quiet`.
    Bytes readUntilClosed(std::chrono::milliseconds quiet = 3s) {
        Bytes all;
        std::uint8_t chunk[4096];
        while (waitReadable(quiet)) {
            ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                closedByPeer_ = true;
                break;
            }
            all.insert(all.end(), chunk, chunk + got);
        }
        return all;
    }

    // The next whole frame's payload, or nothing if the stream ends or breaks first.
    std::optional<Bytes> readFrame(std::chrono::milliseconds timeout = 10s) {
        std::uint8_t chunk[4096];
        while (received_.empty()) {
            if (!waitReadable(timeout)) return std::nullopt;
            ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                closedByPeer_ = true;
                return std::nullopt;
            }
            auto fed = reader_.feed(std::span(chunk, static_cast<std::size_t>(got)));
            if (!fed) return std::nullopt;
            received_.insert(received_.end(), fed->begin(), fed->end());
        }
        Bytes next = std::move(received_.front());
        received_.pop_front();
        return next;
    }

    std::optional<ipc::BrokerResponse> readResponse(std::chrono::milliseconds timeout = 10s) {
        auto payload = readFrame(timeout);
        if (!payload) return std::nullopt;
        auto json = ipc::Json::parse(payload->begin(), payload->end(), nullptr, false);
        auto response = ipc::fromJson<ipc::BrokerResponse>(json);
        if (!response) return std::nullopt;
        return *response;
    }

    std::optional<ipc::BrokerResponse> exchange(const ipc::BrokerRequest& request) {
        if (!send(request)) return std::nullopt;
        return readResponse();
    }

    // True once a read saw the peer close the connection.
    bool closedByPeer() const { return closedByPeer_; }
    std::int64_t pendingBytes() const { return reader_.pendingByteCount(); }

private:
    bool waitReadable(std::chrono::milliseconds timeout) {
        pollfd watched{fd_, POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(timeout.count())) > 0;
    }

    int fd_ = -1;
    ipc::IPCFrameReader reader_{ipc::IPCProtocol::maxFramePayloadBytes};
    std::deque<Bytes> received_;  // whole frames read ahead
    bool closedByPeer_ = false;
};

// A broker serving on its own thread in this process.
class InProcessBroker {
public:
    explicit InProcessBroker(const fs::path& baseDirectory, broker::FaultPlan faults = {},
                             broker::WallClock clock = [] { return Clock::now(); })
        : InProcessBroker(broker::BrokerServerOptions{.baseDirectory = baseDirectory,
                                                      .desktop = sampleDesktop(),
                                                      .faults = std::move(faults),
                                                      .clock = std::move(clock),
                                                      .backend = simulatedDesktop()}) {}
    explicit InProcessBroker(broker::BrokerServerOptions options) {
        auto created = broker::BrokerServer::create(std::move(options));
        if (!created) throw std::runtime_error(created.error());
        server_ = std::move(*created);
        thread_ = std::jthread([this] { server_->serve(); });
    }
    ~InProcessBroker() {
        server_->stop();
        thread_.join();
    }

    broker::BrokerServer& server() { return *server_; }
    const ipc::BrokerDescriptor& descriptor() const { return server_->descriptor(); }
    ipc::BrokerRequest request(ipc::BrokerOperation operation, std::chrono::milliseconds timeout = 10s) const {
        return makeRequest(std::move(operation), descriptor().sessionToken, Clock::now() + timeout);
    }

private:
    std::unique_ptr<broker::BrokerServer> server_;
    std::jthread thread_;
};

// The broker's request handling without a socket, on a clock the test moves.
class ServiceHarness {
public:
    static constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

    // The simulated desktop over the fixture unless another backend is given;
    // controls adds to the built-in policy on what is never acted on.
    explicit ServiceHarness(broker::Fixture fixture = sampleFixture(), std::shared_ptr<broker::DesktopBackend> backend = nullptr,
                            broker::ControlPolicy controls = {})
        : service_(backend ? std::move(backend) : simulatedDesktop(fixture),
                   {fixture.desktop, artifactRoot(), std::string(kToken), clock_.function(), ipc::IPCRedactionPolicy::none,
                    std::move(controls.addedWords), std::move(controls.harmless)}) {}

    fs::path artifactRoot() const { return directory_.path() / "Artifacts"; }
    ManualClock& clock() { return clock_; }
    broker::BrokerService& service() { return service_; }

    ipc::BrokerResponse respond(ipc::BrokerOperation operation, std::chrono::milliseconds timeout = 30s) {
        return service_.handle(makeRequest(std::move(operation), std::string(kToken), clock_.now() + timeout));
    }

    // The result of the expected kind; fails the test otherwise.
    template <class Result>
    Result success(ipc::BrokerOperation operation) {
        return expectResult<Result>(respond(std::move(operation)));
    }

    // The error code, or nothing when the operation succeeded.
    std::optional<ipc::BrokerErrorCode> failure(ipc::BrokerOperation operation) {
        return errorCodeOf(respond(std::move(operation)));
    }

private:
    TemporaryDirectory directory_;
    ManualClock clock_;
    broker::BrokerService service_;
};

// The real vantora-broker binary as a child process.
class BrokerProcess {
public:
    explicit BrokerProcess(const fs::path& baseDirectory, std::vector<std::string> extraArguments = {})
        : baseDirectory_(baseDirectory) {
        std::vector<std::string> arguments{std::string(VANTORA_BIN_DIR) + "/vantora-broker", "--base-dir", baseDirectory.string()};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~BrokerProcess() {
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    fs::path descriptorPath() const { return baseDirectory_ / "broker.json"; }

    // Waits for the descriptor file, as scripts do, and reads it.
    std::optional<ipc::BrokerDescriptor> waitForDescriptor(std::chrono::milliseconds timeout = 20s) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            if (fs::exists(descriptorPath(), ec)) {
                std::ifstream in(descriptorPath());
                auto json = ipc::Json::parse(in, nullptr, false);
                if (auto descriptor = ipc::fromJson<ipc::BrokerDescriptor>(json)) return *descriptor;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Sends the signal and waits for the exit; the exit status, or -1 on a signal death.
    int terminate(int signal = SIGTERM) {
        ::kill(pid_, signal);
        return waitForExit();
    }

    int waitForExit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return *exitStatus_;
    }

    // As terminate, but gives up after the timeout (the destructor then kills it).
    std::optional<int> terminateWithin(std::chrono::milliseconds timeout, int signal = SIGTERM) {
        ::kill(pid_, signal);
        auto until = std::chrono::steady_clock::now() + timeout;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitStatus_;
            }
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }

private:
    fs::path baseDirectory_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

}  // namespace vantora::testsupport
