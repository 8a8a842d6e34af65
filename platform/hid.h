#pragma once
// HID device interfaces: the present interface paths, their attributes, serial string and
// report lengths, and report-sized reads and writes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace vivev::platform {

struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
};

struct HidCapabilities {
    std::uint16_t usage = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t inputReportLength = 0;  // report id included
    std::uint16_t outputReportLength = 0;
    std::uint16_t featureReportLength = 0;
};

class IHid {
public:
    virtual ~IHid() = default;

    // Paths of the HID device interfaces present now, in enumeration order.
    virtual std::vector<std::string> interfacePaths() = 0;

    virtual ErrorCode open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                           std::uint32_t flags, Handle& out) = 0;
    virtual void close(Handle handle) = 0;

    virtual ErrorCode attributes(Handle handle, HidAttributes& out) = 0;
    // The serial-number string, cut to what fits into bufferBytes bytes including the terminator.
    virtual ErrorCode serialNumber(Handle handle, std::size_t bufferBytes, std::u16string& out) = 0;
    virtual ErrorCode capabilities(Handle handle, HidCapabilities& out) = 0;

    // One output report (report id first). `written` is the number of bytes taken.
    virtual ErrorCode writeReport(Handle handle, std::span<const std::uint8_t> report,
                                  std::uint32_t& written) = 0;
    // One input report (report id first) into `report`. `read` is the number of bytes stored.
    virtual ErrorCode readReport(Handle handle, std::span<std::uint8_t> report, std::uint32_t& read) = 0;
};

}  // namespace vivev::platform
