#include "Support/UUID.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "Support/Hex.hpp"

namespace vantora {

namespace {

// Fills the bytes from the kernel's random source: getrandom, or where that
// fails, the device.
void fillRandom(void* bytes, std::size_t size) {
    if (::getrandom(bytes, size, 0) == static_cast<ssize_t>(size)) return;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::read(fd, bytes, size);
        ::close(fd);
    }
}

void markVersion4(UUID& id) {
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

// Bumped in the child of every fork, which would otherwise go on with a
// copy of its parent's generator and repeat its ids.
std::atomic<std::uint64_t> forkGeneration{0};

// xoshiro256**: 256 bits of state, so generators seeded apart never meet in
// practice. Not for secrets: its outputs are easily traced back to its state.
class Generator {
public:
    std::uint64_t next() {
        if (const auto current = forkGeneration.load(std::memory_order_relaxed); current != generation_) {
            generation_ = current;
            seed();
        }
        const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = std::rotl(state_[3], 45);
        return result;
    }

private:
    void seed() {
        fillRandom(state_, sizeof state_);
        // The all-zero state would stay zero.
        if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;
    }

    // Never equal to a real generation, so that the first call seeds.
    std::uint64_t generation_ = ~std::uint64_t{0};
    std::uint64_t state_[4] = {};
};

[[maybe_unused]] const bool forkHandlerInstalled = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); }) == 0;
}();

}  // namespace

UUID UUID::seededRandom() {
    thread_local Generator generator;
    UUID id;
    const std::uint64_t words[2] = {generator.next(), generator.next()};
    std::memcpy(id.bytes.data(), words, sizeof words);
    markVersion4(id);
    return id;
}

UUID UUID::random() {
    UUID id;
    fillRandom(id.bytes.data(), id.bytes.size());
    markVersion4(id);
    return id;
}

namespace {

// Where each byte's two digits start in the hyphenated form.
constexpr std::array<std::uint8_t, 16> kDigitsAt{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

// Exactly the hyphenated form, hex digits in either case.
std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    UUID id;
    int invalid = 0;
    for (std::size_t byte = 0; byte < kDigitsAt.size(); ++byte) {
        const int high = hex::value(text[kDigitsAt[byte]]);
        const int low = hex::value(text[kDigitsAt[byte] + 1]);
        invalid |= high | low;
        id.bytes[byte] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (invalid < 0) return std::nullopt;
    return id;
}

std::string UUID::uppercaseString() const {
    std::string text;
    appendUppercase(text);
    return text;
}

void UUID::appendUppercase(std::string& out) const {
    const std::size_t at = out.size();
    out.resize(at + 36, '-');
    char* text = out.data() + at;
    for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
        text[kDigitsAt[byte]] = hex::kUpperDigits[bytes[byte] >> 4];
        text[kDigitsAt[byte] + 1] = hex::kUpperDigits[bytes[byte] & 0xF];
    }
}

}  // namespace vantora
