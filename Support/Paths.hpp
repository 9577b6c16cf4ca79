#pragma once

#include <filesystem>

namespace vantora {

// The per-user data directory: $XDG_DATA_HOME when set and absolute, else
// $HOME/.local/share, else the password database's home + /.local/share.
std::filesystem::path userDataDirectory();

}  // namespace vantora
