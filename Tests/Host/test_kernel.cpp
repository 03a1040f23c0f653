// The event kernel's order: earliest first, the first added on a tie, and
// every reschedule seen, whether the model whose events run makes it for
// itself, for another model, or a model is moved between events.
#include <functional>
#include <string>
#include <vector>

#include "firmware_test.h"
#include "kernel.h"

namespace {

using tovane::host::Cycles;
using tovane::host::kernel;
using tovane::host::kNever;

// Runs its scripted events: at each, notes "name@time" and calls the script,
// which says when it runs next (kNever: done) and may move other models.
class Scripted final : public tovane::host::TimedModel {
 public:
  Scripted(std::string name, std::vector<std::string>& seen) : name_(std::move(name)), seen_(seen) {}
  void at(Cycles t) { schedule(t); }
  std::function<Cycles(Cycles)> script = [](Cycles) { return kNever; };
  void run_events(Cycles now) override {
    seen_.push_back(name_ + "@" + std::to_string(now));
    schedule(script(now));
  }

 private:
  std::string name_;
  std::vector<std::string>& seen_;
};

class Kernel : public FirmwareTest {
 protected:
  std::vector<std::string> seen;
  Scripted a{"a", seen}, b{"b", seen}, c{"c", seen};
  void SetUp() override {
    FirmwareTest::SetUp();
    for (Scripted* m : {&a, &b, &c}) kernel().add(m);
  }
};

// A model that runs again soon keeps its turn without a scan only while it
// stays first: each case fails if the kernel keeps the model whose events ran
// when another one is due first or ties with it and was added first.
TEST_F(Kernel, RunsTheEarliestEventFirstAndTheFirstAddedOnATie) {
  a.script = [](Cycles now) { return now < 30 ? now + 10 : kNever; };  // 10, 20, 30
  b.script = [](Cycles now) { return now == 5 ? 20 : kNever; };         // 5, then 20 like a
  c.script = [](Cycles now) { return now == 25 ? 30 : kNever; };        // 25, then 30 like a
  a.at(10);
  b.at(5);
  c.at(25);
  kernel().run_until(100);
  EXPECT_EQ(seen, (std::vector<std::string>{"b@5", "a@10", "a@20", "b@20", "c@25", "a@30", "c@30"}));
}

TEST_F(Kernel, AMoveOfAnotherModelByTheRunningOneOrBetweenEventsIsSeen) {
  // a runs at 10 and 20 and, at 10, moves c from 100 to 15: c runs between.
  a.script = [this](Cycles now) {
    if (now == 10) c.at(15);
    return now < 20 ? now + 10 : kNever;
  };
  a.at(10);
  b.at(50);
  c.at(100);
  kernel().run_until(12);
  // Between events: b moved from 50 to 13, before a's 20 and c's 15.
  b.at(13);
  kernel().run_until(100);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@10", "b@13", "c@15", "a@20"}));
}

TEST_F(Kernel, StopsAtTheLimitAndGoesOnFromThere) {
  a.script = [](Cycles now) { return now + 10; };
  a.at(10);
  b.at(25);
  kernel().run_until(24);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@10", "a@20"}));
  EXPECT_EQ(kernel().now(), 24u);
  EXPECT_FALSE(kernel().run_next(24));
  EXPECT_TRUE(kernel().run_next(25));
  EXPECT_EQ(seen.back(), "b@25");
}

}  // namespace
