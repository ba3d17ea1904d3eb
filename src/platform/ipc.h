// Message channels to the companion helper: stands in for the named message-mode pipes. A channel
// is one end of a socket pair (AF_UNIX, SOCK_SEQPACKET) that the helper inherits when it is
// started, so there is no name another local process could take or open. Each send is one whole
// message and each receive gets one whole message, as with a message-mode pipe.
//
// Sending and closing are async-signal-safe: the crash path uses them.
#pragma once

#include <cstddef>

namespace platform {

// Two connected ends, both close-on-exec; false when the system refuses.
bool CreateMessageChannelPair(int ends[2]);

// One whole message; false when it could not be sent (the peer has gone, or the send time-out
// passed). Never raises SIGPIPE.
bool SendMessageOn(int channel, const void* data, size_t size);

enum : long { RECEIVE_CLOSED = 0, RECEIVE_FAILED = -1, RECEIVE_TIMED_OUT = -2 };
// Waits up to timeout_ms (negative: no limit) for one message and copies at most `size` bytes of
// it; the result is its length, or one of the values above. A longer message is cut.
long ReceiveMessageOn(int channel, void* buffer, size_t size, int timeout_ms);

// Limits how long a send may block on a full channel.
bool SetChannelSendTimeout(int channel, int timeout_ms);

// True when the other end has gone away (hung up), without reading anything.
bool ChannelPeerClosed(int channel);

void CloseChannel(int channel);

// Waits up to timeout_ms (negative: no limit) until one of the channels has a message or has been
// closed; the index of the first such channel, or -1 after the time-out or a signal.
int WaitForChannels(const int* channels, int count, int timeout_ms);

}  // namespace platform
