#include "libapdu/facets.h"

#include "libapdu/exceptions.h"

namespace libapdu {

namespace {
constexpr const char* kUnit = R"(.\token\facets)";

[[noreturn]] void NotOffered(std::uint32_t line) {
    throw CSCardException(LibCode::NotSupported, kUnit, line);
}
}  // namespace

IAppFS::~IAppFS() = default;
void IAppFS::SelectFile(const FilePath&) {
    NotOffered(14);
}
FileInfo IAppFS::GetFileInfo() {
    NotOffered(15);
}
void IAppFS::ReadFile(std::size_t, Bytes&) {
    NotOffered(16);
}

IAppPin::~IAppPin() = default;
void IAppPin::SelectPin(const PinId&) {
    NotOffered(19);
}
void IAppPin::VerifyPin(const Bytes&) {
    NotOffered(20);
}
void IAppPin::LogoutPin() {
    NotOffered(21);
}
PinInfo IAppPin::GetPinInfo() {
    NotOffered(22);
}
PinId IAppPin::GetFirstPinId() {
    NotOffered(23);
}
PinId IAppPin::GetAdminPinId() {
    NotOffered(24);
}
PinId IAppPin::GetThirdPinId() {
    NotOffered(25);
}
int IAppPin::GetPinEncoding() {
    NotOffered(26);
}

IAppInfo::~IAppInfo() = default;
bool IAppInfo::HasCapability() {
    NotOffered(29);
}

IAppLabel::~IAppLabel() = default;
IAppPack::~IAppPack() = default;
IAppCrypto::~IAppCrypto() = default;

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
