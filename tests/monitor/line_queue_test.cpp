// The line's queue on its own: requesters in turn, each in its order, a bound,
// a requester forgotten, deadlines, refusals and the close at the stop.
#include "line_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Jobs that write what happened to them into one list.
struct Journal {
  std::vector<std::string> entries;
  LineJob Job(unsigned long long requester, const std::string &name,
              Clock::time_point deadline = Clock::time_point::max()) {
    LineJob job;
    job.requester = requester;
    job.who = name;
    job.run = [this, name](LineContext &) { entries.push_back("ran " + name); };
    job.refuse = [this, name](const std::string &why) {
      entries.push_back("refused " + name + ": " + why);
    };
    job.deadline = deadline;
    return job;
  }
};

// What the poller does, without a line: takes each job and "runs" it.
std::vector<std::string> Names(LineQueue &queue) {
  std::vector<std::string> names;
  for (LineJob job; queue.Take(&job);) names.push_back(job.who);
  return names;
}

TEST(LineQueue, RequestersTakeTurnsAndEachKeepsItsOrder) {
  LineQueue queue;
  Journal journal;
  for (const char *name : {"a1", "a2", "a3", "a4"}) ASSERT_TRUE(queue.Submit(journal.Job(1, name)));
  ASSERT_TRUE(queue.Submit(journal.Job(2, "b1")));
  ASSERT_TRUE(queue.Submit(journal.Job(2, "b2")));
  ASSERT_TRUE(queue.Submit(journal.Job(3, "c1")));
  // a flood of one requester waits behind one job of each other.
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
  EXPECT_TRUE(journal.entries.empty()) << "taking runs nothing";
}

TEST(LineQueue, AFullQueueAndAClosedOneTakeNothingAndCallNothing) {
  LineQueue queue(3);
  Journal journal;
  for (const char *name : {"a", "b", "c"}) ASSERT_TRUE(queue.Submit(journal.Job(1, name)));
  EXPECT_FALSE(queue.Submit(journal.Job(2, "d"))) << "full";
  EXPECT_TRUE(journal.entries.empty());

  queue.Close("the monitor stopped");
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"refused a: the monitor stopped",
                                                       "refused b: the monitor stopped",
                                                       "refused c: the monitor stopped"}));
  EXPECT_FALSE(queue.Submit(journal.Job(1, "e"))) << "closed";
  LineJob job;
  EXPECT_FALSE(queue.Take(&job));
  EXPECT_EQ(journal.entries.size(), 3u);
  // A closed queue never makes its poller wait.
  EXPECT_FALSE(queue.WaitForJob(Clock::now() + std::chrono::hours(1)));
}

TEST(LineQueue, AnInterruptEndsTheWaitingPollersWaitAndKeepsTheJobsForClose) {
  LineQueue queue;
  Journal journal;
  std::thread poller([&] { EXPECT_FALSE(queue.WaitForJob(Clock::now() + std::chrono::hours(1))); });
  queue.Interrupt();
  poller.join();
  EXPECT_FALSE(queue.WaitForJob(Clock::now() + std::chrono::hours(1))) << "and every later wait";
  EXPECT_TRUE(queue.Submit(journal.Job(1, "a")));
  EXPECT_TRUE(queue.WaitForJob(Clock::now() + std::chrono::hours(1)));
  queue.Close("the monitor stopped");
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"refused a: the monitor stopped"}));
}

TEST(LineQueue, AForgottenRequesterLosesItsJobsWithoutACallAndOthersKeepTheirTurn) {
  LineQueue queue(4);
  Journal journal;
  ASSERT_TRUE(queue.Submit(journal.Job(1, "a1")));
  ASSERT_TRUE(queue.Submit(journal.Job(2, "b1")));
  ASSERT_TRUE(queue.Submit(journal.Job(1, "a2")));
  ASSERT_TRUE(queue.Submit(journal.Job(2, "b2")));
  queue.Forget(1);
  queue.Forget(7);  // one that never asked
  EXPECT_TRUE(journal.entries.empty());
  ASSERT_TRUE(queue.Submit(journal.Job(3, "c1"))) << "its room is free again";
  ASSERT_TRUE(queue.Submit(journal.Job(3, "c2")));
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"b1", "c1", "b2", "c2"}));
}

TEST(LineQueue, AJobPastItsDeadlineIsRefusedWhenTakenAndNeverHandedOut) {
  LineQueue queue;
  Journal journal;
  const Clock::time_point now = Clock::now();
  ASSERT_TRUE(queue.Submit(journal.Job(1, "late", now - std::chrono::milliseconds(1))));
  ASSERT_TRUE(queue.Submit(journal.Job(2, "due", now + std::chrono::hours(1))));
  // Its time counts from its submission: the deadline is taken right before it.
  ASSERT_TRUE(
      queue.Submit(journal.Job(1, "also late", Clock::now() + std::chrono::milliseconds(30))));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"due"}));
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[0].rfind("refused late: not served within ", 0), 0u)
      << journal.entries[0];
  EXPECT_EQ(journal.entries[1], "refused also late: not served within 0.03 s: the line is busy");
}

TEST(LineQueue, RefuseAllEmptiesItAndItTakesJobsAgainAfterwards) {
  LineQueue queue;
  Journal journal;
  ASSERT_TRUE(queue.Submit(journal.Job(1, "a")));
  ASSERT_TRUE(queue.Submit(journal.Job(2, "b")));
  queue.RefuseAll("the sensor is offline: cannot connect");
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"refused a: the sensor is offline: cannot connect",
                                      "refused b: the sensor is offline: cannot connect"}));
  EXPECT_FALSE(queue.WaitForJob(Clock::now()));
  ASSERT_TRUE(queue.Submit(journal.Job(1, "c")));
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"c"}));
}

TEST(LineQueue, AWaitingPollerWakesForAJobAndARefusalMaySubmitAgain) {
  LineQueue queue;
  Journal journal;
  std::thread submitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Submit(journal.Job(1, "a"));
  });
  // Long before the hour is up, the job wakes it.
  EXPECT_TRUE(queue.WaitForJob(Clock::now() + std::chrono::hours(1)));
  submitter.join();
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"a"}));

  // A refusal runs outside the queue's lock: answering it by asking again works.
  LineJob retry;
  retry.requester = 2;
  retry.who = "retry";
  retry.refuse = [&](const std::string &) { queue.Submit(journal.Job(2, "again")); };
  ASSERT_TRUE(queue.Submit(std::move(retry)));
  queue.RefuseAll("offline");
  EXPECT_EQ(Names(queue), (std::vector<std::string>{"again"}));
}

}  // namespace
