/*
 * Tests how result codes and string ids become user messages. RecordingPrompt is installed with
 * SetPrompt and records every MessageRequest. ReportTest puts the previous prompt back afterwards,
 * so other tests see the prompt they had. kCodes gives, for each API result code, the expected
 * string id and exact Russian text; codes without a row of their own fall to IDS_INTERNAL_ERROR. A
 * plain test then checks the shell texts loaded by id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/messages.h"
#include "device/string_table.h"

namespace vivev::device {
namespace {

class RecordingPrompt final : public IPrompt {
public:
    // Answers Ok to every request and keeps a copy of it, so tests check the id, text, caption,
    // icon and owner that were asked for.
    MessageAnswer ShowMessage(const MessageRequest& request) override {
        shown.push_back(request);
        return MessageAnswer::Ok;
    }
    std::vector<MessageRequest> shown;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetPrompt returns the prompt it replaces, which TearDown puts back.
        previous_ = SetPrompt(&prompt_);
        // This title becomes the caption of result-code errors, while success and ShowErrorMessage
        // use the product caption instead.
        SetApplicationTitle("vivev-gui");
    }
    void TearDown() override { SetPrompt(previous_); }
    RecordingPrompt prompt_;
    IPrompt* previous_ = nullptr;
};

// Codes 21 and 22 share id 208, ids 207 to 274 skip 255 (from 79 to 80), and gaps such as 46 to 48
// or 63 to 69 have no row.
struct CodeCase {
    std::int32_t code;
    std::uint32_t id;
    const char* text;
};

// Every row of the result table, plus codes that have no row of their own.
const std::vector<CodeCase> kCodes = {
    {19, IDS_NO_DEVICE, "Не найдено подключенное устройство"},
    {20, 207, "Неправильный входной параметр"},
    {21, 208, "Ошибка получения информации об устройстве"},
    {22, 208, "Ошибка получения информации об устройстве"},
    {23, 209, "Ошибка получения свободного пространства"},
    {24, 210, "Не обнаружено скрытого раздела"},
    {25, 211, "wPageIndex вне заданных пределов"},
    {26, 212, "wPageCount вне заданных пределов"},
    {27, 213, "Попытка доступа к значению вне заданных пределов"},
    {28, 214, "Ошибка чтения из скрытого раздела"},
    {29, 215, "Ошибка записи данных"},
    {30, 216, "Неверный пароль скрытого раздела"},
    {31, 217, "Текущий номер попытки равен максимальному количеству попыток"},
    {32, 218, "Ошибка записи в скрытый раздел"},
    {33, 219, "Ошибка чтения данных"},
    {34, 220, "Ошибка устройства"},
    {35, 221, "Диск уже заблокирован"},
    {36, 222, "Ошибка блокировки диска"},
    {37, 223, "Ошибка проверки ключа диска"},
    {38, 224, "Не открыта сессия учетной записи пользователя, управляющего диском"},
    {39, 225, "Ошибка разблокировки диска"},
    {40, 226, "Ошибка открытия сессии"},
    {41, 227, "Диск ещё не заблокирован"},
    {42, 228, "Ошибка завершения сессии"},
    {43, 229, "Попытка использовать значение за заданными пределами для доступа к диску"},
    {44, 230, "Ошибка записи в буфер диска"},
    {45, 231, "Ошибка чтения из буфера диска"},
    {49, 232, "Пароль уже использовался"},
    {50, 233, "Устройство было использовано другой программой"},
    {51, 234, "Ошибка выхода"},
    {52, 235, "Ошибка задания пароля"},
    {53, 236, "Пароль не существует"},
    {54, 237, "Раздел уже в режиме входа"},
    {55, 238, "Раздел уже в режиме выхода"},
    {56, 239, "Неправильный пароль"},
    {57, 240, "Превышено максимальное число попыток"},
    {58, 241, "Ошибка входа"},
    {59, 242, "Ошибка смены пароля"},
    {60, 243, "Ошибка разблокировки пароля"},
    {61, 244, "Ошибка шифрования буфера"},
    {62, 245, "Ошибка расшифрования буфера"},
    {70, 246, "Ошибка входа в механизм защиты устройства"},
    {71, 247, "Ошибка выхода из механизма защиты устройства"},
    {72, 248, "Не установлен пароль для механизма защиты устройства"},
    {73, 249, "Неправильный пароль для механизма защиты устройства"},
    {74, 250, "Ошибка смены типа сессии"},
    {75, 251, "SDK еще не был инициирован"},
    {76, 252, "SDK уже инициирован"},
    {77, 253, "SDK уже закрыт"},
    {78, 254, "Ошибка установки раздела устройства"},
    {80, 256,
     "Открытый ключ компьютера не совпадает с открытым ключем учетной записи пользователя, управляющего "
     "диском"},
    {81, 257, "Ошибка удаления раздела"},
    {82, 258, "Ошибка получения ключа от смарт-карты"},
    {83, 259, "Ошибка задания информации об устройстве"},
    {84, 260, "Раздел защищен от записи"},
    {85, 261, "Аппаратные проблемы во время операции (статус открываемой страницы неизвестен)"},
    {86, 262, "Образ диска уже существует на CD-ROM диске"},
    {87, 263, "Ошибка открытия файла"},
    {88, 264, "Неверный размер файла"},
    {89, 265, "Ошибка чтения из файла"},
    {90, 266, "Ошибка записи в файл"},
    {91, 267, "В разделе нет главного загрузочного сектора"},
    {92, 268, "На разделе не обнаружено файловой системы типа FAT"},
    {100, 269, "Ошибка отправки CCID команды"},
    {101, 270, "Ошибка переключения интерфейсов"},
    {102, 271, "Ошибка получения наименования интерфейса"},
    {103, 272, "Ошибка получения дескриптора CCID"},
    {104, 273, "Данная функция не поддерживается"},
    {105, 274, "Ошибка задания интерфейса"},
    // No row of their own.
    {1, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
    {18, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
    {47, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
    {79, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
    {93, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
    {-5, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
    {106, IDS_INTERNAL_ERROR, "Внутренняя ошибка"},
};

TEST_F(ReportTest, EveryResultCodeShowsItsTextWithTheAppCaption) {
    for (const auto& c : kCodes) {
        SCOPED_TRACE(c.code);
        // Cleared for each code, so exactly one message per ReportApiResult call is required.
        prompt_.shown.clear();
        ReportApiResult(c.code);
        ASSERT_EQ(prompt_.shown.size(), 1u);
        const auto& m = prompt_.shown[0];
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.caption, "vivev-gui");
        // Every result-code error uses the Exclamation icon and is owned by the main window.
        EXPECT_EQ(m.icon, MessageIcon::Exclamation);
        EXPECT_TRUE(m.ownedByMainWindow);
    }
}

TEST_F(ReportTest, SuccessIsAnInfoMessageUnderTheProductCaption) {
    // Code 0 is handled apart from the table: success id, product caption, no icon and no
    // main-window owner.
    ReportApiResult(0);
    ASSERT_EQ(prompt_.shown.size(), 1u);
    EXPECT_EQ(prompt_.shown[0].id, IDS_SUCCESS);
    EXPECT_EQ(prompt_.shown[0].text, "Операция выполнена успешно");
    EXPECT_EQ(prompt_.shown[0].caption, "Tessora Vivev");
    EXPECT_EQ(prompt_.shown[0].icon, MessageIcon::None);
    EXPECT_FALSE(prompt_.shown[0].ownedByMainWindow);
}

TEST_F(ReportTest, ErrorMessagesUseTheProductCaptionAndStopIcon) {
    // Unlike ReportApiResult errors, this uses the product caption and the Error icon.
    ShowErrorMessage(IDS_PIN_BLOCKED);
    ASSERT_EQ(prompt_.shown.size(), 1u);
    EXPECT_EQ(prompt_.shown[0].caption, "Tessora Vivev");
    EXPECT_EQ(prompt_.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(prompt_.shown[0].text,
              "Ваш токен заблокирован. Превышено максимальное число попыток ввода PIN-кода администратора");
}

TEST(StringTable, ShellTextsAreExact) {
    struct Case {
        std::uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {IDS_ABOUTBOX, "&О программе Tessora Vivev..."},
        {IDS_CAPTION, "Tessora Vivev"},
        {IDS_SUCCESS_REPLUG,
         "Операция выполнена успешно - Устройство должно быть отключено для обеспечения изменений"},
        {IDS_API_INIT_ERROR, "Ошибка инициализации API"},
        {IDS_DEVICE_SEARCH_ERROR, "Ошибка при поиске подключенного устройства"},
        {IDS_OPEN_EXPLORER_ERROR, "Ошибка открытия проводника"},
        {IDS_FILE_OPEN_READ_ERROR, "Файл не может быть открыт для чтения"},
        {IDS_NO_FILE_CHOSEN, "Не был выбран файл"},
        {IDS_CD_WRITE_BLOCK_ERROR, "Ошибка записи блока в CD-ROM"},
        {IDS_MEDIA_CHANGED_ERROR, "Ошибка задания измененного статуса устройству носителя"},
        {IDS_CD_RESIZE_ERROR, "Ошибка изменения размера CD"},
        {IDS_FORMAT_WARNING,
         "ВНИМАНИЕ: форматирование уничтожит все данные на этом диске. Для форматирования диска, "
         "нажмите кнопку OK. Чтобы выйти, нажмите кнопку Отмена."},
        {IDS_FORMAT_ERROR, "Ошибка форматирования раздела"},
        {IDS_VIDPID_ERROR, "Ошибка получения VID_PID устройства"},
        {IDS_CD_SIZE_TOO_LARGE, "Указанный размер CD превышает допустимый для текущего раздела"},
        {IDS_PIN_EMPTY, "Введен пустой PIN-код"},
        {IDS_PIN_WRONG, "Введен неверный PIN-код"},
        {IDS_PIN_UNKNOWN_ERROR, "Произошла неизвестная ошибка при вводе PIN-кода"},
        {IDS_MORE_THAN_ONE_TOKEN,
         "Найдено больше одного токена Tessora. Для успешного выполнения данной операции в системе "
         "должен присутствовать только один токен Tessora Vivev"},
        {IDS_RESIZE_NOT_SUPPORTED, "Функция \"Изменить размер CD\" не поддерживается на данном устройстве"},
        {IDS_LOAD_ISO_NOT_SUPPORTED, "Функция \"Загрузить ISO\" не поддерживается на данном устройстве"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LoadString(c.id), c.text);
    }
    // Id 255, which kCodes skips, loads as an empty string; FindString reports 199 as absent
    // rather than as an empty text.
    EXPECT_EQ(LoadString(255), "");
    EXPECT_FALSE(FindString(199).has_value());
}

}  // namespace
}  // namespace vivev::device
