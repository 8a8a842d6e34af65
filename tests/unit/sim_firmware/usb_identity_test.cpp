// The token's USB identity: descriptors, string 4 as discovery parses it, and the string-read sequence
// that switches the interface and re-enumerates the token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/usb_identity.h"
#include "tests/unit/sim_firmware/token_helpers.h"

namespace vivev::sim {
namespace {

using namespace proto;
using Bytes = std::vector<std::uint8_t>;

// A string descriptor has a 2-byte header followed by UTF-16LE units. This keeps the low byte of
// each complete unit, which is enough for ASCII strings.
std::string decode(const Bytes& d) {
    std::string s;
    for (std::size_t i = 2; i + 1 < d.size(); i += 2) {
        s += static_cast<char>(d[i]);
    }
    return s;
}

std::string string4(VirtualToken& t) {
    return decode(t.stringDescriptor(4).bytes);
}

// Interface classes listed in a configuration descriptor.
std::vector<std::uint8_t> interfaceClasses(const Bytes& c) {
    std::vector<std::uint8_t> classes;
    // Walks descriptors by their length byte and stops at a zero length, which would otherwise
    // loop forever. Type 4 is an interface descriptor, and its class sits at offset 5.
    for (std::size_t at = 0; at + 1 < c.size() && c[at] != 0; at += c[at]) {
        if (c[at + 1] == 4) {
            classes.push_back(c[at + 5]);
        }
    }
    return classes;
}

TEST(UsbIdentity, DescriptorsNameTheCurrentInterface) {
    VirtualToken token;
    auto dev = token.deviceDescriptor().bytes;
    // The standard device descriptor is 18 bytes, with idVendor at 8, idProduct at 10 and the
    // serial string index at 16.
    ASSERT_EQ(dev.size(), 18u);
    EXPECT_EQ(getLe16(dev, 8), token.model().vendorId0);
    EXPECT_EQ(getLe16(dev, 10), token.model().productId0);
    EXPECT_EQ(dev[16], 3) << "serial string index";
    auto config = token.configurationDescriptor().bytes;
    // wTotalLength must cover the whole configuration exactly as returned.
    EXPECT_EQ(getLe16(config, 2), config.size());
    EXPECT_EQ(interfaceClasses(config), (std::vector<std::uint8_t>{usb::kClassMassStorage, usb::kClassHid}));

    EXPECT_EQ(decode(token.stringDescriptor(1).bytes), "Tessora");
    EXPECT_EQ(decode(token.stringDescriptor(3).bytes), token.model().serial);
    // String 0 lists the supported language ids, here only 0x0409.
    EXPECT_EQ(token.stringDescriptor(0).bytes, (Bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(token.stringDescriptor(9).status, IoStatus::BadRequest);
}

// String 4 starts with a two-letter kind code and carries the vendor and product ids as four hex
// digits each, at characters 21 and 25, so it must be at least 29 characters long.
TEST(UsbIdentity, String4CarriesKindAndIdsWhereDiscoveryReadsThem) {
    TokenModel m;
    m.vendorId0 = 0xAB12;
    m.productId0 = 0x0C3D;
    VirtualToken token(m);
    const std::string s = string4(token);
    ASSERT_GE(s.size(), 29u);
    EXPECT_EQ(s.substr(0, 2), "SH");
    EXPECT_EQ(std::stoul(s.substr(21, 4), nullptr, 16), 0xAB12u);
    EXPECT_EQ(std::stoul(s.substr(25, 4), nullptr, 16), 0x0C3Du);

    m.olderKindU3 = true;
    VirtualToken older(m);
    EXPECT_EQ(string4(older).substr(0, 2), "U3");
}

struct SequenceCase {
    std::string name;
    std::vector<std::uint8_t> reads;
    std::uint32_t switches;
};

// Each case reads string descriptors in order. The number of switches decides the interface, with
// odd meaning CCID, and each switch adds one to the generation.
class SwitchTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SwitchTest, OnlyTheExactSequenceSwitches) {
    VirtualToken token;
    const auto generation = token.generation();
    for (auto index : GetParam().reads) {
        // Indices up to 6 are answered and higher ones refused, so the missing-string case still
        // reads its other strings.
        ASSERT_EQ(token.stringDescriptor(index).status, index <= 6 ? IoStatus::Ok : IoStatus::BadRequest);
    }
    const auto switches = GetParam().switches;
    EXPECT_EQ(token.currentInterface(), switches % 2 == 1 ? UsbInterface::Ccid : UsbInterface::Hid);
    EXPECT_EQ(token.generation(), generation + switches) << "each switch re-enumerates";
}

// Every switching case ends with an unbroken 5, 5, 6, 6, 5, 5, and extra reads before that run do
// not stop it. A 4 or a refused 9 inside the run cancels the switch, and a second full run
// switches back.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SwitchTest,
    ::testing::Values(SequenceCase{"exact", {5, 5, 6, 6, 5, 5}, 1},
                      SequenceCase{"after other reads", {4, 3, 5, 5, 6, 6, 5, 5}, 1},
                      SequenceCase{"with a leading extra five", {5, 5, 5, 6, 6, 5, 5}, 1},
                      SequenceCase{"restarted after a slip", {5, 5, 6, 5, 5, 6, 6, 5, 5}, 1},
                      SequenceCase{"broken by string 4", {5, 5, 6, 4, 6, 5, 5}, 0},
                      SequenceCase{"broken by a missing string", {5, 5, 6, 9, 6, 5, 5}, 0},
                      SequenceCase{"one five short", {5, 5, 6, 6, 5}, 0},
                      SequenceCase{"twice switches back", {5, 5, 6, 6, 5, 5, 5, 5, 6, 6, 5, 5}, 2}),
    [](const auto& p) {
        std::string n = p.param.name;
        for (auto& ch : n) {
            // gtest parameter names may hold only letters, digits and underscores, so every other
            // character becomes '_'. The cast keeps isalnum defined for bytes above 127.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return n;
    });

// After the switch, the token shows the interface-1 ids, the "SC" kind in string 4, a CCID class
// in place of HID and 'C' from the interface query. It also refuses HID reads.
TEST(UsbIdentity, SwitchPresentsTheOtherInterfaceUntilReplug) {
    VirtualToken token;
    for (std::uint8_t i : {5, 5, 6, 6, 5, 5}) {
        token.stringDescriptor(i);
    }
    const auto& m = token.model();
    EXPECT_EQ(token.currentInterface(), UsbInterface::Ccid);
    EXPECT_EQ(token.vendorId(), m.vendorId1);
    EXPECT_EQ(token.productId(), m.productId1);
    const std::string s = string4(token);
    EXPECT_EQ(s.substr(0, 2), "SC");
    EXPECT_EQ(std::stoul(s.substr(25, 4), nullptr, 16), m.productId1);
    EXPECT_EQ(getLe16(token.deviceDescriptor().bytes, 10), m.productId1);
    EXPECT_EQ(interfaceClasses(token.configurationDescriptor().bytes),
              (std::vector<std::uint8_t>{usb::kClassMassStorage, usb::kClassCcid}));
    EXPECT_EQ(testing::send(token, 0, cmd::interfaceQuery(), 512).data[2], 'C');
    EXPECT_EQ(token.hidRead().status, IoStatus::NoInterface) << "no HID interface in CCID mode";
    // Interface 0 ids stay in the plain block, interface 1 ids in the INFO page.
    EXPECT_EQ(getLe16(testing::send(token, 0, cmd::infoRead(kSelectorPlain), 528).data, 10), m.productId0);
    EXPECT_EQ(getLe16(testing::send(token, 0, cmd::infoRead(kSelectorInfo), 528).data, 206), m.productId1);

    token.replug();
    EXPECT_EQ(token.currentInterface(), UsbInterface::Hid) << "power-up uses the default";
    EXPECT_EQ(string4(token).substr(0, 2), "SH");
}

}  // namespace
}  // namespace vivev::sim
