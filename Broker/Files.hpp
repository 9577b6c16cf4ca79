// File-system steps the broker needs with exact modes: private directories,
// new files that never follow or replace anything, atomic replacement.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "Support/Bytes.hpp"

namespace vantora::broker::files {

inline constexpr mode_t kPrivateDirectoryMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the directory and any missing parents with mode 0700; directories
// that already exist are left as they are.
std::expected<void, std::string> makePrivateDirectories(const std::filesystem::path& directory);

// Creates a new directory with mode 0700; fails if anything is there.
std::expected<void, std::string> makePrivateDirectory(const std::filesystem::path& directory);

// Creates a new file with mode 0600 and writes it; fails if anything is there.
std::expected<void, std::string> writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes a 0600 temporary file next to the target, then renames it over the target.
std::expected<void, std::string> replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

std::expected<Bytes, std::string> readWholeFile(const std::filesystem::path& path);

// For trees that others can plant things in: relative (plain names only) is
// opened below root without following a symbolic link in any of its parts and
// without blocking (on a FIFO, say), and passes only as a regular file of at
// most maxBytes.
std::expected<void, std::string> checkRegularFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                                       std::uintmax_t maxBytes);
std::expected<Bytes, std::string> readRegularFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                                       std::uintmax_t maxBytes);

}  // namespace vantora::broker::files
