// Reads a configuration file whose path outside content may steer (current directory, an environment
// variable). Only a regular file of at most `cap` bytes is read, without blocking; a directory, device,
// FIFO, socket, a larger file, or anything that cannot be opened or read gives nullopt ("unreadable").
// Symbolic links are followed, but what they lead to must be a regular file too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace mossglint::core::plugin_config_loader {

inline constexpr size_t CONFIG_FILE_CAP = size_t{1} << 20;

// `why`, when given, receives the reason of a failure as the system words it ("No such file or directory",
// "Is a directory", ...).
std::optional<std::string> read_config_file(const std::filesystem::path& path, size_t cap = CONFIG_FILE_CAP,
                                            std::string* why = nullptr);

}  // namespace mossglint::core::plugin_config_loader
