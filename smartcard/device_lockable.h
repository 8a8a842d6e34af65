#pragma once
// A per-drive lock on the drive's word in the shared table "UVO_HID_DEVICE_LOCKS_SM".
//
// The word (0 free, 1 held) is what every program sharing the table looks at. A word alone cannot
// tell that its holder died, which would leave the drive locked for good; so each word is paired
// with a named robust mutex ("UVOHidLockWord_" + letter) that a locker holds for as long as the
// word is 1. The system hands that mutex over as abandoned when its holder dies, and the new
// holder then clears the dead holder's word before taking it. Lock and Unlock of one object
// therefore run on the same thread.
//
// Other programs may share the table (on Windows they do) and know nothing of that mutex: a word
// can be 1 for one of them while a holder of ours dies waiting for it. So a holder of ours also
// marks the word as its own in a flag beside the mutex ("UVOHidLockWordOwner_" + letter), set
// after winning the word and cleared before freeing it; the mend clears only a word so marked.
// Dying between the word and its flag leaves the word held, as it would be without the mend:
// never another program's word freed.

#include <cstdint>

#include "platform/error.h"
#include "smartcard/base_lockable.h"
#include "smartcard/device_lock_table.h"

namespace vivev::smartcard {

class CDeviceLockable : public CBaseLockable {
public:
    // Opens the shared table (creating and initialising it when this process is the first) for
    // drive `letter` 'A'..'Z'. Throws GeneralError for another letter or when the table cannot be
    // opened or mapped.
    CDeviceLockable(char letter, LockPorts ports);
    ~CDeviceLockable() override;

    // Waits until this drive's word is free and sets it, telling ports.notice about once a second;
    // MutexNotLocked after 30 s, MutexBad when this object already holds the word or the wait fails.
    void Lock() override;
    // Clears the word; MutexBad when this object does not hold it.
    void Unlock() override;

    char letter() const { return letter_; }
    // This drive's word inside the shared table.
    std::int32_t* slot() const { return slot_; }

    // The mutex that serialises the table's initialisation, and the prefix of the per-word mutexes.
    static constexpr const char* kInitMutexName = "UVO_HID_DEVICE_LOCKS_SM_Init";
    static constexpr const char* kWordMutexPrefix = "UVOHidLockWord_";
    static constexpr const char* kWordOwnerPrefix = "UVOHidLockWordOwner_";
    // How long Lock waits for a drive that another holder keeps.
    static constexpr std::uint32_t kWaitLimitMs = 30000;

private:
    void OpenTable();
    void OpenOwnerFlag();
    void ReleaseResources() noexcept;

    std::int32_t* slot_ = nullptr;
    char letter_;
    bool holdsWord_ = false;
    vivev::platform::Handle table_;
    DeviceLockTable* view_ = nullptr;
    vivev::platform::Handle wordMutex_;
    vivev::platform::Handle ownerMemory_;
    std::int32_t* ownerFlag_ = nullptr;  // 1 while a holder of ours has set the word
};

}  // namespace vivev::smartcard
