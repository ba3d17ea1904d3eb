#include "online/main_thread_queue.h"

namespace talk_base {

void ProcessMainThreadMessages() {}

}  // namespace talk_base
