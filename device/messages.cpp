/*
 * Builds each message box from a string-table id and hands it to whichever IPrompt is installed.
 * Without an installed prompt it falls back to one that writes "caption: text" to standard error.
 * The three Show* entry points differ only in caption, icon and owner. The text is loaded in the
 * current language at each call, and every request offers only the OK button.
 */
#include "device/messages.h"

#include <iostream>
#include <utility>

#include "device/string_table.h"

namespace vivev::device {
namespace {

class StderrPrompt final : public IPrompt {
public:
    // Answers Ok without waiting, so while no program has installed a prompt, callers always see
    // the OK outcome.
    MessageAnswer ShowMessage(const MessageRequest& request) override {
        std::cerr << request.caption << ": " << request.text << '\n';
        return MessageAnswer::Ok;
    }
};

StderrPrompt g_defaultPrompt;
// Never null, because SetPrompt replaces nullptr with the default prompt.
IPrompt* g_prompt = &g_defaultPrompt;
std::string g_title = "vivev";

MessageAnswer Show(std::uint32_t id, std::string caption, MessageIcon icon, bool owned) {
    MessageRequest request;
    request.id = id;
    request.caption = std::move(caption);
    request.text = LoadString(id);
    request.icon = icon;
    request.buttons = MessageButtons::Ok;
    request.ownedByMainWindow = owned;
    return CurrentPrompt().ShowMessage(request);
}

}  // namespace

IPrompt& CurrentPrompt() {
    return *g_prompt;
}

IPrompt* SetPrompt(IPrompt* prompt) {
    IPrompt* previous = g_prompt;
    g_prompt = prompt != nullptr ? prompt : &g_defaultPrompt;
    return previous;
}

void SetApplicationTitle(std::string title) {
    g_title = std::move(title);
}
const std::string& ApplicationTitle() {
    return g_title;
}

MessageAnswer ShowInfoMessage(std::uint32_t id) {
    return Show(id, LoadString(IDS_CAPTION), MessageIcon::None, false);
}

MessageAnswer ShowAppMessage(std::uint32_t id) {
    return Show(id, ApplicationTitle(), MessageIcon::Exclamation, true);
}

MessageAnswer ShowErrorMessage(std::uint32_t id) {
    return Show(id, LoadString(IDS_CAPTION), MessageIcon::Error, false);
}

void ReportApiResult(std::int32_t code) {
    if (code == 0) {
        ShowInfoMessage(IDS_SUCCESS);
        return;
    }
    ShowAppMessage(ResultMessageId(code));
}

}  // namespace vivev::device
