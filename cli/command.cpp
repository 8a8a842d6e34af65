/*
 * Checks that the DRIVE letter is the token's flash or CD-ROM letter, and otherwise prints an
 * error naming the partition that was expected.
 */
#include "cli/command.h"
#include "cli/cli_text.h"

#include <iostream>

namespace vivev::cli {

bool NamesPartition(const Context& ctx, Partition which) {
    // ctx.letter and ctx.token are dereferenced unchecked, so callers must have both set.
    const char letter = *ctx.letter;
    const bool flash = which == Partition::Flash;
    if ((flash ? ctx.token->letters.vivevLetter : ctx.token->letters.cdLetter) == letter) {
        return true;
    }
    std::cerr << "vivev: "
              << Text(flash ? CliText::NotFlashPartition : CliText::NotCdRomPartition,
                      {std::string(1, letter)})
              << "\n";
    return false;
}

}  // namespace vivev::cli
