// Stands in for the named message-mode pipes with inherited SOCK_SEQPACKET socket pairs.
#include "platform/ipc.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace platform {

bool CreateMessageChannelPair(int ends[2]) {
  return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0;
}

// A SOCK_SEQPACKET message goes out whole or not at all, so there is never a remainder to send.
// Only an interrupted call is tried again.
bool SendMessageOn(int channel, const void* data, size_t size) {
  if (channel < 0) return false;
  for (;;) {
    ssize_t n = send(channel, data, size, MSG_NOSIGNAL);
    if (n == ssize_t(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The wait left is worked out from the start time on every pass, so signals and empty wake-ups do
// not stretch the time-out: with 500 ms asked for and 180 ms gone, the next poll waits 320 ms.
long ReceiveMessageOn(int channel, void* buffer, size_t size, int timeout_ms) {
  if (channel < 0) return RECEIVE_FAILED;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int wait = timeout_ms;
    if (timeout_ms >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsed = long(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      wait = elapsed >= timeout_ms ? 0 : int(timeout_ms - elapsed);
    }
    pollfd p = {channel, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return RECEIVE_FAILED;
    }
    if (r == 0) return RECEIVE_TIMED_OUT;
    // Without MSG_DONTWAIT a wake-up with nothing to read could block here past the time-out;
    // EAGAIN goes back to poll instead.
    ssize_t n = recv(channel, buffer, size, MSG_DONTWAIT);
    if (n > 0) return long(n);
    if (n == 0) return RECEIVE_CLOSED;
    if (errno == EINTR || errno == EAGAIN) continue;
    return errno == ECONNRESET ? long(RECEIVE_CLOSED) : long(RECEIVE_FAILED);
  }
}

bool SetChannelSendTimeout(int channel, int timeout_ms) {
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  // tv_usec has to stay below one million, hence the split: 2500 ms becomes 2 s and 500000 µs.
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return setsockopt(channel, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool ChannelPeerClosed(int channel) {
  if (channel < 0) return true;
  // No events are asked for, since poll reports hang-up, error and a bad descriptor regardless; a
  // waiting message therefore does not count.
  pollfd p = {channel, 0, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int WaitForChannels(const int* channels, int count, int timeout_ms) {
  pollfd p[8];
  if (count <= 0 || count > 8) return -1;
  // poll skips negative descriptors, so a closed channel may keep its place and the indices still
  // match the caller's.
  for (int i = 0; i < count; ++i) p[i] = {channels[i], POLLIN, 0};
  int r = poll(p, nfds_t(count), timeout_ms);
  if (r <= 0) return -1;
  for (int i = 0; i < count; ++i)
    if (channels[i] >= 0 && p[i].revents) return i;
  return -1;
}

void CloseChannel(int channel) {
  if (channel >= 0) close(channel);
}

}  // namespace platform
