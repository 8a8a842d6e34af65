// On Windows the simulated machine serves the tests only, and the tools that extract a volume's
// files (mtools, bsdtar) are not there: opening a simulated volume reports that it is not supported.

#include "platform/sim/file_opener.h"

namespace vivev::platform::sim {

ErrorCode OpenVolumeCopy(VolumeFormat, const ReadBytes&, std::uint64_t, const std::string&, OpenedCopy*) {
    return err::kNotSupported;
}

}  // namespace vivev::platform::sim
