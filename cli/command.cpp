#include "cli/command.h"

#include <iostream>

namespace vivev::cli {

bool NamesPartition(const Context& ctx, Partition which) {
    const char letter = *ctx.letter;
    const bool flash = which == Partition::Flash;
    if ((flash ? ctx.token->letters.vivevLetter : ctx.token->letters.cdLetter) == letter) {
        return true;
    }
    std::cerr << "vivev: " << letter << ": is not a " << (flash ? "flash" : "CD-ROM") << " partition\n";
    return false;
}

}  // namespace vivev::cli
