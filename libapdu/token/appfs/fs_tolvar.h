#pragma once
// The Tolvar applet's file system: select by absolute path, size of the selected file, chunked read.

#include "libapdu/facets.h"

namespace libapdu {

class CFSTolvar : public IAppFS {
public:
    using IAppFS::IAppFS;
    void SelectFile(const FilePath& path) override;
    FileInfo GetFileInfo() override;
    void ReadFile(std::size_t offset, Bytes& out) override;

    static constexpr std::size_t kMaxChunk = 255;

private:
    std::uint16_t selectedSize = 0;
};

}  // namespace libapdu
