// The applet families this program does not log in to; kept so that every kind the library names can
// be detected.

#include "libapdu/apdu.h"
#include "libapdu/atr_table.h"
#include "libapdu/exceptions.h"
#include "libapdu/token/appinfo/info_plain.h"
#include "libapdu/token/applets.h"
#include "libapdu/token/apppin/pin_others.h"

namespace libapdu {

namespace {
constexpr const char* kOlmUnit = R"(.\token\applet_olm)";
constexpr const char* kZantUnit = R"(.\token\applet_zant)";
constexpr const char* kGostUnit = R"(.\token\applet_gost)";
// Lines of the failing steps, carried in the exceptions.
enum class OlmLine : std::uint32_t {
    WrongCard = 17,
};

enum class ZantLine : std::uint32_t {
    WrongCard = 48,
};

enum class GostLine : std::uint32_t {
    NoState = 56,
};

// Looks the card's ATR up in the ATR table and returns its record index. The Olm and Zant
// constructors accept or reject the card by this index.
std::size_t RecordOfCard(IApplet& applet) {
    const Bytes atr = applet.GetSender().GetAtr();
    return AtrRecordIndex(LookupAtr(atr));
}
}  // namespace

CAppletOlm::CAppletOlm(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorOlm>());
    SetPin(std::make_unique<CPinOlm>(this));
    SetInfo(std::make_unique<CInfoPlain>(this));
    // Any other record throws from the constructor, so CreateApplet yields nothing and
    // SelectApplet keeps the previous applet.
    if (RecordOfCard(*this) != 1) {
        throw CSCardException(LibCode::NotSupported, kOlmUnit, OlmLine::WrongCard);
    }
}

CAppletZant::CAppletZant(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorZant>());
    SetInfo(std::make_unique<CInfoPlain>(this));
    // The ATR record also chooses the PIN facet, and a record outside 2 to 5 rejects the card.
    switch (RecordOfCard(*this)) {
        case 2:
        case 3:
            SetPin(std::make_unique<CPinZant>(this));
            break;
        case 4:
        case 5:
            SetPin(std::make_unique<CPinZant4>(this));
            break;
        default:
            throw CSCardException(LibCode::NotSupported, kZantUnit, ZantLine::WrongCard);
    }
}

CAppletGost::CAppletGost(ISender* sender) : IApplet(sender) {
    // The policy is installed before SelectAid so that the status words of the select and the
    // state query are judged by the Gost rules.
    SetError(std::make_unique<CErrorGost>());
    SetPin(std::make_unique<CPinGost>(this));
    SetInfo(std::make_unique<CInfoPlain>(this));
    SelectAid(aid::kGost);
    // The applet's own state query; it must answer with data.
    const Bytes answer =
        Exchange(MakeCommand(Cla::Proprietary, Ins::StateQuery, 0x10, 0x00, {}, true), kAnswerWithData);
    // Exchange already throws on a failing status; this adds that a successful answer must carry
    // at least one data byte.
    if (AnswerData(answer).empty()) {
        throw CSCardException(LibCode::MalformedData, kGostUnit, GostLine::NoState);
    }
}

CAppletJava::CAppletJava(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorJava>());
    // A card without this AID throws here, before the PIN facet is installed.
    SelectAid(aid::kJava);
    SetPin(std::make_unique<CPinJava>(this));
}

CAppletJavaManager::CAppletJavaManager(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorJava>());
    SelectAid(aid::kJavaManager);
    SetPin(std::make_unique<CPinJava>(this));
}

CAppletCryptoZaz::CAppletCryptoZaz(ISender* sender) : IApplet(sender) {
    // No error policy is set, so the base IAppError from IApplet's constructor judges the select.
    SelectAid(aid::kCryptoZaz);
}

CAppletPalix::CAppletPalix(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorPalix>());
    SelectAid(aid::kPalix);
    SetPin(std::make_unique<CPinPalix>(this));
}

CAppletDataStore::CAppletDataStore(ISender* sender) : IApplet(sender) {
    SetError(std::make_unique<CErrorDataStore>());
    SelectAid(aid::kDataStore);
    SetPin(std::make_unique<CPinDataStore>(this));
    SetInfo(std::make_unique<CInfoPlain>(this));
}

// Casts the number to AppletKind and builds the matching family. A value with no case leaves the
// switch and throws NotSupported, tagged with the token unit.
std::unique_ptr<IApplet> CreateApplet(std::uint16_t kind, ISender* sender) {
    switch (static_cast<AppletKind>(kind)) {
        case AppletKind::Olm:
            return std::make_unique<CAppletOlm>(sender);
        case AppletKind::Zant:
            return std::make_unique<CAppletZant>(sender);
        case AppletKind::Java:
            return std::make_unique<CAppletJava>(sender);
        case AppletKind::JavaManager:
            return std::make_unique<CAppletJavaManager>(sender);
        case AppletKind::Tolvar:
            return std::make_unique<CAppletTolvar>(sender);
        case AppletKind::Gost:
            return std::make_unique<CAppletGost>(sender);
        case AppletKind::CryptoZaz:
            return std::make_unique<CAppletCryptoZaz>(sender);
        case AppletKind::Palix:
            return std::make_unique<CAppletPalix>(sender);
        case AppletKind::DataStore:
            return std::make_unique<CAppletDataStore>(sender);
    }
    throw CSCardException(LibCode::NotSupported, R"(.\token\token)", 62);
}

}  // namespace libapdu
