// Threads that run the tasks handed to them, for the parts of an import
// that can run side by side: checking blocks of rows and packing regions.
// The caller takes each task's result in its own order, so what it writes
// does not depend on which thread ran what.
#include "tavmake.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <thread>

struct pool_impl {
  std::mutex m;
  std::condition_variable work, done;
  std::deque<task *> queue;
  int stop = 0;
  std::vector<std::thread> threads;

  void run() {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      work.wait(g, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      task *t = queue.front();
      queue.pop_front();
      g.unlock();
      t->run();
      g.lock();
      t->state = 2;
      done.notify_all();
    }
  }
};

workers::workers(int n) : p(new pool_impl) {
  for (int i = 0; i < n; i++) p->threads.emplace_back([this] { p->run(); });
}

workers::~workers() {
  {
    std::lock_guard<std::mutex> g(p->m);
    p->stop = 1;
  }
  p->work.notify_all();
  for (std::thread &t : p->threads) t.join();
}

void workers::submit(task &t) {
  if (p->threads.empty()) {
    t.run();
    t.state = 2;
    return;
  }
  {
    std::lock_guard<std::mutex> g(p->m);
    t.state = 1;
    p->queue.push_back(&t);
  }
  p->work.notify_one();
}

void workers::wait(task &t) {
  if (p->threads.empty()) return;
  std::unique_lock<std::mutex> g(p->m);
  p->done.wait(g, [&] { return t.state != 1; });
}

int thread_count(const opts &op) {
  if (op.threads > 0) return op.threads;
  cpu_set_t set;
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::max(1, std::min(n, 16));
}
