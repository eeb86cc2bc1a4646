#pragma once

#include <string>

#include "testing/dbus_mock.h"

namespace quorin::testing {

// Whether someone owns `name` on `bus` now (false when the bus cannot be
// reached). Blocks on the bus; tests only.
bool busNameHasOwner(TestBus bus, const std::string& name);

// Waits (at most 10 s, running the main run loop) until nobody owns `name` on
// `bus`, as after a mock was stopped: the bus releases a name a moment after
// its owner has gone. Returns whether the name is free.
bool waitUntilBusNameIsFree(TestBus bus, const std::string& name);

}  // namespace quorin::testing
