/*
 * Formats the messages of the smart-card exceptions and builds their codes.
 */
#include "libapdu/exceptions.h"

#include <cstdio>

namespace {

std::string Describe(std::uint32_t code, const std::string& file, std::uint32_t line) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string("smart-card error ") + hex + " at " + file + ", line " + std::to_string(line);
}

}  // namespace

// message is declared after code, file and line, so those members are already set when Describe
// reads them.
CAException::CAException(std::uint32_t code_, std::string file_, std::uint32_t line_)
    : code(code_), file(std::move(file_)), line(line_), message(Describe(code, file, line)) {}

CAException::~CAException() = default;

namespace libapdu {

IException::~IException() = default;

// The library code is ORed into the low 16 bits, so 0x6281 becomes 0x86E06281.
CSCardException::CSCardException(std::uint16_t libraryCode, std::string file_, std::uint32_t line_)
    : CAException(kLibraryCodeBase | libraryCode, std::move(file_), line_) {}

CSCardException::~CSCardException() = default;

TlvNotFound::TlvNotFound(std::uint8_t tag_) : tag(tag_) {
    char text[48];
    std::snprintf(text, sizeof text, "no data object with tag %02X", static_cast<unsigned>(tag));
    message = text;
}

}  // namespace libapdu
