#pragma once
// The one string table of the utility: every user-visible text, keyed by its resource id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/language.h"

namespace vivev::device {

// Texts are loaded with a 255-character buffer, so at most 254 characters survive.
inline constexpr std::size_t kStringLoadLimit = 255;

enum StringId : std::uint32_t {
    IDS_ABOUTBOX = 101,
    IDS_CAPTION = 200,
    IDS_SUCCESS_REPLUG = 201,
    IDS_INTERNAL_ERROR = 202,
    IDS_API_INIT_ERROR = 203,
    IDS_DEVICE_SEARCH_ERROR = 204,
    IDS_NO_DEVICE = 205,
    IDS_SUCCESS = 206,
    IDS_OPEN_EXPLORER_ERROR = 275,
    IDS_FILE_OPEN_READ_ERROR = 276,
    IDS_NO_FILE_CHOSEN = 277,
    IDS_CD_WRITE_BLOCK_ERROR = 278,
    IDS_MEDIA_CHANGED_ERROR = 279,
    IDS_CD_RESIZE_ERROR = 280,
    IDS_FORMAT_WARNING = 281,
    IDS_FORMAT_ERROR = 282,
    IDS_VIDPID_ERROR = 283,
    IDS_CD_SIZE_TOO_LARGE = 284,
    IDS_PIN_EMPTY = 285,
    IDS_PIN_WRONG = 286,
    IDS_PIN_BLOCKED = 287,
    IDS_PIN_UNKNOWN_ERROR = 288,
    IDS_MORE_THAN_ONE_TOKEN = 289,
    IDS_RESIZE_NOT_SUPPORTED = 290,
    IDS_LOAD_ISO_NOT_SUPPORTED = 291,
    // Texts this platform's build adds to the original table.
    IDS_NO_SMARTCARD_SERVICE = 292,
    IDS_LABEL_NOT_ENCODABLE = 293,
    IDS_ISO_READ_ERROR = 294,
    IDS_ISO_SIZE_ERROR = 295,
    IDS_CARD_RESET = 296,
    IDS_PIN_TOO_LONG = 297,  // names the card's limit, smartcard::kMaxPinBytes
    IDS_PIN_NOT_ENCODABLE = 298,
    IDS_DEVICE_LOCK_REFUSED = 299,
    IDS_DEVICE_LOCK_TIMEOUT = 347,
    IDS_UI_NODES_DENIED = 348,
    IDS_UI_NODE_DENIED = 349,        // %1 the node, %2 its kind
    IDS_UI_INSTALL_UDEV_RULE = 350,  // %1 the rules file
    // Texts of the desktop shell's dialog templates, tabs and lists.
    IDS_UI_MAIN_CAPTION = 300,
    IDS_UI_REFRESH = 301,
    IDS_UI_CLOSE = 302,
    IDS_UI_CONNECTED_DEVICES = 303,
    IDS_UI_NO_DEVICES = 304,
    IDS_UI_ABOUT_CAPTION = 305,
    IDS_UI_ABOUT_VERSION = 306,
    IDS_UI_OK = 307,
    IDS_UI_TAB_DEVICE = 308,
    IDS_UI_TAB_CD_PREFIX = 309,
    IDS_UI_TAB_FLASH_PREFIX = 310,
    IDS_UI_COMBO_PREFIX = 311,
    IDS_UI_COMBO_CD = 312,
    IDS_UI_COMBO_FLASH = 313,
    IDS_UI_ROW_SERIAL = 314,
    IDS_UI_ROW_MANUFACTURER = 315,
    IDS_UI_ROW_CD_SIZE = 316,
    IDS_UI_ROW_FLASH_SIZE = 317,
    IDS_UI_ROW_INTERFACE = 318,
    IDS_UI_ROW_FIRMWARE = 319,
    IDS_UI_ROW_VIDPID = 320,
    IDS_UI_INTERFACE_CCID = 321,
    IDS_UI_INTERFACE_HID = 322,
    IDS_UI_CD_ROW_SIZE = 323,
    IDS_UI_ROW_FREE = 324,
    IDS_UI_FORMAT = 325,
    IDS_UI_OPEN = 326,
    IDS_UI_COMPUTE_FREE = 327,
    IDS_UI_LABEL_HINT = 328,
    IDS_UI_LOAD_ISO = 329,
    IDS_UI_CD_ACTIONS = 330,
    IDS_UI_RESIZE_CD = 331,
    IDS_UI_SIZE_MIB = 332,
    IDS_UI_FILE_TOO_LARGE = 333,
    IDS_UI_ISO_FILTER = 334,
    IDS_UI_PIN_CAPTION = 335,
    IDS_UI_PIN_PROMPT = 336,
    IDS_UI_CANCEL = 337,
    IDS_UI_ISO_PROGRESS = 338,
    IDS_UI_ISO_PROGRESS_RATE = 339,
    IDS_UI_ADMIN_TRIES = 340,
    IDS_UI_ADMIN_TRIES_NOT_SHOWN = 341,
    IDS_UI_TRIES_WHY_SEVERAL = 342,
    IDS_UI_TRIES_WHY_NO_CARD = 343,
    IDS_UI_TRIES_WHY_RESET = 344,
    IDS_UI_TRIES_WHY_SERVICE = 345,
    IDS_UI_TRIES_WHY_ERROR = 346,
};

// The full text of an id in the current language (device/language.h), or nothing when the table has
// no such entry; and in a given language.
std::optional<std::string_view> FindString(std::uint32_t id);
std::optional<std::string_view> FindString(std::uint32_t id, UiLanguage language);

// The text as the message functions show it: cut to the load limit (counted in UTF-16 units),
// empty for an unknown id. UTF-8.
std::string LoadString(std::uint32_t id);

// Id of the message that reports an API result code: 206 for 0, the code's own text, or 202.
std::uint32_t ResultMessageId(std::int32_t code);

}  // namespace vivev::device
