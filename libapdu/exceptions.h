#pragma once
// Exceptions of the smart-card side: the plain one carried by the transport and the token library,
// and the library's own one, whose code carries a normalised status word or a library code.

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

// The exception of the smart-card side: a code, the raising source unit, its build date and line.
class CAException : public std::exception {
public:
    static constexpr const char* kBuildDate = "Mar  1 2013";

    CAException(std::uint32_t code_, std::string file_, std::uint32_t line_);
    ~CAException() override;

    const char* what() const noexcept override { return message.c_str(); }

    std::uint32_t code = 0;
    std::string file;
    std::string buildDate = kBuildDate;
    std::uint32_t line = 0;

private:
    std::string message;
};

namespace libapdu {

// Library codes carried in the low 16 bits of a CSCardException.
enum class LibCode : std::uint16_t {
    Unknown = 0xFFFF,         // anything the status-word policy does not name
    NotSupported = 0xFACE,    // operation, applet kind, facet, transport or encoding not offered
    MalformedData = 0x6281,   // malformed answer or failed string conversion
    OutOfFile = 0x6282,       // read beyond the selected file
    BadInfoFile = 0x6400,     // unusable applet information file
    WrongPinLength = 0x6B00,  // PIN longer than the applet takes, or empty
};

inline constexpr std::uint32_t kLibraryCodeBase = 0x86E00000u;

class IException {
public:
    virtual ~IException();
    // The low 16 bits of the code: a normalised status word or a library code.
    virtual std::uint16_t GetCode() const = 0;
};

class CSCardException : public IException, public CAException {
public:
    CSCardException(std::uint16_t libraryCode, std::string file_, std::uint32_t line_);
    CSCardException(LibCode libraryCode, std::string file_, std::uint32_t line_)
        : CSCardException(static_cast<std::uint16_t>(libraryCode), std::move(file_), line_) {}
    // Each source unit names its lines in an enum of its own.
    template <class Line>
    requires std::is_enum_v<Line> CSCardException(LibCode libraryCode, std::string file_, Line line_)
        : CSCardException(libraryCode, std::move(file_), static_cast<std::uint32_t>(line_)) {}
    template <class Line>
    requires std::is_enum_v<Line> CSCardException(std::uint16_t libraryCode, std::string file_, Line line_)
        : CSCardException(libraryCode, std::move(file_), static_cast<std::uint32_t>(line_)) {}
    ~CSCardException() override;

    std::uint16_t GetCode() const override { return static_cast<std::uint16_t>(code & 0xFFFFu); }
};

// A SIMPLE-TLV search that found no object with the wanted tag. Deliberately not a CAException, so it
// can never be taken for a card answer.
class TlvNotFound : public std::exception {
public:
    explicit TlvNotFound(std::uint8_t tag_);
    const char* what() const noexcept override { return message.c_str(); }
    std::uint8_t tag;

private:
    std::string message;
};

}  // namespace libapdu
