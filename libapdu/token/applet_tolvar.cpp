/*
 * Builds the Tolvar applet: installs its facets, selects it by AID and logs the PIN out. It then
 * reads the whole information file and accepts the card only if the file is long enough and its
 * marker byte is above 3.
 */
#include "libapdu/apdu.h"
#include "libapdu/exceptions.h"
#include "libapdu/token/appfs/fs_tolvar.h"
#include "libapdu/token/appinfo/info_plain.h"
#include "libapdu/token/applets.h"
#include "libapdu/token/apppin/pin_tolvar.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\applet_tolvar)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    InfoTooShort = 60,
    InfoNotUsable = 68,
};
const FilePath kInfoFile{0x3F00, 0x3000, 0xC000};
}  // namespace

CAppletTolvar::CAppletTolvar(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorTolvar>());
    SetFS(std::make_unique<CFSTolvar>(this));
    SetPin(std::make_unique<CPinTolvar>(this));
    SetInfo(std::make_unique<CInfoPlain>(this));

    // The facets must already be in place: CErrorTolvar judges the select, and the logout and
    // reads go through the installed PIN and file-system facets.
    SelectAid(aid::kTolvar);
    GetPin().LogoutPin();

    IAppFS& fs = GetFS();
    fs.SelectFile(kInfoFile);
    const std::size_t size = fs.GetFileInfo().size;
    if (size < kMinInfoFile) {
        throw CSCardException(LibCode::BadInfoFile, kUnit, Line::InfoTooShort);
    }
    Bytes content(size);
    fs.ReadFile(0, content);
    // Index 97 is in bounds because the size check guarantees at least 98 bytes.
    if (content[kUsableMarker] <= 3) {
        throw CSCardException(LibCode::BadInfoFile, kUnit, Line::InfoNotUsable);
    }
}

}  // namespace libapdu
