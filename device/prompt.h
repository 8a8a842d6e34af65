#pragma once
// The replaceable prompt layer: every message box, file choice and PIN request goes through it, so
// the Qt shell shows real dialogs, the command-line tool prints, and tests script the answers.

#include <cstdint>
#include <optional>
#include <string>

namespace vivev::device {

enum class MessageIcon { None, Exclamation, Error, Warning };
enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

struct MessageRequest {
    std::uint32_t id = 0;  // string-table id of the text
    std::string caption;   // UTF-8
    std::string text;      // UTF-8
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    bool ownedByMainWindow = false;
};

// A file choice: the dialog form, its filter ("ISO файлы (*.iso)" style, UTF-8) and default extension.
struct FileRequest {
    std::string filter;
    std::string defaultExtension;  // with the dot, e.g. ".iso"
    bool saveForm = false;         // the save form of the dialog rather than the open form
};

class IPrompt {
public:
    virtual ~IPrompt() = default;
    virtual MessageAnswer ShowMessage(const MessageRequest& request) = 0;
    // The chosen path (UTF-8), or nothing when the dialog was not ended with OK. Without a person to
    // ask, nothing is chosen.
    virtual std::optional<std::string> ChooseFile(const FileRequest& /*request*/) { return std::nullopt; }
    // The administrator PIN as typed, or nothing when the dialog was cancelled. Without a person to
    // ask, the request is cancelled.
    virtual std::optional<std::u16string> RequestAdminPin() { return std::nullopt; }
};

// The prompt in use. Until a program installs its own, messages go to standard error.
IPrompt& CurrentPrompt();

// Installs `prompt` (not owned; nullptr restores the default) and returns the previous one.
IPrompt* SetPrompt(IPrompt* prompt);

// The application's title, used as caption by ShowAppMessage: the executable's base name.
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

}  // namespace vivev::device
