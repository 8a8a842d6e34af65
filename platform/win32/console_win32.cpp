#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

#include "platform/console.h"

namespace vivev::platform::console {

namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The length of `text` without a UTF-8 sequence cut at its end (kept for the next write).
std::size_t CompleteUtf8(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for the lead
        }
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

// A standard stream on a console: the UTF-8 the program writes goes out as UTF-16 through
// WriteConsoleW, which every console shows as written whatever its code page and however the C
// runtime would pass bytes on (byte by byte in the ANSI code page, under Wine).
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
            if (c == '\n') {
                Write();
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        Write();
        return count;
    }
    int sync() override {
        Write();
        return 0;
    }

private:
    void Write() {
        const std::size_t complete = CompleteUtf8(pending_);
        if (complete == 0) {
            return;
        }
        const int bytes = static_cast<int>(complete);
        const int chars = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), bytes, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(chars), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), bytes, wide.data(), chars);
        DWORD written = 0;
        WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        pending_.erase(0, complete);
    }

    HANDLE console_;
    std::string pending_;
};

void WriteWideOnConsole(std::ostream& stream, DWORD which) {
    if (!IsConsole(which)) {
        return;  // a file or pipe takes the UTF-8 bytes as they are
    }
    stream.flush();
    // Never freed: the streams are flushed after every static object is gone.
    stream.rdbuf(new ConsoleBuffer(GetStdHandle(which)));
}

}  // namespace

void PrepareUtf8Output() {
    // The program writes UTF-8; the console then shows it as such instead of the OEM code page.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    WriteWideOnConsole(std::cout, STD_OUTPUT_HANDLE);
    WriteWideOnConsole(std::cerr, STD_ERROR_HANDLE);
}

bool InputIsTerminal() {
    return IsConsole(STD_INPUT_HANDLE);
}

bool ErrorIsTerminal() {
    return IsConsole(STD_ERROR_HANDLE);
}

EchoOff::EchoOff() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) {
        return;
    }
    saved_ = mode;
    changed_ = SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff() {
    if (changed_) {
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
    }
}

}  // namespace vivev::platform::console
