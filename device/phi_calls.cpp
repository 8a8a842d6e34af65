/*
 * Holds the one process-wide pointer to the entry-point table; ScopedPhiCalls swaps it in and
 * later puts the prior table back.
 */
#include "device/phi_calls.h"

namespace vivev::device {
namespace {

const PhiCalls kRealCalls{};
const PhiCalls* g_active = &kRealCalls;

}  // namespace

const PhiCalls& ActivePhiCalls() {
    return *g_active;
}

ScopedPhiCalls::ScopedPhiCalls(const PhiCalls& calls) : previous_(g_active) {
    g_active = &calls;
}

ScopedPhiCalls::~ScopedPhiCalls() {
    g_active = previous_;
}

}  // namespace vivev::device
