#pragma once
// Saving the card's state file; one implementation per system.

#include <filesystem>
#include <string>

namespace vivev::sim {

// Writes the whole text to path through a temporary file in the same folder, so a reader (or a
// crash) sees either the old state or the new one, never a torn file. Throws CardStateError.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

}  // namespace vivev::sim
