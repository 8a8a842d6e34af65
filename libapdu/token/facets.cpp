/*
 * Gives the optional facet calls of the applet interfaces a default body. Each default throws a
 * not-supported exception tagged with this unit and a per-call line value, so an applet overrides
 * only the calls it offers. CPinCommon adds lazily built PIN ids: each of its three id getters
 * calls EnsureIds first. EnsureIds runs the subclass's InitPinIds once, and after that the getters
 * return the stored ids.
 */
#include "libapdu/facets.h"

#include "libapdu/exceptions.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\facets)";
// Lines of the facet calls an applet does not offer, carried in the exceptions.
enum class Line : std::uint32_t {
    SelectFile = 14,
    GetFileInfo = 15,
    ReadFile = 16,
    SelectPin = 19,
    VerifyPin = 20,
    LogoutPin = 21,
    GetPinInfo = 22,
    GetFirstPinId = 23,
    GetAdminPinId = 24,
    GetThirdPinId = 25,
    GetPinEncoding = 26,
    HasCapability = 29,
};

// Marked noreturn, so the non-void defaults below need no return statement after the call and no
// compiler warning arises.
[[noreturn]] void NotOffered(Line line) {
    throw CSCardException(LibCode::NotSupported, kUnit, line);
}
}  // namespace

IAppFS::~IAppFS() = default;
void IAppFS::SelectFile(const FilePath&) {
    NotOffered(Line::SelectFile);
}
FileInfo IAppFS::GetFileInfo() {
    NotOffered(Line::GetFileInfo);
}
void IAppFS::ReadFile(std::size_t, Bytes&) {
    NotOffered(Line::ReadFile);
}

IAppPin::~IAppPin() = default;
void IAppPin::SelectPin(const PinId&) {
    NotOffered(Line::SelectPin);
}
void IAppPin::VerifyPin(const Bytes&) {
    NotOffered(Line::VerifyPin);
}
void IAppPin::LogoutPin() {
    NotOffered(Line::LogoutPin);
}
PinInfo IAppPin::GetPinInfo() {
    NotOffered(Line::GetPinInfo);
}
PinId IAppPin::GetFirstPinId() {
    NotOffered(Line::GetFirstPinId);
}
PinId IAppPin::GetAdminPinId() {
    NotOffered(Line::GetAdminPinId);
}
PinId IAppPin::GetThirdPinId() {
    NotOffered(Line::GetThirdPinId);
}
int IAppPin::GetPinEncoding() {
    NotOffered(Line::GetPinEncoding);
}

IAppInfo::~IAppInfo() = default;
bool IAppInfo::HasCapability() {
    NotOffered(Line::HasCapability);
}

IAppLabel::~IAppLabel() = default;
IAppPack::~IAppPack() = default;
IAppCrypto::~IAppCrypto() = default;

// idsReady is set only after InitPinIds returns, so if InitPinIds throws, the next getter call
// runs it again instead of serving empty ids.
void CPinCommon::EnsureIds() {
    if (!idsReady) {
        InitPinIds();
        idsReady = true;
    }
}

PinId CPinCommon::GetFirstPinId() {
    EnsureIds();
    return firstIds;
}

PinId CPinCommon::GetAdminPinId() {
    EnsureIds();
    return adminIds;
}

PinId CPinCommon::GetThirdPinId() {
    EnsureIds();
    return thirdIds;
}

}  // namespace libapdu
