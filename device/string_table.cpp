/*
 * Maps string ids to UTF-8 texts in two compile-time tables, one Russian and one English, and maps
 * API result codes to those ids. FindString picks the table from the language and binary-searches
 * it. LoadString copies the found text, cut to fit a UTF-16 unit limit without splitting a UTF-8
 * sequence. ResultMessageId scans the code table linearly and falls back to the internal-error id.
 * Static assertions keep both string tables sorted by id and equally long, and the binary search
 * depends on that order.
 */
#include "device/string_table.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vivev::device {
namespace {

// One row of a string table. Rows are ordered by id so that lookups can use lower_bound.
struct Entry {
    // The numbering has gaps, such as 255 and 102 to 199, so a missing id is an ordinary lookup
    // miss rather than a broken table.
    std::uint32_t id;
    // Views string literals, so a view returned by FindString stays valid for the whole run of the
    // program.
    std::string_view text;
};

// Kept sorted by id.
constexpr std::array kStrings{
    Entry{101, "&О программе Tessora Vivev..."},
    Entry{200, "Tessora Vivev"},
    Entry{201, "Операция выполнена успешно - Устройство должно быть отключено для обеспечения изменений"},
    Entry{202, "Внутренняя ошибка"},
    Entry{203, "Ошибка инициализации API"},
    Entry{204, "Ошибка при поиске подключенного устройства"},
    Entry{205, "Не найдено подключенное устройство"},
    Entry{206, "Операция выполнена успешно"},
    Entry{207, "Неправильный входной параметр"},
    Entry{208, "Ошибка получения информации об устройстве"},
    Entry{209, "Ошибка получения свободного пространства"},
    Entry{210, "Не обнаружено скрытого раздела"},
    Entry{211, "wPageIndex вне заданных пределов"},
    Entry{212, "wPageCount вне заданных пределов"},
    Entry{213, "Попытка доступа к значению вне заданных пределов"},
    Entry{214, "Ошибка чтения из скрытого раздела"},
    Entry{215, "Ошибка записи данных"},
    Entry{216, "Неверный пароль скрытого раздела"},
    Entry{217, "Текущий номер попытки равен максимальному количеству попыток"},
    Entry{218, "Ошибка записи в скрытый раздел"},
    Entry{219, "Ошибка чтения данных"},
    Entry{220, "Ошибка устройства"},
    Entry{221, "Диск уже заблокирован"},
    Entry{222, "Ошибка блокировки диска"},
    Entry{223, "Ошибка проверки ключа диска"},
    Entry{224, "Не открыта сессия учетной записи пользователя, управляющего диском"},
    Entry{225, "Ошибка разблокировки диска"},
    Entry{226, "Ошибка открытия сессии"},
    Entry{227, "Диск ещё не заблокирован"},
    Entry{228, "Ошибка завершения сессии"},
    Entry{229, "Попытка использовать значение за заданными пределами для доступа к диску"},
    Entry{230, "Ошибка записи в буфер диска"},
    Entry{231, "Ошибка чтения из буфера диска"},
    Entry{232, "Пароль уже использовался"},
    Entry{233, "Устройство было использовано другой программой"},
    Entry{234, "Ошибка выхода"},
    Entry{235, "Ошибка задания пароля"},
    Entry{236, "Пароль не существует"},
    Entry{237, "Раздел уже в режиме входа"},
    Entry{238, "Раздел уже в режиме выхода"},
    Entry{239, "Неправильный пароль"},
    Entry{240, "Превышено максимальное число попыток"},
    Entry{241, "Ошибка входа"},
    Entry{242, "Ошибка смены пароля"},
    Entry{243, "Ошибка разблокировки пароля"},
    Entry{244, "Ошибка шифрования буфера"},
    Entry{245, "Ошибка расшифрования буфера"},
    Entry{246, "Ошибка входа в механизм защиты устройства"},
    Entry{247, "Ошибка выхода из механизма защиты устройства"},
    Entry{248, "Не установлен пароль для механизма защиты устройства"},
    Entry{249, "Неправильный пароль для механизма защиты устройства"},
    Entry{250, "Ошибка смены типа сессии"},
    Entry{251, "SDK еще не был инициирован"},
    Entry{252, "SDK уже инициирован"},
    Entry{253, "SDK уже закрыт"},
    Entry{254, "Ошибка установки раздела устройства"},
    Entry{256,
          "Открытый ключ компьютера не совпадает с открытым ключем учетной записи пользователя, "
          "управляющего диском"},
    Entry{257, "Ошибка удаления раздела"},
    Entry{258, "Ошибка получения ключа от смарт-карты"},
    Entry{259, "Ошибка задания информации об устройстве"},
    Entry{260, "Раздел защищен от записи"},
    Entry{261, "Аппаратные проблемы во время операции (статус открываемой страницы неизвестен)"},
    Entry{262, "Образ диска уже существует на CD-ROM диске"},
    Entry{263, "Ошибка открытия файла"},
    Entry{264, "Неверный размер файла"},
    Entry{265, "Ошибка чтения из файла"},
    Entry{266, "Ошибка записи в файл"},
    Entry{267, "В разделе нет главного загрузочного сектора"},
    Entry{268, "На разделе не обнаружено файловой системы типа FAT"},
    Entry{269, "Ошибка отправки CCID команды"},
    Entry{270, "Ошибка переключения интерфейсов"},
    Entry{271, "Ошибка получения наименования интерфейса"},
    Entry{272, "Ошибка получения дескриптора CCID"},
    Entry{273, "Данная функция не поддерживается"},
    Entry{274, "Ошибка задания интерфейса"},
    Entry{275, "Ошибка открытия проводника"},
    Entry{276, "Файл не может быть открыт для чтения"},
    Entry{277, "Не был выбран файл"},
    Entry{278, "Ошибка записи блока в CD-ROM"},
    Entry{279, "Ошибка задания измененного статуса устройству носителя"},
    Entry{280, "Ошибка изменения размера CD"},
    Entry{281,
          "ВНИМАНИЕ: форматирование уничтожит все данные на этом диске. Для форматирования диска, "
          "нажмите кнопку OK. Чтобы выйти, нажмите кнопку Отмена."},
    Entry{282, "Ошибка форматирования раздела"},
    Entry{283, "Ошибка получения VID_PID устройства"},
    Entry{284, "Указанный размер CD превышает допустимый для текущего раздела"},
    Entry{285, "Введен пустой PIN-код"},
    Entry{286, "Введен неверный PIN-код"},
    Entry{287, "Ваш токен заблокирован. Превышено максимальное число попыток ввода PIN-кода администратора"},
    Entry{288, "Произошла неизвестная ошибка при вводе PIN-кода"},
    Entry{289,
          "Найдено больше одного токена Tessora. Для успешного выполнения данной операции в системе "
          "должен присутствовать только один токен Tessora Vivev"},
    Entry{290, "Функция \"Изменить размер CD\" не поддерживается на данном устройстве"},
    Entry{291, "Функция \"Загрузить ISO\" не поддерживается на данном устройстве"},
    Entry{292,
          "Служба смарт-карт недоступна или нет доступных считывателей. Проверьте, что служба "
          "смарт-карт запущена и токен подключен"},
    Entry{293, "Метка тома может содержать только символы кодовой страницы DOS (866) и не более 11 символов"},
    Entry{294, "Ошибка чтения файла образа"},
    Entry{295, "Не удалось определить размер файла образа"},
    Entry{296,
          "Карта токена была сброшена или извлечена во время проверки PIN-кода. Проверьте, что токен "
          "подключен, и повторите операцию"},
    Entry{297,
          "PIN-код слишком длинный: карта принимает не более 255 байт. Попытка ввода PIN-кода не "
          "израсходована"},
    Entry{298,
          "PIN-код содержит символы, которые нельзя представить в кодировке текущей локали. Попытка ввода "
          "PIN-кода не израсходована"},
    Entry{299,
          "Объекты блокировки устройства принадлежат другому пользователю или доступны всем; они не "
          "используются"},
    Entry{300, "Утилита Tessora Vivev"},
    Entry{301, "Обновить список устройств"},
    Entry{302, "Закрыть"},
    Entry{303, "Подключенные устройства"},
    Entry{304, "Не найдены подключенные устройства"},
    Entry{305, "О программе Tessora Vivev..."},
    Entry{306, "Tessora Vivev Версия 1.0.0.10"},
    Entry{307, "OK"},
    Entry{308, "Устройство"},
    Entry{309, "CD ("},
    Entry{310, "Vivev ("},
    Entry{311, "TessoraVivev( "},
    Entry{312, "CD-диск"},
    Entry{313, "Съемный диск"},
    Entry{314, "Серийный номер"},
    Entry{315, "Имя производителя"},
    Entry{316, "Размер CD (в Мб)"},
    Entry{317, "Размер Vivev (в Мб)"},
    Entry{318, "Текущий интерфейс"},
    Entry{319, "Версия прошивки"},
    Entry{320, "VID_PID"},
    Entry{321, "CCID"},
    Entry{322, "HID"},
    Entry{323, "Размер CD (в Mб)"},  // Latin M, as the CD page has always shown it
    Entry{324, "Свободно Мб"},
    Entry{325, "Форматировать"},
    Entry{326, "Открыть"},
    Entry{327, "Вычислить размер свободной памяти"},
    Entry{328, "Метка тома: не более 11 символов"},
    Entry{329, "Загрузить ISO"},
    Entry{330, "Действия с CD ROM"},
    Entry{331, "Изменить размер CD"},
    Entry{332, "Размер в Мб"},
    Entry{333, "File size too large for CD."},
    Entry{334, "ISO файлы (*.iso)"},
    Entry{335, "Ввод PIN-кода администратора"},
    Entry{336, "&Введите PIN-код администратора:"},
    Entry{337, "Отмена"},
    Entry{338, "Запись образа в CD-ROM..."},
    Entry{339, "Записано %1 %, %2 Мб/с"},
    Entry{340, "Осталось попыток ввода PIN-кода администратора"},
    Entry{341, "не показано"},
    Entry{342, "подключено больше одного токена Tessora, карта не определена однозначно"},
    Entry{343, "карта токена не найдена"},
    Entry{344, "карта была сброшена или извлечена"},
    Entry{345, "служба смарт-карт недоступна"},
    Entry{346, "карта не сообщила число попыток"},
    Entry{347, "Устройство занято другой программой; ожидание прекращено через 30 секунд"},
    Entry{348, "Токен подключен, но у этого пользователя нет доступа к его узлам устройств:"},
    Entry{349, "%1 (%2): доступ запрещен"},
    Entry{350,
          "Установите правило udev %1 (cmake --install или скопируйте его в /etc/udev/rules.d/), затем "
          "выполните\n  sudo udevadm control --reload && sudo udevadm trigger\nи подключите токен заново."},
};

// The same ids in English, for an English locale (or --lang en, VIVEV_LANG=en).
constexpr std::array kEnglish{
    Entry{101, "&About Tessora Vivev..."},
    Entry{200, "Tessora Vivev"},
    Entry{201, "The operation succeeded - the device must be unplugged for the changes to take effect"},
    Entry{202, "Internal error"},
    Entry{203, "API initialisation error"},
    Entry{204, "Error while searching for connected devices"},
    Entry{205, "No connected device found"},
    Entry{206, "The operation succeeded"},
    Entry{207, "Bad input parameter"},
    Entry{208, "Error getting the device information"},
    Entry{209, "Error getting the free space"},
    Entry{210, "No hidden partition found"},
    Entry{211, "wPageIndex out of range"},
    Entry{212, "wPageCount out of range"},
    Entry{213, "Attempt to access a value out of range"},
    Entry{214, "Error reading the hidden partition"},
    Entry{215, "Data write error"},
    Entry{216, "Wrong hidden-partition password"},
    Entry{217, "The attempt number has reached the maximum number of attempts"},
    Entry{218, "Error writing the hidden partition"},
    Entry{219, "Data read error"},
    Entry{220, "Device error"},
    Entry{221, "The disk is already locked"},
    Entry{222, "Disk lock error"},
    Entry{223, "Disk key check error"},
    Entry{224, "No session is open for the user account that manages the disk"},
    Entry{225, "Disk unlock error"},
    Entry{226, "Session open error"},
    Entry{227, "The disk is not locked yet"},
    Entry{228, "Session close error"},
    Entry{229, "Attempt to use an out-of-range value to access the disk"},
    Entry{230, "Disk buffer write error"},
    Entry{231, "Disk buffer read error"},
    Entry{232, "The password has already been used"},
    Entry{233, "The device was used by another program"},
    Entry{234, "Logout error"},
    Entry{235, "Password set error"},
    Entry{236, "The password does not exist"},
    Entry{237, "The partition is already logged in"},
    Entry{238, "The partition is already logged out"},
    Entry{239, "Wrong password"},
    Entry{240, "Maximum number of attempts exceeded"},
    Entry{241, "Login error"},
    Entry{242, "Password change error"},
    Entry{243, "Password unblock error"},
    Entry{244, "Buffer encryption error"},
    Entry{245, "Buffer decryption error"},
    Entry{246, "Error entering the device protection"},
    Entry{247, "Error leaving the device protection"},
    Entry{248, "No password is set for the device protection"},
    Entry{249, "Wrong device-protection password"},
    Entry{250, "Session type change error"},
    Entry{251, "The SDK has not been initialised yet"},
    Entry{252, "The SDK is already initialised"},
    Entry{253, "The SDK is already closed"},
    Entry{254, "Device partition set-up error"},
    Entry{
        256,
        "The computer's public key does not match the public key of the user account that manages the disk"},
    Entry{257, "Partition delete error"},
    Entry{258, "Error getting the key from the smart card"},
    Entry{259, "Device information set error"},
    Entry{260, "The partition is write-protected"},
    Entry{261, "Hardware problem during the operation (status of the page being opened unknown)"},
    Entry{262, "A disk image already exists on the CD-ROM"},
    Entry{263, "File open error"},
    Entry{264, "Wrong file size"},
    Entry{265, "File read error"},
    Entry{266, "File write error"},
    Entry{267, "The partition has no master boot record"},
    Entry{268, "No FAT file system found on the partition"},
    Entry{269, "Error sending a CCID command"},
    Entry{270, "Interface switch error"},
    Entry{271, "Error getting the interface name"},
    Entry{272, "Error getting the CCID descriptor"},
    Entry{273, "This function is not supported"},
    Entry{274, "Interface set error"},
    Entry{275, "Error opening the file manager"},
    Entry{276, "The file cannot be opened for reading"},
    Entry{277, "No file was chosen"},
    Entry{278, "Error writing a block to the CD-ROM"},
    Entry{279, "Error telling the device that the medium has changed"},
    Entry{280, "Error changing the CD size"},
    Entry{281,
          "WARNING: formatting will destroy all data on this disk. To format the disk, press OK. To quit, "
          "press Cancel."},
    Entry{282, "Partition format error"},
    Entry{283, "Error getting the device's VID_PID"},
    Entry{284, "The CD size given exceeds what the current partition allows"},
    Entry{285, "An empty PIN was entered"},
    Entry{286, "A wrong PIN was entered"},
    Entry{287, "Your token is blocked. The maximum number of administrator PIN attempts was exceeded"},
    Entry{288, "An unknown error occurred while the PIN was entered"},
    Entry{289,
          "More than one Tessora token found. For this operation to succeed, only one Tessora Vivev token "
          "must be present in the system"},
    Entry{290, "The function \"Change CD size\" is not supported on this device"},
    Entry{291, "The function \"Load ISO\" is not supported on this device"},
    Entry{292,
          "The smart-card service is unavailable or no reader is usable. Check that the smart-card service "
          "is running and the token is plugged in"},
    Entry{293,
          "The volume label may hold only characters of the DOS code page (866) and at most 11 characters"},
    Entry{294, "Error reading the image file"},
    Entry{295, "The size of the image file could not be found out"},
    Entry{296,
          "The token's card was reset or removed while the PIN was checked. Check that the token is plugged "
          "in and try the operation again"},
    Entry{297, "The PIN is too long: the card takes at most 255 bytes. No PIN attempt was spent"},
    Entry{298,
          "The PIN holds characters that the current locale's encoding cannot represent. No PIN attempt was "
          "spent"},
    Entry{299, "The device's lock objects belong to another user or are open to everyone; they are not used"},
    Entry{300, "Tessora Vivev utility"},
    Entry{301, "Refresh the device list"},
    Entry{302, "Close"},
    Entry{303, "Connected devices"},
    Entry{304, "No connected devices found"},
    Entry{305, "About Tessora Vivev..."},
    Entry{306, "Tessora Vivev Version 1.0.0.10"},
    Entry{307, "OK"},
    Entry{308, "Device"},
    Entry{309, "CD ("},
    Entry{310, "Vivev ("},
    Entry{311, "TessoraVivev( "},
    Entry{312, "CD drive"},
    Entry{313, "Removable disk"},
    Entry{314, "Serial number"},
    Entry{315, "Manufacturer"},
    Entry{316, "CD size (MiB)"},
    Entry{317, "Vivev size (MiB)"},
    Entry{318, "Current interface"},
    Entry{319, "Firmware version"},
    Entry{320, "VID_PID"},
    Entry{321, "CCID"},
    Entry{322, "HID"},
    Entry{323, "CD size (MiB)"},
    Entry{324, "Free MiB"},
    Entry{325, "Format"},
    Entry{326, "Open"},
    Entry{327, "Compute the free space"},
    Entry{328, "Volume label: at most 11 characters"},
    Entry{329, "Load ISO"},
    Entry{330, "CD-ROM actions"},
    Entry{331, "Change CD size"},
    Entry{332, "Size in MiB"},
    Entry{333, "File size too large for CD."},
    Entry{334, "ISO files (*.iso)"},
    Entry{335, "Administrator PIN entry"},
    Entry{336, "&Enter the administrator PIN:"},
    Entry{337, "Cancel"},
    Entry{338, "Writing the image to the CD-ROM..."},
    Entry{339, "Written %1 %, %2 MiB/s"},
    Entry{340, "Administrator PIN attempts left"},
    Entry{341, "not shown"},
    Entry{342, "more than one Tessora token is plugged in, the card cannot be told apart"},
    Entry{343, "the token's card was not found"},
    Entry{344, "the card was reset or removed"},
    Entry{345, "the smart-card service is unavailable"},
    Entry{346, "the card did not report its attempts"},
    Entry{347, "The device is busy in another program; stopped waiting after 30 seconds"},
    Entry{348, "A token is plugged in, but this user may not open its nodes:"},
    Entry{349, "%1 (%2): permission denied"},
    Entry{350,
          "Install the udev rule %1 (cmake --install, or copy it to /etc/udev/rules.d/), then run\n"
          "  sudo udevadm control --reload && sudo udevadm trigger\nand plug the token in again."},
};

// Evaluated at compile time. The comparison is strict, so two adjacent rows with the same id still
// count as sorted.
constexpr bool SortedById(const auto& table) {
    // The lambda orders rows by id alone; the texts play no part in the check.
    return std::is_sorted(table.begin(), table.end(),
                          [](const Entry& a, const Entry& b) { return a.id < b.id; });
}
// Breaking the order fails the build instead of letting lower_bound miss ids at run time.
static_assert(SortedById(kStrings), "string table must stay sorted by id");
// The same guard for the English table, which FindString searches in the same way.
static_assert(SortedById(kEnglish), "string table must stay sorted by id");
// Only the counts are compared. An id added to one table must also go into the other with the same
// number, or FindString finds it in one language only.
static_assert(kStrings.size() == kEnglish.size(), "every text has its English one");

// API result code -> string id. Codes without a row fall back to the internal-error text.
constexpr std::pair<std::int32_t, std::uint32_t> kResultMessages[] = {
    {0, 206},  {19, 205},  {20, 207},  {21, 208},  {22, 208},  {23, 209},  {24, 210},  {25, 211}, {26, 212},
    {27, 213}, {28, 214},  {29, 215},  {30, 216},  {31, 217},  {32, 218},  {33, 219},  {34, 220}, {35, 221},
    {36, 222}, {37, 223},  {38, 224},  {39, 225},  {40, 226},  {41, 227},  {42, 228},  {43, 229}, {44, 230},
    {45, 231}, {49, 232},  {50, 233},  {51, 234},  {52, 235},  {53, 236},  {54, 237},  {55, 238}, {56, 239},
    {57, 240}, {58, 241},  {59, 242},  {60, 243},  {61, 244},  {62, 245},  {70, 246},  {71, 247}, {72, 248},
    {73, 249}, {74, 250},  {75, 251},  {76, 252},  {77, 253},  {78, 254},  {80, 256},  {81, 257}, {82, 258},
    {83, 259}, {84, 260},  {85, 261},  {86, 262},  {87, 263},  {88, 264},  {89, 265},  {90, 266}, {91, 267},
    {92, 268}, {100, 269}, {101, 270}, {102, 271}, {103, 272}, {104, 273}, {105, 274},
};

// Number of UTF-8 bytes that hold the first `limit` UTF-16 code units of `text`.
std::size_t PrefixForUtf16Units(std::string_view text, std::size_t limit) {
    // Counts the UTF-16 units used so far. A four-byte UTF-8 sequence costs two units; every
    // shorter one costs one.
    std::size_t units = 0;
    // Byte offset of the next sequence. It is also the result: the end of the last sequence that
    // fitted.
    std::size_t i = 0;
    // Walks whole sequences from the start. An empty text leaves the loop at once and returns 0.
    while (i < text.size()) {
        // Cast to unsigned char first, because a plain char holding a byte above 0x7F may be
        // negative and would compare below 0x80.
        const auto lead = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, else four. So 'A' takes 1 byte, 'ж' (lead 0xD0) takes 2 and '€' (lead 0xE2) takes
        // 3.
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Four-byte sequences encode code points beyond the Basic Multilingual Plane, which UTF-16
        // stores as a surrogate pair, hence two units.
        const std::size_t need = len == 4 ? 2 : 1;
        // Stops before a sequence that would pass the unit limit or run past the end of the text.
        // A truncated trailing sequence is therefore dropped rather than cut.
        if (units + need > limit || i + len > text.size()) {
            break;
        }
        // Both counters advance only after the sequence is known to fit and to be complete.
        units += need;
        i += len;
    }
    // Example with limit 3 on "Aж" followed by a four-byte emoji. 'A' takes 1 unit and ends at
    // byte 1, and 'ж' brings the count to 2 units at byte 3. The emoji needs 2 more units, and 4 >
    // 3, so 3 is returned.
    return i;
}

}  // namespace

// Looks an id up in the table of the given language; any language other than English reads the
// Russian table.
std::optional<std::string_view> FindString(std::uint32_t id, UiLanguage language) {
    // One lambda serves both tables. It captures only the id, and the table is chosen at the call
    // below.
    const auto find = [id](const auto& table) -> std::optional<std::string_view> {
        // Binary search for the first row whose id is not less than the key. This is correct only
        // because the static_asserts keep both tables sorted.
        const auto it = std::lower_bound(table.begin(), table.end(), id,
                                         [](const Entry& e, std::uint32_t key) { return e.id < key; });
        // Reaching the end, or a row with a larger id, means the id has no text: 255 falls between
        // 254 and 256 and yields nothing.
        if (it == table.end() || it->id != id) {
            return std::nullopt;
        }
        // The view points into the static table, not into a copy.
        return it->text;
    };
    // English reads kEnglish; Russian, the only other value, reads kStrings.
    return language == UiLanguage::English ? find(kEnglish) : find(kStrings);
}

std::optional<std::string_view> FindString(std::uint32_t id) {
    // Gives the same result as the two-argument form with CurrentLanguage(), so the answer follows
    // SetLanguage.
    return FindString(id, CurrentLanguage());
}

// Returns a copy, so callers may keep it after the language changes.
std::string LoadString(std::uint32_t id) {
    // The language is read at each call, so texts loaded before SetLanguage stay in the old
    // language.
    const auto text = FindString(id);
    // An unknown id gives an empty string, not an error. A message box would then show an empty
    // text.
    if (!text) {
        return {};
    }
    // Keeps at most kStringLoadLimit - 1 UTF-16 units, measured by PrefixForUtf16Units, so the cut
    // never lands inside a UTF-8 sequence. A text shorter than that comes back whole; a longer one
    // loses its tail at a sequence boundary.
    return std::string(text->substr(0, PrefixForUtf16Units(*text, kStringLoadLimit - 1)));
}

// Scans kResultMessages linearly, and the first matching row wins. Several codes share a text: 21
// and 22 both give 208. Code 0 gives 206, and code 19 gives 205, whose English text is "No
// connected device found".
std::uint32_t ResultMessageId(std::int32_t code) {
    // kResultMessages is listed by ascending code, but the scan does not rely on that order.
    for (const auto& [c, id] : kResultMessages) {
        if (c == code) {
            return id;
        }
    }
    // Any code without a row, such as 46 or any negative code, falls back to the internal-error
    // text.
    return IDS_INTERNAL_ERROR;
}

}  // namespace vivev::device
