// Signals and slots with disconnect on destroy. One global re-entrant lock guards every
// connection list and is held while a signal calls its slots, so an owner being destroyed on one
// thread waits for a call into it on another. The price: a slot that takes a data lock must never
// be reached from code that emits while holding that lock, so emitters set flags under their own
// locks and emit after letting go.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace talk_base {

std::recursive_mutex& SignalLock();

class has_slots;

class signal_base {
 public:
  virtual ~signal_base() = default;
  virtual void slot_owner_gone(has_slots* owner) = 0;
};

// Base of every object whose members are connected to signals.
class has_slots {
 public:
  has_slots() = default;
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;
  virtual ~has_slots() { disconnect_all(); }

  void disconnect_all() {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    std::vector<signal_base*> senders;
    senders.swap(senders_);
    for (signal_base* s : senders) s->slot_owner_gone(this);
  }

 private:
  template <class...>
  friend class signal;
  void add_sender(signal_base* s) {
    if (std::find(senders_.begin(), senders_.end(), s) == senders_.end()) senders_.push_back(s);
  }
  void remove_sender(signal_base* s) { senders_.erase(std::remove(senders_.begin(), senders_.end(), s), senders_.end()); }
  std::vector<signal_base*> senders_;
};

template <class... Args>
class signal : public signal_base {
 public:
  signal() = default;
  signal(const signal&) = delete;
  signal& operator=(const signal&) = delete;
  ~signal() override {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    *alive_ = false;
    disconnect_all();
  }

  template <class T>
  void connect(T* owner, void (T::*method)(Args...)) {
    connect(static_cast<has_slots*>(owner), [owner, method](Args... args) { (owner->*method)(args...); });
  }
  void connect(has_slots* owner, std::function<void(Args...)> slot) {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    slots_.push_back({owner, std::move(slot), ++next_serial_});
    owner->add_sender(this);
  }
  void disconnect(has_slots* owner) {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    drop(owner);
    owner->remove_sender(this);
  }
  void disconnect_all() {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    for (auto& c : slots_) c.owner->remove_sender(this);
    slots_.clear();
  }
  bool is_empty() const {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    return slots_.empty();
  }

  void operator()(Args... args) { emit(args...); }
  void emit(Args... args) {
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    // A slot may disconnect itself or others; walk a copy and skip what has gone meanwhile.
    // A slot may also destroy the signal itself (its socket deleted from a slot): then stop.
    std::vector<connection> copy = slots_;
    std::shared_ptr<bool> alive = alive_;
    for (auto& c : copy) {
      if (!*alive) return;
      if (still_connected(c.owner, c.serial)) c.slot(args...);
    }
  }

  void slot_owner_gone(has_slots* owner) override { drop(owner); }

 private:
  struct connection {
    has_slots* owner;
    std::function<void(Args...)> slot;
    unsigned serial = 0;
  };
  void drop(has_slots* owner) {
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [owner](const connection& c) { return c.owner == owner; }),
                 slots_.end());
  }
  bool still_connected(has_slots* owner, unsigned serial) const {
    for (auto& c : slots_)
      if (c.owner == owner && c.serial == serial) return true;
    return false;
  }
  std::vector<connection> slots_;
  unsigned next_serial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talk_base
