/*
 * Reads information pages through the transport and derives the family flag from the plain block.
 * readFamilyFlag stores that flag in the shared API state.
 */
#include "phi/reads.h"

#include "phi/state.h"

namespace vivev::phi {

std::int32_t readInformation(const CommandTarget& target, const InfoSelector& selector, InfoBuffer& out) {
    out.fill(0);
    return sendCommand(target, commands::informationRead(selector, target.accessMode), out);
}

bool familyFromPlain(const InfoBuffer& b) {
    return (b[plain::kChipIdHigh] == 0x22 && b[plain::kChipIdLow] == 0x30) ||
           b[plain::kFamilyMark] == plain::kNewFamilyMark;
}

std::int32_t readFamilyFlag() {
    InfoBuffer block;
    const std::int32_t r = readInformation(currentTarget(), kPlainBlock, block);
    // A failed read clears the flag rather than leaving an earlier token's value.
    apiState().device.newFamily = r == 0 && familyFromPlain(block);
    return r;
}

}  // namespace vivev::phi
