/*
 * Holds every command-line text in Russian and English in one table indexed by CliText, and hands
 * out the row for the current language, with {1}..{9} marks filled from a list of words. Columns
 * and PadColumns measure text in characters rather than bytes, so help layouts line up with
 * Cyrillic. TranslateParser runs once the CLI11 app and its subcommands are built: in both
 * languages it renames the help and version flags, and for Russian it also installs a
 * character-counting formatter, relabels groups, type names and range validators, and sets a
 * failure message that maps the parser's English usage errors onto the table's texts. The language
 * must be set before any text is asked for, because each call picks its row at that moment.
 */
#include "cli/cli_text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "device/language.h"

namespace vivev::cli {
namespace {

// One text in both languages; the row's id must equal its index in kTexts, which the
// static_asserts below enforce.
struct Row {
    CliText id;
    // Both strings are UTF-8 literals that live for the whole program, so Text can hand out the
    // pointers directly.
    const char* russian;
    const char* english;
};

// {1}, {2}, ... stand for the parts of the parser's own message a usage error repeats.
constexpr std::array kTexts{
    Row{CliText::ProgramDescription,
        "Токены Tessora Vivev: список, сведения, форматирование, образ и размер CD-ROM, интерфейс USB",
        "Tessora Vivev tokens: list, information, formatting, CD-ROM image and size, USB interface"},
    Row{CliText::HelpFlag, "показать эту справку и выйти", "Print this help message and exit"},
    Row{CliText::VersionFlag, "показать версию программы и выйти",
        "Display program version information and exit"},
    Row{CliText::JsonListInfo, "вывод в формате JSON (list, info)", "JSON output (list, info)"},
    Row{CliText::Verbose, "при сбое также вывести сбойный вызов, его результат и место",
        "on a failure, also print the failed call, its result and where"},
    Row{CliText::Language, "язык сообщений (по умолчанию: VIVEV_LANG, затем локаль)",
        "language of the messages (default: VIVEV_LANG, then the locale)"},

    Row{CliText::ListDescription, "подключенные токены", "the plugged tokens"},
    Row{CliText::InfoDescription, "свойства токена (по умолчанию: первого)",
        "properties of a token (default: the first)"},
    Row{CliText::FormatDescription, "форматировать flash-раздел (его данные будут уничтожены)",
        "format the flash partition (destroys its data)"},
    Row{CliText::WriteIsoDescription, "записать образ ISO в раздел CD-ROM",
        "write an ISO image into the CD-ROM partition"},
    Row{CliText::ResizeCdDescription, "изменить размер раздела CD-ROM (flash-раздел будет переформатирован)",
        "change the CD-ROM partition's size (reformats the flash)"},
    Row{CliText::InterfaceDescription, "показать, задать или переключить USB-интерфейс смарт-карты",
        "show, set or switch the smart card's USB interface"},
    Row{CliText::ReadersDescription, "считыватели смарт-карт службы PC/SC",
        "the smart-card readers of the PC/SC service"},
    Row{CliText::ProvisionDescription,
        "подготовить сразу много токенов: размер CD-ROM, форматирование, запись образа ISO",
        "prepare many tokens at once: resize the CD-ROM, format, write an ISO image"},

    Row{CliText::JsonOutput, "вывод в формате JSON", "JSON output"},
    Row{CliText::AnyLetterOfToken, "любая буква диска токена", "any drive letter of the token"},
    Row{CliText::FlashLetter, "буква flash-раздела", "the flash partition's letter"},
    Row{CliText::CdRomLetter, "буква раздела CD-ROM", "the CD-ROM partition's letter"},
    Row{CliText::VolumeLabel, "метка тома, не более 11 символов кодовой страницы 866",
        "volume label, up to 11 characters of code page 866"},
    Row{CliText::AssumeYes, "не спрашивать подтверждения", "do not ask for confirmation"},
    Row{CliText::PinStdin, "прочитать PIN-код администратора со стандартного ввода",
        "read the administrator PIN from standard input"},
    Row{CliText::IsoFile, "образ ISO", "ISO image"},
    Row{CliText::VerifyBack, "прочитать раздел обратно и сравнить", "read the partition back and compare"},
    Row{CliText::NewCdSize, "новый размер в МиБ, кратный 128, от 128 до 8192",
        "new size in MiB, a multiple of 128 from 128 to 8192"},
    Row{CliText::SetDefaultInterface, "интерфейс после включения", "interface after power-up"},
    Row{CliText::SwitchInterface, "переключить сейчас (токен переподключится)",
        "switch now (the token re-attaches)"},
    Row{CliText::WaitForSwitch, "дождаться, пока токен вернется на новом интерфейсе",
        "wait until the token is back on the new interface"},
    Row{CliText::ProvisionSerial, "токен для подготовки, по серийному номеру (по умолчанию: все токены)",
        "a token to prepare, by serial number (default: every token)"},
    Row{CliText::ProvisionLetter, "токен для подготовки, по любой из его букв дисков",
        "a token to prepare, by any of its drive letters"},
    Row{CliText::ProvisionLabel, "отформатировать flash-раздел с этой меткой тома",
        "format the flash partition with this volume label"},
    Row{CliText::ProvisionIso, "записать этот образ ISO в раздел CD-ROM",
        "write this ISO image into the CD-ROM partition"},
    Row{CliText::ProvisionVerify, "прочитать образ обратно и сравнить (с --iso)",
        "read the image back and compare (with --iso)"},
    Row{CliText::ProvisionCdMib,
        "сначала изменить размер раздела CD-ROM (МиБ), затем дождаться переподключения",
        "first resize the CD-ROM partition (MiB), then wait for the re-plug"},
    Row{CliText::ProvisionJson, "отчет одним документом JSON", "the report as one JSON document"},

    Row{CliText::ExitCodes, "Коды завершения:", "Exit codes:"},
    Row{CliText::ExitDone, "выполнено", "done"},
    Row{CliText::ExitFailed, "сбой устройства", "the device failed"},
    Row{CliText::ExitUsage, "неверные аргументы или файл", "bad arguments or file"},
    Row{CliText::ExitNoDevice, "нет такого токена", "no such token"},
    Row{CliText::ExitCancelled, "отменено", "cancelled"},
    Row{CliText::ExitWrongPin, "неверный PIN-код администратора", "wrong administrator PIN"},
    Row{CliText::ExitPinBlocked, "PIN-код заблокирован", "PIN blocked"},
    Row{CliText::ExitAdminRefused, "проверка администратора отклонена", "administrator check refused"},
    Row{CliText::ExitVerifyFailed, "при проверке найдены различия", "verification differs"},
    Row{CliText::ExitSomeFailed, "часть токенов не подготовлена", "some tokens failed"},

    Row{CliText::LabelUsage, "Использование", "Usage"},
    Row{CliText::LabelOptionsBadge, "ПАРАМЕТРЫ", "OPTIONS"},
    Row{CliText::LabelCommandBadge, "КОМАНДА", "SUBCOMMAND"},
    Row{CliText::LabelPositionals, "Аргументы", "Positionals"},
    Row{CliText::LabelOptions, "Параметры", "Options"},
    Row{CliText::LabelCommands, "Команды", "Subcommands"},
    Row{CliText::LabelRequired, "ОБЯЗАТЕЛЬНО", "REQUIRED"},
    Row{CliText::LabelNeeds, "Требует", "Needs"},
    Row{CliText::LabelExcludes, "Исключает", "Excludes"},
    Row{CliText::LabelText, "ТЕКСТ", "TEXT"},
    Row{CliText::LabelNumber, "ЧИСЛО", "UINT"},

    Row{CliText::MoreInformation, "Подробнее: vivev --help", "Run with --help for more information."},
    Row{CliText::UnknownCommand, "неизвестная команда «{1}» (список команд: vivev --help)",
        "unknown command '{1}' (vivev --help lists them)"},
    Row{CliText::NotADriveLetter, "«{1}» не буква диска, не узел устройства и не точка монтирования",
        "'{1}' is not a drive letter, device node or mount point"},
    Row{CliText::UnexpectedArguments, "лишние аргументы: {1}",
        "The following arguments were not expected: {1}"},
    Row{CliText::CommandRequired, "не указана команда", "A subcommand is required"},
    Row{CliText::ArgumentRequired, "не задан обязательный аргумент {1}", "{1} is required"},
    Row{CliText::ValueNotAllowed, "{1}: значение {2} не из списка {{3}}", "{1}: {2} not in {{3}}"},
    Row{CliText::ValueOutOfRange, "{1}: значение {2} вне диапазона от {3} до {4}",
        "{1}: Value {2} not in range {3} to {4}"},
    Row{CliText::NotANumber, "{1}: значение «{2}» не подходит", "Could not convert: {1} = {2}"},
    Row{CliText::ValueMissing, "{1}: не задано значение", "{1}: value missing"},
    Row{CliText::OptionNeedsOther, "{1} требует {2}", "{1} requires {2}"},
    Row{CliText::OptionExcludesOther, "{1} несовместим с {2}", "{1} excludes {2}"},
    Row{CliText::BadArguments, "неверные аргументы: {1}", "bad arguments: {1}"},

    Row{CliText::NotConfirmed, "не подтверждено (нет терминала; укажите --yes)",
        "not confirmed (no terminal; pass --yes)"},
    Row{CliText::YesNo, "[д/Н]", "[y/N]"},
    Row{CliText::PinInputEnded, "стандартный ввод закончился раньше строки с PIN-кодом",
        "standard input ended before a PIN line"},
    Row{CliText::NoTerminalForPin, "нет терминала, чтобы запросить PIN-код (используйте --pin-stdin)",
        "no terminal to ask for the PIN (use --pin-stdin)"},
    Row{CliText::PinNotUtf8, "PIN-код не в кодировке UTF-8", "the PIN is not valid UTF-8"},
    Row{CliText::NotFlashPartition, "{1}: не flash-раздел", "{1}: is not a flash partition"},
    Row{CliText::NotCdRomPartition, "{1}: не раздел CD-ROM", "{1}: is not a CD-ROM partition"},
    Row{CliText::SizeNotMultiple, "размер должен быть кратен {1} МиБ",
        "the size must be a multiple of {1} MiB"},
    Row{CliText::NotARegularFile, "{1} не обычный файл; write-iso принимает файл образа",
        "{1} is not a regular file; write-iso takes an image file"},
    Row{CliText::LockWaiting, "диск {1}: занят другой программой; ожидание ({2} с из {3})",
        "drive {1}: is in use by another program; waiting ({2} s of {3})"},
    Row{CliText::LockStayed, "токен оставался заблокирован другой программой {1} с; операция прекращена",
        "the token stayed locked by another program for {1} s; giving up"},
    Row{CliText::LockObjectsRefused,
        "объекты блокировки устройства (/dev/shm/vivev.*) с именами этого пользователя принадлежат другому "
        "пользователю или открыты другим; они не используются",
        "the device lock objects (/dev/shm/vivev.*) under this user's names belong to another user or are "
        "open to others; refusing to use them"},
    Row{CliText::LocksUnusable, "блокировки устройства недоступны ({1})",
        "the device locks cannot be used ({1})"},
    Row{CliText::NoTokenPlugged, "ни один токен не подключен", "no token is plugged in"},
    Row{CliText::NoTokenHasDrive, "ни у одного токена нет диска {1}", "no token has drive {1}"},
    Row{CliText::NoTokenHasSerial, "нет токена с серийным номером {1}", "no token has serial {1}"},
    Row{CliText::NotNodeOrMountPoint,
        "«{1}» не является ни узлом устройства, ни точкой монтирования подключенного токена",
        "'{1}' is neither a device node nor a mount point of a plugged token"},
    Row{CliText::NoSimulatedTokens, "имитированные токены недоступны: {1}", "no simulated tokens: {1}"},
    Row{CliText::InterfaceNotBack, "токен не вернулся на интерфейсе {1}",
        "the token did not come back on {1}"},
    Row{CliText::InterfaceNow, "текущий {1}, по умолчанию {2}", "current {1}, default {2}"},
    Row{CliText::InterfaceSwitching, "переключение на {1}", "switching to {1}"},
    Row{CliText::ReaderWithCard, "{1}  (карта вставлена)", "{1}  (card present)"},
    Row{CliText::ReaderEmpty, "{1}  (пусто)", "{1}  (empty)"},

    Row{CliText::ProgressWrite, "запись", "write"},
    Row{CliText::ProgressVerify, "проверка", "verify"},
    Row{CliText::Interrupted, "прервано", "interrupted"},
    Row{CliText::CannotOpenToVerify, "не удалось открыть {1} для проверки", "cannot open {1} to verify"},
    Row{CliText::CdReadFailedAt, "сбой чтения раздела CD-ROM на блоке {1}",
        "reading the CD-ROM partition failed at block {1}"},
    Row{CliText::CdDiffersInBlocks, "раздел CD-ROM отличается от образа в блоках {1}..{2}",
        "the CD-ROM partition differs from the image in blocks {1}..{2}"},
    Row{CliText::DetailReturned, "{1} вернул {2}", "{1} returned {2}"},
    Row{CliText::DetailFailedStep, "сбойный шаг: {1} (результат {2})", "failed step: {1} (result {2})"},

    Row{CliText::ProvisionNothingToDo, "нечего делать: укажите --label, --iso или --cd-mib",
        "nothing to do: give --label, --iso or --cd-mib"},
    Row{CliText::ProvisionWindowsStandIn,
        "команда provision пока недоступна в сборке для Windows; подготовьте каждый токен командами "
        "format и write-iso",
        "provision is not available in the Windows build yet; prepare each token with format and write-iso"},
    Row{CliText::StepPin, "PIN-код", "pin"},
    Row{CliText::StepResize, "размер", "resize"},
    Row{CliText::StepReplug, "переподключение", "replug"},
    Row{CliText::StepFormat, "форматирование", "format"},
    Row{CliText::StepWrite, "запись", "write"},
    Row{CliText::StepVerify, "проверка", "verify"},
    Row{CliText::StepStarted, "начато", "started"},
    Row{CliText::StepStartedReplug, "начато: отключите токен и подключите его снова",
        "started: unplug the token and plug it in again"},
    Row{CliText::StepWaitingForLock, "ожидание блокировки диска", "waiting for the drive's lock"},
    Row{CliText::StepDone, "выполнено", "done"},
    Row{CliText::StepFailed, "сбой", "failed"},
    Row{CliText::RunStarting, "запуск", "starting"},
    Row{CliText::RunWaitingForLock, "ожидание: {1} заняты другой программой",
        "waiting: {1} is in use by another program"},
    Row{CliText::RunReplugNow, "отключите токен и подключите его снова",
        "unplug the token and plug it in again"},
    Row{CliText::ResultOk, "готово", "ok"},
    Row{CliText::ResultFailed, "сбой", "failed"},
    Row{CliText::ResultInterrupted, "прервано", "interrupted"},
    Row{CliText::ResultSkipped, "пропущен", "skipped"},
    Row{CliText::ColumnSerial, "серийный номер", "serial"},
    Row{CliText::ColumnLetters, "диски", "letters"},
    Row{CliText::ColumnStepsDone, "выполненные шаги", "steps done"},
    Row{CliText::ColumnResult, "результат", "result"},
    Row{CliText::ColumnTime, "время", "time"},
    Row{CliText::ResultCode, "результат {1}", "result {1}"},
    Row{CliText::WorkerSignalled, "рабочий процесс завершен сигналом {1}",
        "the worker was ended by signal {1}"},
    Row{CliText::WorkerNoResult, "рабочий процесс завершился, не сообщив результат",
        "the worker ended without a result"},
    Row{CliText::WorkerNotStarted, "не удалось запустить рабочий процесс", "the worker could not be started"},
    Row{CliText::WorkerNoPin, "от vivev provision не пришел PIN-код",
        "no valid PIN came from vivev provision"},
    Row{CliText::WorkerNotReplugged, "токен не был подключен снова", "the token was not plugged in again"},
    Row{CliText::WorkerNoFlash, "у токена нет flash-раздела", "the token has no flash partition"},
    Row{CliText::WorkerNoCd, "у токена нет раздела CD-ROM", "the token has no CD-ROM partition"},
    Row{CliText::WorkerExitStatus, "(код завершения {1})", "(exit status {1})"},
    Row{CliText::NoLetterLeft, "на компьютере не осталось свободной буквы диска для этого токена",
        "the machine has no drive letter left for this token"},
    Row{CliText::TokensWithoutLetters,
        "еще подключенных токенов без буквы диска: {1} (на компьютере не осталось свободных букв, каждый "
        "раздел "
        "занимает одну); их нельзя использовать: {2}. Отключите часть токенов и подключите эти снова.",
        "{1} more plugged token(s) got no drive letter, as the machine has none left (each partition takes "
        "one), and cannot be used: {2}. Unplug some tokens and plug these in again."},
    Row{CliText::TokenUnreadable, "токен {1} не отвечает: {2}", "the token at {1} does not answer: {2}"},
};

// Evaluated at compile time: true only if row i carries the CliText whose numeric value is i. This
// is what lets Text index kTexts by the enum value with no search.
constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        if (static_cast<std::size_t>(kTexts[i].id) != i) {
            return false;
        }
    }
    return true;
}
// With the order check below, this makes each CliText below Count map to exactly one row, so
// adding an enum value without a row, or a row out of place, stops the build.
static_assert(kTexts.size() == static_cast<std::size_t>(CliText::Count), "every command-line text has a row");
static_assert(InIdOrder(), "rows stay in the order of CliText");

// Group 0 is the whole match and is skipped, so the first capture group fills {1}, the second {2},
// and so on. For "--cd-mib: Value 5 not in range 128 to 8192", the words are "--cd-mib", "5",
// "128", "8192".
std::string Fill(CliText id, const std::smatch& parts) {
    std::vector<std::string> words;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        words.push_back(parts[i].str());
    }
    return Text(id, words);
}

// The parser's usage errors (its own English wording) said in the current language; a message of a
// shape not listed keeps its wording behind a translated lead.
std::string TranslateUsageError(const std::string& message) {
    // Built once on first call. regex_match must cover the whole message, and the first shape that
    // matches wins, so a message that fits two shapes takes the earlier one. The ValueNotAllowed
    // shape captures the list without its braces because the row's "{{3}}" puts them back: Text
    // copies the outer '{', fills "{3}", then copies the closing '}'.
    static const std::array<std::pair<std::regex, CliText>, 9> kShapes{{
        {std::regex("The following arguments? (?:was|were) not expected: (.*)"),
         CliText::UnexpectedArguments},
        {std::regex("A subcommand is required"), CliText::CommandRequired},
        {std::regex("(.+): Value (.+) not in range (.+) to (.+)"), CliText::ValueOutOfRange},
        {std::regex("(.+): (.+) not in \\{(.*)\\}"), CliText::ValueNotAllowed},
        {std::regex("Could not convert: (.+) = (.*)"), CliText::NotANumber},
        {std::regex("(.+): [0-9]+ required .* missing"), CliText::ValueMissing},
        {std::regex("(.+) is required"), CliText::ArgumentRequired},
        {std::regex("(.+) requires (.+)"), CliText::OptionNeedsOther},
        {std::regex("(.+) excludes (.+)"), CliText::OptionExcludesOther},
    }};
    // Reused across shapes; after a failed regex_match it holds no groups, so only the matching
    // shape's groups reach Fill.
    std::smatch parts;
    for (const auto& [shape, id] : kShapes) {
        if (std::regex_match(message, parts, shape)) {
            return Fill(id, parts);
        }
    }
    // No shape matched: the parser's English message is kept whole behind the translated lead,
    // e.g. "bad arguments: <message>".
    return Text(CliText::BadArguments, {message});
}

// Lays an option's line out by characters rather than bytes, so a Cyrillic type name keeps the
// descriptions in one column.
class CharacterColumns final : public CLI::Formatter {
public:
    // Replaces the parser's option line so the description column is found by counting characters
    // with Columns; padding by bytes would push descriptions right wherever a name or type is
    // Cyrillic.
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        // The two leading spaces indent every option line under its group heading.
        std::string out = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::string description = make_option_desc(opt);
        const std::size_t width = get_column_width();
        // An option with no description gets only its name, options and the newline.
        if (!description.empty()) {
            std::size_t used = Columns(out);
            // At least two spaces before the description, so a name one short of the column does not
            // run into it (the manual page's generator splits there too).
            if (used + 2 > width) {
                out += "\n";
                used = 0;
            }
            // Pads to the column width. Example with width 30: a name 27 characters wide gets 3
            // spaces; one 29 wide fails the two-space check and its description starts on the next
            // line after 30 spaces.
            out += std::string(width - used, ' ');
            // Copied byte by byte; after each newline inside the description, the next line is
            // indented by the full width so continuation lines stay in the description column.
            for (const char c : description) {
                out += c;
                if (c == '\n') {
                    out += std::string(width, ' ');
                }
            }
        }
        return out + "\n";
    }
};

// Called for the top app and for each subcommand TranslateParser collects, one at a time; it only
// touches that app's own options.
void TranslateOptions(CLI::App& app) {
    const std::string options = Text(CliText::LabelOptions);
    for (CLI::Option* option : app.get_options()) {
        // "Options" is the parser's default group name; only options left in it are moved to the
        // translated group, so groups named by a command keep their names.
        if (option->get_group() == "Options") {
            option->group(options);
        }
        // The type before any validator's ":{...}" the parser appends.
        const std::string type = option->get_type_name();
        // A type such as "UINT:INT in [128 - 8192]" has base "UINT"; a type with no ':' is taken
        // whole. Types other than TEXT, UINT and INT keep the parser's name.
        const std::string base = type.substr(0, type.find(':'));
        if (base == "TEXT") {
            option->type_name(Text(CliText::LabelText));
        } else if (base == "UINT" || base == "INT") {
            option->type_name(Text(CliText::LabelNumber));
        }
        // A range says "INT in [128 - 8192]"; the type is already named.
        static const std::regex kRange("\\w+ in (\\[.*\\])");
        // The loop runs only when the type showed a validator part. It walks validators by index
        // until get_validator throws OptionNotFound past the last one, which is the only way out.
        for (int i = 0; type.find(':') != std::string::npos; ++i) {
            CLI::Validator* validator = nullptr;
            try {
                validator = option->get_validator(i);
            } catch (const CLI::OptionNotFound&) {
                // No validator at this index: every validator has been visited.
                break;
            }
            std::smatch range;
            const std::string description = validator->get_description();
            // "INT in [128 - 8192]" matches and is cut to "[128 - 8192]"; a validator description
            // of another shape is left as it is.
            if (std::regex_match(description, range, kRange)) {
                validator->description(range[1].str());
            }
        }
    }
}

}  // namespace

// Returns a pointer into the static table, valid for the whole program. kTexts.at throws
// std::out_of_range for an id outside the table, such as CliText::Count.
const char* Text(CliText id) {
    const Row& row = kTexts.at(static_cast<std::size_t>(id));
    // Any language other than English gets the Russian text.
    return device::CurrentLanguage() == device::UiLanguage::English ? row.english : row.russian;
}

// Replaces {1}..{9} with words[0]..words[8]. Example: "{1} requires {2}" with {"--a", "--b"} gives
// "--a requires --b".
std::string Text(CliText id, const std::vector<std::string>& words) {
    // One pass, so a word that itself reads "{2}" is never taken for a mark.
    const std::string_view text = Text(id);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A mark is exactly one digit from 1 to 9 between braces, so "{10}" or "{0}" is copied
        // unchanged, and so is a brace too close to the end.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && text[i + 1] >= '1' &&
            text[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            // A mark with no matching word stays in the output as written:
            // Text(CliText::NoTokenHasDrive, {}) keeps "{1}".
            if (n < words.size()) {
                out += words[n];
                // Skips the digit and the closing brace; the loop's own ++i moves past the mark.
                i += 2;
                continue;
            }
        }
        // Ordinary characters, and marks left unfilled, are copied one byte at a time, so
        // multi-byte UTF-8 passes through unchanged.
        out += text[i];
    }
    return out;
}

// Counts every byte except UTF-8 continuation bytes (bit pattern 10xxxxxx), so each character
// counts once. "ЧИСЛО" is 10 bytes but 5 columns. Wide and combining characters are still counted
// as one column each.
std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Pads with spaces on the right up to `width` characters. Text already that wide or wider is
// returned unchanged, never cut.
std::string PadColumns(const std::string& text, std::size_t width) {
    const std::size_t used = Columns(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// Must run after all subcommands and options are added, since it only changes what already exists.
// Run calls it right after adding the subcommands and before parsing.
void TranslateParser(CLI::App& app) {
    std::vector<CLI::App*> all{&app};
    // The filter keeps every subcommand, so `all` holds the top app followed by each subcommand
    // the call returns.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        all.push_back(sub);
    }
    for (CLI::App* one : all) {
        // Done in both languages, so the help and version flags carry the table's wording in
        // English too. An app without a help or version flag returns null and is skipped.
        if (CLI::Option* help = one->get_help_ptr()) {
            help->description(Text(CliText::HelpFlag));
        }
        if (CLI::Option* version = one->get_version_ptr()) {
            version->description(Text(CliText::VersionFlag));
        }
    }
    // For English the parser's own labels, layout and error messages are kept; everything below
    // applies only to Russian.
    if (device::CurrentLanguage() == device::UiLanguage::English) {
        return;  // the parser's own words
    }
    // A single formatter is shared by every app, so the labels set on it below reach the top app
    // and each subcommand alike.
    const auto formatter = std::make_shared<CharacterColumns>();
    for (CLI::App* one : all) {
        one->formatter(formatter);
    }
    // The keys are the parser's English labels; the formatter shows the translated text wherever
    // it would show one of these.
    const std::pair<const char*, CliText> labels[] = {
        {"Usage", CliText::LabelUsage},
        {"OPTIONS", CliText::LabelOptionsBadge},
        {"SUBCOMMAND", CliText::LabelCommandBadge},
        {"Positionals", CliText::LabelPositionals},
        {"REQUIRED", CliText::LabelRequired},
        {"Needs", CliText::LabelNeeds},
        {"Excludes", CliText::LabelExcludes},
    };
    // Each label is set once on the shared formatter and so applies to every app that uses it.
    for (const auto& [key, id] : labels) {
        formatter->label(key, Text(id));
    }
    for (CLI::App* one : all) {
        TranslateOptions(*one);
        // The top app is skipped; a subcommand still in the parser's default "Subcommands" group
        // is moved to the translated group name, while one placed in another group keeps it.
        if (one != &app && one->get_group() == "Subcommands") {
            one->group(Text(CliText::LabelCommands));
        }
    }
    // Set on the top app, whose exit() prints usage errors in Run. The "vivev: " lead matches the
    // other error lines Run writes to standard error, and the second line points to --help.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "vivev: " + TranslateUsageError(e.what()) + "\n" + Text(CliText::MoreInformation) + "\n";
    });
}

}  // namespace vivev::cli
