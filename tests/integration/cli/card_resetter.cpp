// Another PC/SC client that resets the card in a reader again and again, as a second program
// using the token would: connects shared, resets the card, waits, until it is stopped.
//
//   card_resetter READER-NAME INTERVAL-MS

#include <signal.h>
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
volatile sig_atomic_t stop = 0;
void Stop(int) {
    stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_resetter READER-NAME INTERVAL-MS\n");
        return 2;
    }
    const std::string reader = argv[1];
    const auto interval = std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10));
    signal(SIGTERM, Stop);
    signal(SIGINT, Stop);

    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "card_resetter: no smart-card service\n");
        return 1;
    }
    unsigned long resets = 0;
    while (!stop) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         &card, &protocol) == SCARD_S_SUCCESS) {
            if (SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                               SCARD_RESET_CARD, &protocol) == SCARD_S_SUCCESS) {
                ++resets;
            }
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        }
        std::this_thread::sleep_for(interval);
    }
    SCardReleaseContext(context);
    std::printf("card_resetter: %lu resets\n", resets);
    return 0;
}
