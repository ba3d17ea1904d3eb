/*
 * Runs message queues on GLib main contexts and records what a started thread is doing. A post
 * locks the queue, appends an entry and, on a thread with its own loop, attaches one idle source
 * that drains the queue there; a wrapped thread drains only in ProcessMessages. Delayed posts wait
 * in a GLib timer and join the same queue when it fires. A handler and its queued entries share a
 * HandlerLife, whose lock and flag decide whether a message is delivered or dropped. Steps and
 * round stamps are relaxed atomics, so another thread can read them while the loop runs.
 */
#include "online/netrt/thread.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "online/netrt/tick.h"
#include "platform/platform.h"

namespace talk_base {

// Held by shared_ptr from the handler and from its queued entries, so the lock can still be taken
// after the handler is gone. The lock is recursive because OnMessage runs with it held and may
// itself stop or destroy its handler on the same thread.
struct HandlerLife {
  std::recursive_mutex lock;
  bool alive = true;
};

MessageHandler::MessageHandler() : life_(std::make_shared<HandlerLife>()) {}

MessageHandler::~MessageHandler() { StopMessages(); }

void MessageHandler::StopMessages() {
  std::lock_guard<std::recursive_mutex> hold(life_->lock);
  life_->alive = false;
}

namespace {
thread_local Thread* current_thread = nullptr;
thread_local std::unique_ptr<Thread> wrapped_thread;
// The started thread whose steps the calling thread keeps (null on every other thread).
thread_local Thread* stepping_thread = nullptr;
}  // namespace

// Steps nest: the old text and detail are kept here and put back by the destructor, so after a
// message is delivered the report returns to the enclosing drain step.
ThreadStep::ThreadStep(const char* what, const std::atomic<const char*>* detail)
    : thread_(stepping_thread), detail_(detail) {
  if (!thread_) return;
  previous_ = thread_->step_.exchange(what, std::memory_order_relaxed);
  previous_detail_ = thread_->step_detail_.exchange(detail, std::memory_order_relaxed);
}

ThreadStep::~ThreadStep() {
  if (!thread_) return;
  thread_->step_.store(previous_, std::memory_order_relaxed);
  if (!detail_ && !previous_detail_) return;
  // The detail belongs to an object that may go once the step ends: a report reading it holds
  // this lock.
  std::lock_guard<std::mutex> hold(thread_->detail_lock_);
  thread_->step_detail_.store(previous_detail_, std::memory_order_relaxed);
}

// Replaces the context's poll function to stamp both sides of the wait, so time spent asleep in
// poll and time spent dispatching events count as separate gaps.
struct thread_loop {
  static gint Poll(GPollFD* fds, guint count, gint timeout) {
    Thread* self = stepping_thread;
    if (!self) return g_poll(fds, count, timeout);
    self->StampRound();
    gint ready;
    {
      ThreadStep step("waiting for its next event (poll)");
      ready = g_poll(fds, count, timeout);
    }
    self->StampRound();
    return ready;
  }
};

void Thread::StampRound() {
  const uint32_t now = TimeNonZero();
  const uint32_t last = last_round_.exchange(now, std::memory_order_relaxed);
  if (last == 0) return;
  const uint32_t gap = static_cast<uint32_t>(std::max<int32_t>(TimeDiff(now, last), 0));
  uint32_t longest = longest_gap_.load(std::memory_order_relaxed);
  // Raises the maximum without a lock: a failed exchange reloads longest, and the loop ends once
  // the stored value is at least gap. With 100 stored, stamps at 1000 and 1250 give a gap of 250,
  // which replaces it.
  while (gap > longest && !longest_gap_.compare_exchange_weak(longest, gap, std::memory_order_relaxed)) {
  }
}

std::string Thread::DescribeStep() const {
  const char* what = step_.load(std::memory_order_relaxed);
  std::string text = what ? what : "running its event sources";
  std::lock_guard<std::mutex> hold(detail_lock_);
  if (const std::atomic<const char*>* detail = step_detail_.load(std::memory_order_relaxed)) {
    const char* holder = detail->load(std::memory_order_relaxed);
    text += holder ? std::string(", held by ") + holder : std::string(", held by nobody now");
  }
  return text;
}

Thread::Thread() : context_(g_main_context_new()) {}

Thread::~Thread() {
  Stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.clear();
  }
  // Sources still attached (timers of dropped posts) hold only a pointer to this object; they go
  // with the context.
  GSource* source;
  while ((source = g_main_context_find_source_by_user_data(context_, this)) != nullptr) g_source_destroy(source);
  g_main_context_unref(context_);
}

Thread* Thread::Current() {
  if (!current_thread) {
    wrapped_thread = std::make_unique<Thread>();
    wrapped_thread->wrapped_ = true;
    wrapped_thread->id_ = std::this_thread::get_id();
    current_thread = wrapped_thread.get();
  }
  return current_thread;
}

// Returns only after the worker has stored id_, so IsCurrent and Join can rely on it at once.
// Fails on a wrapped thread and while an earlier worker has not been joined.
bool Thread::Start() {
  if (worker_.joinable() || wrapped_) return false;
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex started_lock;
  std::condition_variable started;
  bool ready = false;
  worker_ = std::thread([&] {
    {
      // Signalled under the lock: once Start sees `ready` it returns and the condition goes.
      std::lock_guard<std::mutex> hold(started_lock);
      id_ = std::this_thread::get_id();
      ready = true;
      started.notify_one();
    }
    Run();
  });
  std::unique_lock<std::mutex> wait(started_lock);
  started.wait(wait, [&] { return ready; });
  return true;
}

void Thread::Run() {
  current_thread = this;
  stepping_thread = this;
  system_id_ = platform::CurrentThreadId();
  g_main_context_set_poll_func(context_, &thread_loop::Poll);
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
  stepping_thread = nullptr;
  current_thread = nullptr;
}

void Thread::Quit() {
  if (!loop_) return;
  if (IsCurrent()) {
    g_main_loop_quit(loop_);
    return;
  }
  // From inside the loop: a quit that lands before the loop has begun to run would be forgotten.
  GMainLoop* loop = loop_;
  PostTask([loop] { g_main_loop_quit(loop); });
}

void Thread::Join() {
  if (worker_.joinable() && std::this_thread::get_id() != id_) {
    worker_.join();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

bool Thread::IsCurrent() const { return std::this_thread::get_id() == id_; }

void Thread::Enqueue(Entry entry) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(entry));
  }
  ScheduleDrain();
}

void Thread::ScheduleDrain() {
  // A thread without a loop of its own is drained only by ProcessMessages.
  if (wrapped_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // One pending source serves many posts: three posts before the drain attach one source, and
    // the drain counts three.
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  GSource* source = g_idle_source_new();
  // Posted messages are not idle work: at idle priority a busy socket would starve them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &Thread::DrainSource, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

int Thread::DrainSource(void* self) {
  static_cast<Thread*>(self)->Drain();
  return G_SOURCE_REMOVE;
}

size_t Thread::Drain() {
  ThreadStep step("taking messages from its queue");
  size_t count;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Cleared together with the count under one lock: a post that arrives later misses this count
    // but finds the flag false and schedules its own drain.
    drain_scheduled_ = false;
    count = queue_.size();
  }
  // Only what was queued when the drain began: a handler that posts again is served next time.
  size_t handled = 0;
  for (size_t taken = 0; taken < count; ++taken) {
    Entry entry;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty()) break;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    if (Deliver(entry)) ++handled;
  }
  delivered_total_ += handled;
  return handled;
}

bool Thread::Deliver(Entry& entry) {
  if (entry.task) {
    ThreadStep step("running a posted task");
    entry.task();
    return true;
  }
  // A message posted with a null handler has no life and is dropped; its data goes with the entry.
  if (!entry.life) return false;
  // The entry's own reference keeps the lock alive until hold releases it, even if OnMessage
  // deletes the handler.
  std::unique_lock<std::recursive_mutex> hold(entry.life->lock, std::defer_lock);
  {
    ThreadStep step("waiting for a message handler's lock (a handler being destroyed holds it)");
    hold.lock();
  }
  if (!entry.life->alive) return false;
  ThreadStep step("delivering a message");
  entry.msg.phandler->OnMessage(&entry.msg);
  return true;
}

void Thread::Post(MessageHandler* handler, uint32_t id, MessageData* data) {
  Entry entry;
  entry.msg.phandler = handler;
  entry.msg.message_id = id;
  entry.msg.pdata.reset(data);
  entry.msg.ts_posted = Time();
  entry.life = handler ? handler->life_ : nullptr;
  Enqueue(std::move(entry));
}

namespace {
struct delayed_post {
  Thread* thread;
  MessageHandler* handler;
  uint32_t id;
  MessageData* data;
  std::shared_ptr<HandlerLife> life;
};
}  // namespace

void Thread::PostDelayed(int delay_ms, MessageHandler* handler, uint32_t id, MessageData* data) {
  auto* post = new delayed_post{this, handler, id, data, handler ? handler->life_ : nullptr};
  GSource* source = g_timeout_source_new(delay_ms < 0 ? 0 : static_cast<guint>(delay_ms));
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        auto* post = static_cast<delayed_post*>(p);
        Entry entry;
        entry.msg.phandler = post->handler;
        entry.msg.message_id = post->id;
        entry.msg.pdata.reset(post->data);
        // Ownership has moved to the entry; the null keeps the destroy callback, which also runs
        // for a timer that never fired, from deleting the data twice.
        post->data = nullptr;
        entry.msg.ts_posted = Time();
        entry.life = post->life;
        post->thread->Enqueue(std::move(entry));
        return G_SOURCE_REMOVE;
      },
      post,
      [](gpointer p) {
        auto* post = static_cast<delayed_post*>(p);
        delete post->data;
        delete post;
      });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void Thread::PostTask(std::function<void()> task) {
  Entry entry;
  entry.task = std::move(task);
  Enqueue(std::move(entry));
}

void Thread::Invoke(const std::function<void()>& task) {
  // Waiting on its own queue here would block the very thread that has to drain it.
  if (IsCurrent()) {
    task();
    return;
  }
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
  // Capturing the locals by reference works because the caller stays here until done is set; the
  // thread must therefore be draining its queue for the call to return.
  PostTask([&] {
    task();
    std::lock_guard<std::mutex> hold(done_lock);
    done = true;
    done_signal.notify_one();
  });
  std::unique_lock<std::mutex> wait(done_lock);
  done_signal.wait(wait, [&] { return done; });
}

size_t Thread::ProcessMessages() {
  if (!IsCurrent() || worker_.joinable()) return 0;
  size_t before = delivered_total_;
  // Fire the timers that are due (they move their messages to the queue), then drain what is
  // queued now, once.
  if (g_main_context_acquire(context_)) {
    // Does not wait for events, stops at the first iteration that dispatches nothing, and is
    // capped at 64 so sources that keep firing can't hold the caller.
    for (int i = 0; i < 64 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_release(context_);
  }
  Drain();
  return delivered_total_ - before;
}

}  // namespace talk_base
