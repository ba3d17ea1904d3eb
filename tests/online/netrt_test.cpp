// The network runtime: queues, delayed posts, the main thread's drain, dead handlers, signals,
// the wrapping tick and addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "online/main_thread_queue.h"
#include "online/netrt/netrt.h"

namespace {

using talk_base::Message;
using talk_base::Thread;

// Records the ids it gets, and on which thread.
class Recorder : public talk_base::MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    std::lock_guard<std::mutex> hold(lock);
    ids.push_back(msg->message_id);
    if (msg->pdata) payloads.push_back(static_cast<talk_base::TypedMessageData<int>*>(msg->pdata.get())->data());
    thread = std::this_thread::get_id();
  }
  std::vector<uint32_t> Ids() {
    std::lock_guard<std::mutex> hold(lock);
    return ids;
  }
  std::mutex lock;
  std::vector<uint32_t> ids;
  std::vector<int> payloads;
  std::thread::id thread;
};

template <class F>
bool WaitFor(F done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(NetrtThread, PostsArriveInOrderOnTheTargetThreadWithTheirPayloads) {
  Thread worker;
  ASSERT_TRUE(worker.Start());
  Recorder recorder;
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 200; ++i) {
    worker.Post(&recorder, i, new talk_base::TypedMessageData<int>(int(i) * 3));
    expected.push_back(i);
  }
  ASSERT_TRUE(WaitFor([&] { return recorder.Ids().size() == expected.size(); }));
  EXPECT_EQ(recorder.Ids(), expected);
  EXPECT_EQ(recorder.payloads[199], 597);
  EXPECT_NE(recorder.thread, std::this_thread::get_id());
  bool ran_there = false;
  worker.Invoke([&] { ran_there = worker.IsCurrent(); });
  EXPECT_TRUE(ran_there);
  worker.Stop();
}

TEST(NetrtThread, DelayedPostComesAfterLaterImmediateOnes) {
  Thread worker;
  worker.Start();
  Recorder recorder;
  worker.PostDelayed(30, &recorder, 1);
  worker.Post(&recorder, 2);
  ASSERT_TRUE(WaitFor([&] { return recorder.Ids().size() == 2; }));
  EXPECT_EQ(recorder.Ids(), (std::vector<uint32_t>{2, 1}));
}

TEST(NetrtThread, StoppedThreadDropsWhatIsStillQueued) {
  Recorder recorder;
  {
    Thread worker;
    worker.Start();
    worker.PostDelayed(60000, &recorder, 1, new talk_base::TypedMessageData<int>(1));
  }  // the payload goes with the queue (the leak checker would see it otherwise)
  EXPECT_TRUE(recorder.Ids().empty());
}

// A started thread that stands still inside one of its events past the watchdog's limit is named
// with the step it stands in, and how the system sees it; once it runs on, how long it stood. A
// loaded machine may hold the thread up for a moment of its own first: the reports looked for are
// those of the step the test makes it stand in.
TEST(NetrtWatchdog, NamesTheStepAThreadStandsStillInAndHowLongItStood) {
  constexpr uint32_t limit_ms = 300;
  Thread worker;
  ASSERT_TRUE(worker.Start());
  std::mutex reports_lock;
  std::vector<talk_base::thread_stall> reports;
  talk_base::ThreadWatchdog watchdog(&worker, limit_ms, [&](const talk_base::thread_stall& s) {
    std::lock_guard<std::mutex> hold(reports_lock);
    reports.push_back(s);
  });
  auto find = [&](bool over) {
    std::lock_guard<std::mutex> hold(reports_lock);
    for (const auto& r : reports)
      if (r.over == over && r.step == "waiting for the test's lock") return r;
    talk_base::thread_stall none;
    none.over = !over;
    return none;
  };
  std::mutex held;
  held.lock();
  std::atomic<bool> taken{false};
  worker.PostTask([&] {
    talk_base::ThreadStep step("waiting for the test's lock");
    std::lock_guard<std::mutex> hold(held);
    taken = true;
  });
  ASSERT_TRUE(WaitFor([&] { return find(false).over == false; }));
  const talk_base::thread_stall standing = find(false);
  EXPECT_GE(standing.stood_ms, limit_ms);
  EXPECT_EQ(standing.system.rfind("sleeping", 0), 0u) << standing.system;
  EXPECT_FALSE(taken);
  held.unlock();
  ASSERT_TRUE(WaitFor([&] { return find(true).over; }));
  EXPECT_TRUE(taken);
  EXPECT_GE(find(true).stood_ms, standing.stood_ms);
  worker.Stop();
}

// The watchdog's judgement over the ticks of its checks (a quarter of the limit apart) and of the
// loop's last round: a loop that goes round within the limit runs; one that does not stands, said
// once, and runs again when it goes round. A check that itself comes a limit late finds the whole
// program stood still (stopped, or the machine asleep), which blames no thread: a stall counts from
// the watchdog's return. Ticks wrap.
TEST(NetrtWatchdog, JudgesAStallByTheLoopsRoundsAndNotByAStopOfTheWholeProgram) {
  using judge = talk_base::stall_judge;
  struct check {
    uint32_t now, last_round;
    judge::verdict expected;
    uint32_t stood_ms = 0;  // at STANDS
  };
  const uint32_t w = 0xFFFFFF00u;  // 256 ms before the wrap
  const std::vector<std::pair<const char*, std::vector<check>>> cases = {
      {"not run yet", {{100, 0, judge::RUNS}, {5000, 0, judge::RUNS}}},
      {"goes round", {{100, 90, judge::RUNS}, {350, 340, judge::RUNS}, {600, 340, judge::RUNS}, {850, 340, judge::RUNS}}},
      {"stands, then runs again",
       {{100, 90, judge::RUNS},
        {850, 90, judge::RUNS},
        {1100, 90, judge::STANDS, 1010},
        {1350, 90, judge::STILL_STANDS},
        {1600, 1550, judge::RUNS_AGAIN},
        {1850, 1800, judge::RUNS}}},
      {"the whole program stood still", {{100, 90, judge::RUNS}, {5100, 90, judge::RUNS}, {5350, 5300, judge::RUNS}}},
      {"stood still, and the loop stands on",
       {{100, 90, judge::RUNS}, {5100, 90, judge::RUNS}, {5850, 90, judge::RUNS}, {6100, 90, judge::STANDS, 1000}}},
      {"across the wrap",
       {{w, w - 10, judge::RUNS}, {w + 250, w - 10, judge::RUNS}, {w + 1000, w - 10, judge::STANDS, 1010},
        {w + 1250, w + 1200, judge::RUNS_AGAIN}}},
  };
  for (const auto& [name, checks] : cases) {
    SCOPED_TRACE(name);
    judge j(1000);
    for (size_t i = 0; i < checks.size(); ++i) {
      const check& c = checks[i];
      EXPECT_EQ(j.Check(c.now, c.last_round), c.expected) << "check " << i;
      if (c.expected == judge::STANDS) {
        EXPECT_EQ(j.stood_ms(), c.stood_ms) << "check " << i;
      }
    }
  }
}

TEST(NetrtMainQueue, RunsOnlyWhenTheFrameDrainsItAndDropsMessagesOfDeadHandlers) {
  Thread* main = Thread::Current();
  talk_base::ProcessMainThreadMessages();  // whatever an earlier test left
  Recorder alive;
  auto* doomed = new Recorder();
  std::thread poster([&] {
    main->Post(&alive, 1);
    main->Post(doomed, 2);
    main->Post(&alive, 3);
  });
  poster.join();
  EXPECT_TRUE(alive.Ids().empty());
  delete doomed;
  EXPECT_EQ(talk_base::ProcessMainThreadMessages(), 2u);
  EXPECT_EQ(alive.Ids(), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(talk_base::ProcessMainThreadMessages(), 0u);
}

// A handler that posts to itself while being delivered: served on the next drain, not this one.
class Reposter : public talk_base::MessageHandler {
 public:
  void OnMessage(Message*) override {
    ++count;
    Thread::Current()->Post(this, 0);
  }
  int count = 0;
};

TEST(NetrtMainQueue, AMessagePostedDuringTheDrainWaitsForTheNextFrame) {
  talk_base::ProcessMainThreadMessages();
  Reposter r;
  Thread::Current()->Post(&r, 0);
  talk_base::ProcessMainThreadMessages();
  EXPECT_EQ(r.count, 1);
  talk_base::ProcessMainThreadMessages();
  EXPECT_EQ(r.count, 2);
}

TEST(NetrtMainQueue, DelayedPostToTheMainThreadWaitsUntilDue) {
  talk_base::ProcessMainThreadMessages();
  Recorder recorder;
  Thread::Current()->PostDelayed(3600000, &recorder, 9);  // an hour: never in this test
  Thread::Current()->PostDelayed(1, &recorder, 1);
  ASSERT_TRUE(WaitFor([&] {
    talk_base::ProcessMainThreadMessages();
    return !recorder.Ids().empty();
  }));
  EXPECT_EQ(recorder.Ids(), std::vector<uint32_t>{1});
}

class Listener : public talk_base::has_slots {
 public:
  void OnValue(int v) { got.push_back(v); }
  std::vector<int> got;
};

TEST(NetrtSignal, SlotsOfDestroyedOwnersAreNoLongerCalled) {
  talk_base::signal<int> changed;
  Listener kept;
  auto* gone = new Listener();
  changed.connect(&kept, &Listener::OnValue);
  changed.connect(gone, &Listener::OnValue);
  changed(1);
  EXPECT_EQ(gone->got, std::vector<int>{1});
  delete gone;
  changed(2);
  EXPECT_EQ(kept.got, (std::vector<int>{1, 2}));
  changed.disconnect(&kept);
  changed(3);
  EXPECT_EQ(kept.got, (std::vector<int>{1, 2}));
  EXPECT_TRUE(changed.is_empty());
}

TEST(NetrtSignal, AnOwnerMayOutliveItsSignalAndASlotMayDisconnectOthers) {
  Listener owner, other;
  {
    talk_base::signal<int> s;
    s.connect(&owner, [&](int) { s.disconnect(&other); });
    s.connect(&other, &Listener::OnValue);
    s(5);
    EXPECT_TRUE(other.got.empty());
  }
  owner.disconnect_all();  // the signal is gone; nothing left to touch
}

TEST(NetrtTick, DifferencesHoldAcrossTheWrap) {
  struct row {
    uint32_t later, earlier;
    int32_t diff;
  } rows[] = {
      {100, 40, 60}, {40, 100, -60}, {5, 0xFFFFFFFBu, 10}, {0xFFFFFFFBu, 5, -10}, {0x80000000u, 0, INT32_MIN},
  };
  for (auto& r : rows) EXPECT_EQ(talk_base::TimeDiff(r.later, r.earlier), r.diff);
  EXPECT_TRUE(talk_base::TimeIsLater(0xFFFFFFF0u, 0x10u));
  EXPECT_FALSE(talk_base::TimeIsLater(0x10u, 0xFFFFFFF0u));
  EXPECT_TRUE(talk_base::TimeIsLaterOrEqual(7, 7));

  // With the clock a hair before the wrap, a stamp taken now is still earlier than one taken
  // after the wrap.
  uint32_t now = talk_base::Time();
  talk_base::SetTimeOffsetForTesting(0xFFFFFFFFu - now - 2);
  uint32_t before = talk_base::Time();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  uint32_t after = talk_base::Time();
  talk_base::SetTimeOffsetForTesting(0);
  EXPECT_LT(after, before);  // it wrapped
  EXPECT_TRUE(talk_base::TimeIsLater(before, after));
  EXPECT_NE(talk_base::TimeNonZero(), 0u);
}

TEST(NetrtAddress, NumericAddressesOnlyAndTheRetryPolicy) {
  struct row {
    const char* text;
    bool ok;
    uint32_t ip;
  } rows[] = {
      {"127.0.0.1", true, 0x7F000001u}, {"255.255.255.255", true, 0xFFFFFFFFu}, {"0.0.0.0", true, 0},
      {"256.0.0.1", false, 0},           {"1.2.3", false, 0},                    {"1.2.3.4.5", false, 0},
      {"1..2.3", false, 0},              {" 1.2.3.4", false, 0},                 {"1.2.3.4 ", false, 0},
      {"0001.2.3.4", false, 0},          {"example.com", false, 0},              {"", false, 0},
  };
  for (auto& r : rows) {
    uint32_t ip = 0;
    EXPECT_EQ(talk_base::ParseNumericIPv4(r.text, &ip), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(ip, r.ip) << r.text;
    }
  }
  talk_base::SocketAddress numeric("10.1.2.3", 5000);
  EXPECT_FALSE(numeric.IsUnresolved());
  EXPECT_EQ(numeric.ToString(), "10.1.2.3:5000");
  talk_base::SocketAddress named("turn.example.invalid", 5000);
  EXPECT_TRUE(named.IsUnresolved());
  EXPECT_TRUE(named.IsValid());
  EXPECT_EQ(named.ip(), 0u);
  EXPECT_FALSE(talk_base::SocketAddress("10.1.2.3", 0).IsValid());
  talk_base::SocketAddress local("localhost", 7000);
  EXPECT_TRUE(local.ResolveIP());
  EXPECT_EQ(local.ip(), 0x7F000001u);

  // Ten quick retries, then once a minute.
  EXPECT_EQ(talk_base::DnsRetryDelayMs(1), 10000u);
  EXPECT_EQ(talk_base::DnsRetryDelayMs(10), 10000u);
  EXPECT_EQ(talk_base::DnsRetryDelayMs(11), 60000u);
  EXPECT_EQ(talk_base::DnsRetryDelayMs(1000), 60000u);
}

}  // namespace
