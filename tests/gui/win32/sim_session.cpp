/*
 * Builds the window program's dependencies over a simulated host in this process and adds virtual
 * tokens, each paired with a powered card in a virtual reader. The constructor points the host at
 * the session's named objects and hands it to the token layer, and only then may AddToken be
 * called, any number of times. ReadCd reads token 0's CD-ROM unit straight from the token,
 * bypassing the window. The free functions pump this thread's messages for a given time and save
 * what the screen shows of a window as a PNG, using a small encoder of their own.
 */
#include "tests/gui/win32/sim_session.h"

#include <array>
#include <fstream>

#include "device/phi_token.h"
#include "sim/firmware/protocol.h"

namespace vivev::win32_testing {

// context_ is declared last among the members, so the device, check, files and host it refers to
// are already built.
SimSession::SimSession(const std::string& objectsSuffix)
    : namedObjects_(objectsSuffix),
      context_{device_, adminCheck_, files_, host_.host().fileSystem, host_.host().system} {
    host_.host().namedObjects = &namedObjects_;
    device::CPhiToken::StSetHost(host_.host());
}

SimSession::~SimSession() = default;

sim::VirtualToken& SimSession::AddToken(const std::string& serial) {
    sim::TokenModel model;
    model.serial = serial;
    // 512 * 2048 = 1048576 sectors of 512 bytes, which is 512 MiB of flash.
    model.flashSectors = 512 * kMiB;
    model.cdSectors = 8 * kMiB;
    tokens_.push_back(std::make_unique<sim::VirtualToken>(model));
    host_.addToken(*tokens_.back());

    // Token and card are pushed in step, so token(i) and card(i) belong to the same AddToken call.
    cards_.push_back(std::make_unique<sim::VirtualCard>(sim::VirtualCardConfig{}));
    cards_.back()->powerOn();
    // The serial is widened byte by byte, each char becoming one UTF-16 unit.
    const std::u16string reader = u"Tessora Vivev " + std::u16string(serial.begin(), serial.end());
    readers_.slots.push_back({reader, cards_.back().get()});
    return *tokens_.back();
}

// Uses the first CD-ROM unit of token 0 and returns an empty vector if there is none. at() throws
// if no token was added.
std::vector<std::uint8_t> SimSession::ReadCd(std::uint32_t block, std::uint16_t count) {
    sim::VirtualToken& t = *tokens_.at(0);
    for (const auto& unit : t.units()) {
        if (unit.kind == sim::UnitKind::CdRom) {
            const auto cdb = sim::proto::cmd::read10(block, count);
            return t.scsi(unit.number, cdb, {}, std::uint32_t{count} * 2048).data;
        }
    }
    return {};
}

void PumpFor(DWORD milliseconds) {
    // Runs for at least the given time, dispatching every queued message of this thread, with 10
    // ms sleeps between passes so that it does not spin.
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    // Bitwise CRC of the kind PNG chunks carry, handling one bit per inner step, with the register
    // inverted on entry and on exit.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// The length counts only the data, while the CRC covers the four type bytes and the data, from
// start onward.
void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

// An RGB PNG whose image data is zlib with stored (uncompressed) blocks: small code, big files
// that every viewer reads.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t>& rgbRows) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBe32(header, static_cast<std::uint32_t>(width));
    PutBe32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    Chunk(out, "IHDR", header);

    // The two-byte zlib header, then stored blocks, then the Adler-32 of the raw bytes, kept in a
    // and b.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    // The pos == 0 test lets empty input still emit one final empty block. A stored block holds at
    // most 65535 bytes, so 200000 bytes become three full blocks and a final one of 3395.
    for (std::size_t pos = 0; pos < rgbRows.size() || pos == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, rgbRows.size() - pos);
        const bool last = pos + n >= rgbRows.size();
        // The first byte flags the final block; the length follows in little-endian order, then
        // its ones' complement.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        for (std::size_t i = pos; i < pos + n; ++i) {
            z.push_back(rgbRows[i]);
            a = (a + rgbRows[i]) % 65521;
            b = (b + a) % 65521;
        }
        pos += n;
        if (last) {
            break;
        }
    }
    PutBe32(z, (b << 16) | a);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

}  // namespace

// Copies from the screen at the window's position, so anything lying over the window is in the
// picture. Returns false if the rectangle or the pixel rows cannot be read, or if the file write
// fails.
bool SaveWindowPicture(HWND window, const std::filesystem::path& file) {
    RECT r{};
    if (!GetWindowRect(window, &r)) {
        return false;
    }
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // The bitmap is taken out of the memory DC before GetDIBits reads it.
    SelectObject(memory, old);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    const int rows =
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Fewer rows than the height means the capture failed.
    if (rows != height) {
        return false;
    }
    std::vector<std::uint8_t> rgbRows;
    // Each row is one filter byte plus three bytes per pixel: a 400 by 300 window gives 300 * 1201
    // = 360300 bytes.
    rgbRows.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        rgbRows.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            // The 32-bit pixels come in blue, green, red order; the fourth byte is dropped.
            rgbRows.insert(rgbRows.end(), {p[2], p[1], p[0]});
        }
    }
    const std::vector<std::uint8_t> png = EncodePng(width, height, rgbRows);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

}  // namespace vivev::win32_testing
