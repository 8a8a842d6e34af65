#pragma once
// The replaceable prompt layer: every message box, file choice and PIN request goes through it, so
// the Qt shell shows real dialogs, the command-line tool prints, and tests script the answers.

#include <cstdint>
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

class IPrompt {
public:
    virtual ~IPrompt() = default;
    virtual MessageAnswer ShowMessage(const MessageRequest& request) = 0;
};

// The prompt in use. Until a program installs its own, messages go to standard error.
IPrompt& CurrentPrompt();

// Installs `prompt` (not owned; nullptr restores the default) and returns the previous one.
IPrompt* SetPrompt(IPrompt* prompt);

// The application's title, used as caption by ShowAppMessage: the executable's base name.
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

}  // namespace vivev::device
