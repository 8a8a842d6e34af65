#pragma once
// The PC/SC transport: one reader connection (CSCardSender) and a snapshot of the readers
// (ReaderList), over the platform's smart-card service. Failures throw CAException with the service's
// result as the code, the unit ".\SCard_Token" and a line naming the failing step.
//
// The interfaces above use UTF-16 reader names; pcsc_names.h passes them in the system's own form.

#include <winscard.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libapdu/exceptions.h"
#include "libapdu/ext.h"
#include "smartcard/reader_source.h"

namespace vivev::smartcard {

namespace scard_token {

inline constexpr const char* kUnit = R"(.\SCard_Token)";

// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    ListContext = 16,
    ListSize = 19,
    ListBuffer = 27,
    List = 31,
    NoReaders = 92,
    SenderContext = 134,
    Connect = 141,
    Reconnect = 153,
    Transmit = 179,
    GetAtr = 210,
    Control = 230,
};

inline constexpr std::uint32_t kNoReadersAvailable = 0x8010002E;
inline constexpr std::uint32_t kOutOfMemory = 0x8007000E;
inline constexpr std::uint32_t kResetCard = 0x80100068;

// The service's result as a 32-bit code: a plain system error (positive) becomes an HRESULT
// (0x8007xxxx); service codes are kept. pcsc-lite returns its codes in a 64-bit long, where they are
// positive, so the value is first taken as 32 bits.
std::int32_t ConvertResult(LONG result);

std::u16string FromUtf8(const std::string& s);
std::string ToUtf8(const std::u16string& s);

}  // namespace scard_token

namespace QRSN {

// How a PC/SC context handle is released.
struct SCCtxtHandleTraits {
    static constexpr SCARDCONTEXT Invalid() { return 0; }
    static void Close(SCARDCONTEXT h) { SCardReleaseContext(h); }
};

// Owns one handle; releases it when it goes.
template <class H, class Traits>
class HandleHolder {
public:
    explicit HandleHolder(H h_ = Traits::Invalid()) : h(h_) {}
    ~HandleHolder() {
        if (h != Traits::Invalid()) {
            Traits::Close(h);
        }
    }
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;
    H& Get() { return h; }

private:
    H h;
};

// A handle shared by count: the last holder releases it.
template <class H, class Traits>
class CSharedHandle {
public:
    CSharedHandle() : holder(new HandleHolder<H, Traits>()) {}
    H& Get() const { return holder->Get(); }

private:
    ext::shared_ptr<HandleHolder<H, Traits>> holder;
};

}  // namespace QRSN

// One enumerated reader.
struct ReaderInfo {
    std::u16string name;
    std::uint8_t cardPresent = 0;  // 1 when the service reported a card in the reader
    std::u16string cardName;       // pcsc-lite offers no card database: always empty here
};

// A snapshot of the readers the service knows, taken at construction.
class ReaderList {
public:
    // Throws CAException: the service's result (lines 16, 19, 31), E_OUTOFMEMORY (27), or 0x8010002E
    // when no reader answered its state query (92).
    ReaderList();

    // Copies the record at the position and advances; false at the end.
    bool Next(ReaderInfo& out);

private:
    unsigned index = 0;
    std::vector<ReaderInfo> readers;
    QRSN::CSharedHandle<SCARDCONTEXT, QRSN::SCCtxtHandleTraits> context;
};

// One shared connection to the card in a reader. An object that exists is connected.
class CSCardSender : public ISCardConnection {
public:
    // Connects at once; throws CAException (line 134 context, 141 connect).
    explicit CSCardSender(std::u16string readerName_);
    ~CSCardSender() override;
    CSCardSender(const CSCardSender&) = delete;
    CSCardSender& operator=(const CSCardSender&) = delete;

    // A card reset seen by any call is followed by one reconnect that keeps the card powered, and the
    // call is made once more.
    void Transmit(const libapdu::Bytes& command, libapdu::Bytes& response) override;
    libapdu::Bytes GetAtr() override;
    void Control(std::uint32_t code, const libapdu::Bytes& input, libapdu::Bytes& output) override;
    std::int32_t BeginTransaction() override;
    void EndTransaction() override;

    std::uint32_t ResetsSeen() const override { return resets; }

    const std::u16string& ReaderName() const { return readerName; }
    DWORD ActiveProtocol() const { return protocol; }

private:
    // After SCARD_W_RESET_CARD: reconnect, keeping the card powered; a failure throws (line 153).
    void HandleReset(LONG result);
    void Release() noexcept;

    std::u16string readerName;
    SCARDCONTEXT context = 0;
    DWORD scope = SCARD_SCOPE_USER;
    SCARDHANDLE card = 0;
    DWORD protocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
    std::uint32_t resets = 0;
};

// The readers of the platform's PC/SC service, for the administrator login.
class CPcscReaderSource : public IReaderSource {
public:
    std::vector<ReaderState> ListReaders() override;
    std::unique_ptr<ISCardConnection> Connect(const std::u16string& readerName) override;
};

}  // namespace vivev::smartcard
