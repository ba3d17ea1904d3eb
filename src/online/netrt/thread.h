// Threads with FIFO message queues on GLib main contexts.
//
// A started Thread runs a GLib main loop on its own context: its queue, its delayed posts, and any
// GLib source the online code attaches there (sockets, the ICE agent) all run on that one thread.
// A thread that was not started by us (the main thread) gets a wrapped Thread from Current(); its
// queue runs only when that thread calls ProcessMessages, which the frame does once per frame.
//
// Messages name their handler. A handler's destructor marks it dead under its own lock, which a
// delivery holds while it runs, so a message for a dead handler is dropped and a handler is never
// destroyed in the middle of a delivery on another thread.
//
// A started thread stamps the tick each time its loop goes round (on both sides of its poll) and
// keeps a step, a static text naming what it is doing (ThreadStep); a watchdog (watchdog.h) reads
// both from another thread to tell that the thread stood still, and where. A stamp and a step cost
// an atomic store each, cheap enough for every packet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace talk_base {

class MessageData {
 public:
  virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(T data) : data_(std::move(data)) {}
  T& data() { return data_; }

 private:
  T data_;
};

class MessageHandler;
struct HandlerLife;
class Thread;

// Names what the calling thread does until the scope ends, for a watchdog's report should the
// thread stand still inside it. Only a started Thread keeps steps; elsewhere a step costs a
// thread-local read. `what` is a static text; `detail`, when given, is read when a report is made:
// what the holder of a lock being waited for is doing with it (null: nobody holds it); it must
// live until the step ends, and no longer is it read.
class ThreadStep {
 public:
  explicit ThreadStep(const char* what, const std::atomic<const char*>* detail = nullptr);
  ~ThreadStep();
  ThreadStep(const ThreadStep&) = delete;
  ThreadStep& operator=(const ThreadStep&) = delete;

 private:
  Thread* thread_;
  const std::atomic<const char*>* detail_;
  const char* previous_ = nullptr;
  const std::atomic<const char*>* previous_detail_ = nullptr;
};

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  std::unique_ptr<MessageData> pdata;
  uint32_t ts_posted = 0;
};

class MessageHandler {
 public:
  MessageHandler();
  virtual ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
  virtual void OnMessage(Message* msg) = 0;

 protected:
  // No message reaches this handler once this returns (a delivery under way is waited for). A
  // handler that other threads post to calls it first thing in its own destructor: the base
  // destructor runs too late, when the derived object is already gone.
  void StopMessages();

 private:
  friend class Thread;
  std::shared_ptr<HandlerLife> life_;
};

class Thread {
 public:
  Thread();
  ~Thread();  // stops and joins a started thread; queued messages are dropped
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The calling thread's object; a thread we did not start is wrapped on first use and keeps
  // its wrapper until it ends.
  static Thread* Current();

  bool Start();
  void Quit();   // the loop ends after the message being delivered
  void Join();
  void Stop() { Quit(); Join(); }
  bool IsCurrent() const;
  bool IsRunning() const { return worker_.joinable(); }

  // Thread-safe. `data` is owned by the queue from here on.
  void Post(MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);
  void PostDelayed(int delay_ms, MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);
  // A task with no handler: it cannot be dropped, so it must not outlive what it captures.
  void PostTask(std::function<void()> task);
  // Runs the task on this thread and waits for it; at once when called from this thread.
  void Invoke(const std::function<void()>& task);

  // Delivers what is queued and due now, without waiting; returns the number delivered.
  // Only on this thread, and only for a thread that runs no loop of its own.
  size_t ProcessMessages();

  // The GLib context of this thread, for sources and agents that must run on it.
  GMainContext* context() const { return context_; }

  // What a watchdog reads, from any thread. The tick when the loop last went round (0 before it
  // ran); the longest time between two rounds since the last call, which it resets; the step, with
  // its detail (see ThreadStep); the thread's id as the system knows it (0 before it ran).
  uint32_t last_round() const { return last_round_.load(std::memory_order_relaxed); }
  uint32_t TakeLongestRoundGap() { return longest_gap_.exchange(0, std::memory_order_relaxed); }
  std::string DescribeStep() const;  // "what, held by <detail>"
  uint64_t system_id() const { return system_id_.load(std::memory_order_relaxed); }

 private:
  friend class ThreadStep;
  struct Entry {
    Message msg;
    std::shared_ptr<HandlerLife> life;
    std::function<void()> task;
  };
  static int DrainSource(void* self);
  friend struct thread_loop;
  void StampRound();
  void Enqueue(Entry entry);
  void ScheduleDrain();
  size_t Drain();
  bool Deliver(Entry& entry);
  void Run();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread worker_;
  std::thread::id id_;
  bool wrapped_ = false;

  std::mutex lock_;
  std::deque<Entry> queue_;
  bool drain_scheduled_ = false;
  std::atomic<size_t> delivered_total_{0};

  std::atomic<uint32_t> last_round_{0};
  std::atomic<uint32_t> longest_gap_{0};
  std::atomic<const char*> step_{nullptr};
  std::atomic<const std::atomic<const char*>*> step_detail_{nullptr};
  mutable std::mutex detail_lock_;
  std::atomic<uint64_t> system_id_{0};
};

}  // namespace talk_base
