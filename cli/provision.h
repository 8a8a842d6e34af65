#pragma once
// vivev provision: what the parent and its per-token workers share.

#include <optional>
#include <string>
#include <vector>

namespace vivev::cli::provision {

// The hidden subcommand a worker runs as.
inline constexpr const char* kWorkerCommand = "provision-worker";

// The label as code page 866 bytes, or nothing when it cannot be encoded.
std::optional<std::vector<char>> EncodeLabel(const std::string& utf8Label);

}  // namespace vivev::cli::provision
