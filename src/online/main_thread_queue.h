// The peer-to-peer library's queue of work that other threads post to the main thread. The frame
// empties it once, without waiting, before it reads input. Empty until the online layer posts.
#pragma once

namespace talk_base {

void ProcessMainThreadMessages();

}  // namespace talk_base
