#include "smartcard/device_lockable.h"

#include <string>

namespace vivev::smartcard {

namespace {
// A creator writes three words and the magic, so a table without its magic after this long has
// lost its creator. Creators of ours hold the init mutex and are known dead at once (abandoned);
// another program's creator is only known by this wait. Re-initialising writes what that creator
// would have written, and no word is in use before the magic, so no holder is freed; only a
// creator stopped for longer than the wait (a debugger) and resumed could zero a word taken since.
// That is rarer and less harmful than every later program hanging on a dead creator's table.
constexpr int kMagicWaitTries = 5000;
constexpr std::uint32_t kMagicPollMs = 1;
// How often Lock says that it waits.
constexpr std::uint32_t kNoticeEveryMs = 1000;
constexpr std::uint32_t kWordPollMs = 10;

bool IsDriveLetter(char c) {
    return c >= 'A' && c <= 'Z';
}

// Releases a mutex wait result's hold when the scope ends.
class HeldMutex {
public:
    HeldMutex(platform::INamedObjects& objects, platform::Handle mutex) : objects_(objects), mutex_(mutex) {}
    ~HeldMutex() {
        if (!kept_) {
            objects_.releaseMutex(mutex_);
        }
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;
    // The hold outlives the scope after all.
    void Keep() { kept_ = true; }

private:
    platform::INamedObjects& objects_;
    platform::Handle mutex_;
    bool kept_ = false;
};

bool IsHeld(platform::WaitResult r) {
    return r == platform::WaitResult::Signaled || r == platform::WaitResult::Abandoned;
}

}  // namespace

CDeviceLockable::CDeviceLockable(char letter, LockPorts ports) : CBaseLockable(ports), letter_(letter) {
    if (!IsDriveLetter(letter)) {
        throw COsUtils::GeneralError();
    }
    try {
        OpenTable();
        const std::string wordMutex = std::string(kWordMutexPrefix) + letter;
        wordMutex_ = CreateNamedMutex(ports_, wordMutex.c_str());
        OpenOwnerFlag();
    } catch (...) {
        ReleaseResources();
        throw;
    }
}

void CDeviceLockable::OpenTable() {
    // Creators hold this mutex while they initialise, so whoever gets it next finds the table
    // either ready or left half-made by a creator that died.
    const platform::Handle initMutex = CreateNamedMutex(ports_, kInitMutexName);
    const platform::WaitResult waited = ports_.objects.waitMutex(initMutex, platform::kInfiniteWait);
    if (!IsHeld(waited)) {
        ports_.objects.closeHandle(initMutex);
        throw COsUtils::MutexBad();
    }
    struct Closer {
        LockPorts ports;
        platform::Handle handle;
        ~Closer() { ports.objects.closeHandle(handle); }
    } closeInit{ports_, initMutex};
    HeldMutex holdInit(ports_.objects, initMutex);

    bool created = false;
    table_ = OpenDeviceLockTable(ports_, kDeviceLockTableName.data(), created);
    const platform::MappedView view = ports_.objects.mapView(table_);
    if (view.address == nullptr) {
        throw COsUtils::GeneralError();
    }
    view_ = static_cast<DeviceLockTable*>(view.address);
    if (view.size < sizeof(DeviceLockTable)) {
        // Some other object under the table's name: never touch memory past its end.
        throw COsUtils::GeneralError();
    }

    bool initialise = created;
    if (!created) {
        // A program that does not take the init mutex may still be writing the table.
        int tries = waited == platform::WaitResult::Abandoned ? 0 : kMagicWaitTries;
        while (ports_.objects.interlockedCompareExchange(&view_->magic, 0, 0) != kDeviceLockTableMagic) {
            if (tries-- <= 0) {
                initialise = true;
                break;
            }
            ports_.system.sleep(kMagicPollMs);
        }
    }
    if (initialise) {
        view_->format = kDeviceLockTableFormat;
        for (std::int32_t& word : view_->words) {
            ports_.objects.interlockedExchange(&word, 0);
        }
        ports_.objects.interlockedExchange(&view_->magic, kDeviceLockTableMagic);
    }
    slot_ = &view_->words[letter_ - 'A'];
}

void CDeviceLockable::OpenOwnerFlag() {
    const std::string name = LockObjectName(ports_, std::string(kWordOwnerPrefix) + letter_);
    const platform::NamedResult memory = ports_.objects.createSharedMemory(name, sizeof(std::int32_t));
    if (!memory.handle.valid()) {
        throw COsUtils::GeneralError();
    }
    ownerMemory_ = memory.handle;
    const platform::MappedView view = ports_.objects.mapView(ownerMemory_);
    if (view.address == nullptr || view.size < sizeof(std::int32_t)) {
        if (view.address != nullptr) {
            ports_.objects.unmapView(view.address);
        }
        throw COsUtils::GeneralError();
    }
    ownerFlag_ = static_cast<std::int32_t*>(view.address);
}

void CDeviceLockable::ReleaseResources() noexcept {
    if (ownerFlag_ != nullptr) {
        ports_.objects.unmapView(ownerFlag_);
        ownerFlag_ = nullptr;
    }
    if (ownerMemory_.valid()) {
        ports_.objects.closeHandle(ownerMemory_);
        ownerMemory_ = platform::kInvalidHandle;
    }
    if (wordMutex_.valid()) {
        ports_.objects.closeHandle(wordMutex_);
        wordMutex_ = platform::kInvalidHandle;
    }
    if (view_ != nullptr) {
        ports_.objects.unmapView(view_);
        view_ = nullptr;
        slot_ = nullptr;
    }
    if (table_.valid()) {
        ports_.objects.closeHandle(table_);
        table_ = platform::kInvalidHandle;
    }
}

CDeviceLockable::~CDeviceLockable() {
    if (holdsWord_) {
        try {
            CDeviceLockable::Unlock();
        } catch (...) {
            // Never throw from a destructor; the word mutex is dropped with the handle below.
        }
    }
    ReleaseResources();
}

void CDeviceLockable::Lock() {
    if (holdsWord_ || slot_ == nullptr) {
        throw COsUtils::MutexBad();
    }
    // Another program may hold the drive for a while (a format takes minutes on a large token), but
    // never for ever without a word: the wait is bounded, and told about while it lasts.
    std::uint32_t waited = 0;
    std::uint32_t told = 0;
    auto tell = [&] {
        if (ports_.notice != nullptr && waited - told >= kNoticeEveryMs) {
            told = waited;
            ports_.notice->Waiting(letter_, waited);
        }
    };
    platform::WaitResult result = platform::WaitResult::Timeout;
    while ((result = ports_.objects.waitMutex(wordMutex_, kNoticeEveryMs)) == platform::WaitResult::Timeout) {
        waited += kNoticeEveryMs;
        if (waited >= kWaitLimitMs) {
            throw COsUtils::MutexNotLocked();
        }
        tell();
    }
    if (!IsHeld(result)) {
        throw COsUtils::MutexBad();
    }
    HeldMutex holdWord(ports_.objects, wordMutex_);
    if (result == platform::WaitResult::Abandoned &&
        ports_.objects.interlockedCompareExchange(ownerFlag_, 0, 1) == 1) {
        // The previous holder died holding the drive: its word is stale.
        ports_.objects.interlockedExchange(slot_, 0);
    }
    // Programs that only use the word may hold it; wait for them.
    while (TestAndSet(ports_, slot_) != 0) {
        if (waited >= kWaitLimitMs) {
            throw COsUtils::MutexNotLocked();
        }
        ports_.system.sleep(kWordPollMs);
        waited += kWordPollMs;
        tell();
    }
    ports_.objects.interlockedExchange(ownerFlag_, 1);
    holdWord.Keep();
    holdsWord_ = true;
}

void CDeviceLockable::Unlock() {
    if (!holdsWord_) {
        // Clearing the word now would free another holder's drive.
        throw COsUtils::MutexBad();
    }
    ports_.objects.interlockedExchange(ownerFlag_, 0);
    ports_.objects.interlockedExchange(slot_, 0);
    holdsWord_ = false;
    if (ports_.objects.releaseMutex(wordMutex_) != platform::err::kSuccess) {
        throw COsUtils::MutexBad();
    }
}

}  // namespace vivev::smartcard
