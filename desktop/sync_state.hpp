#pragma once
// The two pieces of state the commands share with the sync thread. The setup step creates
// one of each, hands them to the sync loop and registers the very same objects, so the
// commands and the loop meet in them without any lock.
#include <atomic>

#include "platform/rt/notify.hpp"

// The online flag. `set_network_online` stores it; the sync loop reads it once per pass.
struct NetworkOnlineState {
  std::atomic<bool> online{true};
};

// The wake signal. `request_sync_now` fires it; between passes the sync loop waits on it
// (or on its own 30-second timer). One stored permit at most: several requests while a
// pass runs cause one further pass.
struct SyncWakeState {
  vs::rt::Notify wake;
};
