// The network runtime: the one small library through which the online code gets threads, message
// queues, signals, sockets, addresses and the millisecond tick. It hides GLib/GIO; the peer-to-peer
// code adds libnice on top and nothing else includes either.
//
// Contract, in four lines:
// - Every thread has a FIFO queue; Post/PostDelayed deliver on that thread in order, and a message
//   for a handler that has been destroyed is dropped. The main thread's queue is drained only by
//   ProcessMessages, once per frame, never waiting.
// - Signals call their slots on the emitting thread under one global lock; a slot owner that dies
//   is disconnected first. Callers never emit while holding a lock of their own.
// - Async sockets report their events on the thread that made them; errors use the numbers of
//   the original platform (10035 would-block, 10036 in progress, 10040 too long, ...).
// - A watchdog tells of a started thread whose loop stands still, and of the step it stands in.
#pragma once

#include "online/netrt/async_socket.h"
#include "online/netrt/sigslot.h"
#include "online/netrt/socket_address.h"
#include "online/netrt/thread.h"
#include "online/netrt/tick.h"
#include "online/netrt/watchdog.h"
