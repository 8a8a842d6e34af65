// The flash-controller API: flat entry points with C linkage that return 32-bit result codes and
// never throw. Records crossing the API are packed little-endian and start with a size field that
// the caller sets and the callee checks.
#ifndef VIVEV_PHI_PHI_API_H
#define VIVEV_PHI_PHI_API_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// API result codes. Codes not listed here belong to the same numbering and are reserved.
enum PhiResult {
    PHI_OK = 0,
    PHI_NO_DEVICE = 19,
    PHI_BAD_PARAMETER = 20,
    PHI_INFO_FAILED = 21,
    PHI_IDENTITY_FAILED = 22,
    PHI_CAPACITY_FAILED = 23,
    PHI_DEVICE_ERROR = 34,
    PHI_NO_DISK_LOGIN = 38,
    PHI_OUT_OF_RANGE = 43,
    PHI_WRITE_FAILED = 44,
    PHI_BAD_STATE = 49,
    PHI_DEVICE_BUSY = 50,
    PHI_NOT_INITIALISED = 75,
    PHI_ALREADY_INITIALISED = 76,
    PHI_ALREADY_CLOSED = 77,
    PHI_SET_PARTITION_FAILED = 78,
    PHI_PARTITION_FAILED = 81,
    PHI_WRITE_PROTECTED = 84,
    PHI_SWITCH_FAILED = 101,
    PHI_INTERFACE_QUERY_FAILED = 102,
    PHI_NOT_SUPPORTED = 104,
    PHI_SET_INTERFACE_FAILED = 105
};

// Version written by Phi_InitAPI.
enum { PHI_API_VERSION = 0x20120528 };

// Sizes that callers put into the records' size fields.
enum { PHI_TOKEN_ENTRY_SIZE = 19, PHI_DEVICE_INFO_SIZE = 268, PHI_VIDPID_SIZE = 12 };

// Most tokens Phi_ListTokens reports; the letter table holds one row of 8 letters per token.
enum { PHI_MAX_TOKENS = 16 };

// USB interface codes of the token's smart-card function.
enum { PHI_INTERFACE_HID = 0, PHI_INTERFACE_CCID = 1, PHI_INTERFACE_UNKNOWN = 255 };

#pragma pack(push, 1)

// One token found by Phi_ListTokens.
typedef struct PhiTokenEntry {
    uint32_t size;         // caller sets PHI_TOKEN_ENTRY_SIZE
    char letters[8];       // drive letters in unit order; bytes past letterCount untouched
    uint32_t letterCount;  // number of letters written
    char mainDiskLetter;   // untouched when the layout has no main disk
    char cdLetter;         // untouched when the layout has no CD-ROM unit
    char otherDiskLetter;  // untouched when the layout has no other disk
} PhiTokenEntry;

// What Phi_GetDeviceInfo reports about a token. Text fields are not terminated inside the record;
// the byte after each of the three 24-byte texts, the identity text and the firmware text is a
// spare byte that the API does not write.
typedef struct PhiDeviceInfo {
    uint32_t size;          // caller sets PHI_DEVICE_INFO_SIZE
    char vendorIdText[5];   // four hex digits and a terminator
    char productIdText[5];  // four hex digits and a terminator
    char serialText[129];   // serial characters only
    char manufacturerText[24];
    uint8_t spare0;
    char secondString[24];
    uint8_t spare1;
    char identityText[16];
    uint8_t spare2;
    char firmwareText[8];  // "HH.HH.HH"
    uint8_t spare3;
    uint32_t mainDiskSize;  // sizes in 512-byte sectors as the device reports them
    uint32_t cdSize;
    uint32_t otherDiskSize;
    uint32_t reservedSize;
    uint32_t page8Value;
    uint32_t deviceType;
    uint32_t chipId;
    uint8_t protectionSet;
    uint8_t protectionActive;
    uint32_t page12Value;
    uint32_t protectedSize;
    uint8_t cdWriteProtected;
    uint8_t deviceProtectionSet;
    uint8_t deviceProtectionActive;
    uint32_t devicePage12Value;
    uint32_t deviceProtectedSize;
} PhiDeviceInfo;

// USB vendor/product ids of a token in each smart-card interface and the pair it uses now.
typedef struct PhiVidPid {
    uint16_t interface0VendorId;
    uint16_t interface0ProductId;
    uint16_t interface1VendorId;
    uint16_t interface1ProductId;
    uint16_t currentVendorId;
    uint16_t currentProductId;
} PhiVidPid;

#pragma pack(pop)

static_assert(sizeof(PhiTokenEntry) == 19, "PhiTokenEntry is 19 bytes");
static_assert(offsetof(PhiTokenEntry, letters) == 4, "PhiTokenEntry.letters");
static_assert(offsetof(PhiTokenEntry, letterCount) == 12, "PhiTokenEntry.letterCount");
static_assert(offsetof(PhiTokenEntry, mainDiskLetter) == 16, "PhiTokenEntry.mainDiskLetter");
static_assert(offsetof(PhiTokenEntry, cdLetter) == 17, "PhiTokenEntry.cdLetter");
static_assert(offsetof(PhiTokenEntry, otherDiskLetter) == 18, "PhiTokenEntry.otherDiskLetter");

static_assert(sizeof(PhiDeviceInfo) == 268, "PhiDeviceInfo is 268 bytes");
static_assert(offsetof(PhiDeviceInfo, vendorIdText) == 4, "PhiDeviceInfo.vendorIdText");
static_assert(offsetof(PhiDeviceInfo, productIdText) == 9, "PhiDeviceInfo.productIdText");
static_assert(offsetof(PhiDeviceInfo, serialText) == 14, "PhiDeviceInfo.serialText");
static_assert(offsetof(PhiDeviceInfo, manufacturerText) == 143, "PhiDeviceInfo.manufacturerText");
static_assert(offsetof(PhiDeviceInfo, secondString) == 168, "PhiDeviceInfo.secondString");
static_assert(offsetof(PhiDeviceInfo, identityText) == 193, "PhiDeviceInfo.identityText");
static_assert(offsetof(PhiDeviceInfo, firmwareText) == 210, "PhiDeviceInfo.firmwareText");
static_assert(offsetof(PhiDeviceInfo, mainDiskSize) == 219, "PhiDeviceInfo.mainDiskSize");
static_assert(offsetof(PhiDeviceInfo, cdSize) == 223, "PhiDeviceInfo.cdSize");
static_assert(offsetof(PhiDeviceInfo, otherDiskSize) == 227, "PhiDeviceInfo.otherDiskSize");
static_assert(offsetof(PhiDeviceInfo, reservedSize) == 231, "PhiDeviceInfo.reservedSize");
static_assert(offsetof(PhiDeviceInfo, page8Value) == 235, "PhiDeviceInfo.page8Value");
static_assert(offsetof(PhiDeviceInfo, deviceType) == 239, "PhiDeviceInfo.deviceType");
static_assert(offsetof(PhiDeviceInfo, chipId) == 243, "PhiDeviceInfo.chipId");
static_assert(offsetof(PhiDeviceInfo, protectionSet) == 247, "PhiDeviceInfo.protectionSet");
static_assert(offsetof(PhiDeviceInfo, protectionActive) == 248, "PhiDeviceInfo.protectionActive");
static_assert(offsetof(PhiDeviceInfo, page12Value) == 249, "PhiDeviceInfo.page12Value");
static_assert(offsetof(PhiDeviceInfo, protectedSize) == 253, "PhiDeviceInfo.protectedSize");
static_assert(offsetof(PhiDeviceInfo, cdWriteProtected) == 257, "PhiDeviceInfo.cdWriteProtected");
static_assert(offsetof(PhiDeviceInfo, deviceProtectionSet) == 258, "PhiDeviceInfo.deviceProtectionSet");
static_assert(offsetof(PhiDeviceInfo, deviceProtectionActive) == 259, "PhiDeviceInfo.deviceProtectionActive");
static_assert(offsetof(PhiDeviceInfo, devicePage12Value) == 260, "PhiDeviceInfo.devicePage12Value");
static_assert(offsetof(PhiDeviceInfo, deviceProtectedSize) == 264, "PhiDeviceInfo.deviceProtectedSize");

static_assert(sizeof(PhiVidPid) == 12, "PhiVidPid is 12 bytes");
static_assert(offsetof(PhiVidPid, interface0ProductId) == 2, "PhiVidPid.interface0ProductId");
static_assert(offsetof(PhiVidPid, interface1VendorId) == 4, "PhiVidPid.interface1VendorId");
static_assert(offsetof(PhiVidPid, interface1ProductId) == 6, "PhiVidPid.interface1ProductId");
static_assert(offsetof(PhiVidPid, currentVendorId) == 8, "PhiVidPid.currentVendorId");
static_assert(offsetof(PhiVidPid, currentProductId) == 10, "PhiVidPid.currentProductId");

// Session. Phi_InitAPI writes PHI_API_VERSION to *version.
int32_t Phi_InitAPI(uint32_t* version);
int32_t Phi_CloseAPI(void);

// Fills up to *count entries (each with size set by the caller) and sets *count to the number of
// tokens found. Pairs (vendorIds[i], productIds[i]) for i < filterCount restrict the tokens
// accepted; filterCount 0 accepts every token.
int32_t Phi_ListTokens(PhiTokenEntry* entries, uint32_t* count, const int32_t* vendorIds,
                       const int32_t* productIds, int32_t filterCount);

// Device entry points name the token by one of its drive letters.
int32_t Phi_GetDeviceInfo(char letter, PhiDeviceInfo* info);
int32_t Phi_GetDeviceVIDPID(char letter, PhiVidPid* ids, uint32_t idsSize);
int32_t Phi_GetInterfaceType(char letter, uint8_t* current, uint8_t* defaultInterface);
int32_t Phi_SetInterfaceTypePermanent(char letter, uint8_t interfaceCode);
int32_t Phi_SwitchInterface(char letter, uint8_t target, uint8_t* alreadyActive);

#ifdef __cplusplus
}
#endif

#endif  // VIVEV_PHI_PHI_API_H
