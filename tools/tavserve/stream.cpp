// Large searches: their own threads (a share of the workers), a bounded
// queue in front of them, and answers streamed from them.  The connection
// of a queued search is suspended until its search has found its stars
// (the head of the answer, and so its status, is known then) or until it
// has waited its time in the queue, when it gets 503 with Retry-After.
// The rows then pass through a window of a few hundred kilobytes: the
// search waits while the client has not taken them, and libmicrohttpd's
// reader suspends the connection while no bytes are ready, so that a
// request holds the same memory whatever its MAXREC.  An answer that
// fails after its head ends with an ERROR status (VOTable) or without
// the chunked encoding's last chunk (CSV, TSV): never a whole-looking cut.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "http.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Bytes the search may write ahead of the client, and its pieces.
constexpr size_t window = 256 * 1024;
constexpr size_t piece = 32 * 1024;

enum job_state { queued, running, ready, expired };

}  // namespace

struct srv_job {
  const srv_conf *c = nullptr;
  MHD_Connection *con = nullptr;
  srv_search s;
  int fmt = out_votable;
  int is_page = 0;
  srv_args page_args;
  pool_fn fn;              // another kind of answer (pool_submit_fn), or empty
  const char *fn_type = "";
  clock_type::time_point deadline;  // when it must have started

  std::mutex mu;
  std::condition_variable cv;
  int state = queued;
  int status = 200;
  const char *type = "";
  int damaged = 0;
  std::string pending;   // bytes written, not yet taken from taken on
  size_t taken = 0;
  int finished = 0;      // every byte is in pending
  int failed = 0;        // ...and they end short: the stream ends with an error
  int gone = 0;          // nobody takes the bytes any more
  int cancel = 0;        // the server stops
  int suspended = 0;     // the reader waits for bytes
};

namespace {

std::mutex mu;
std::condition_variable wake;
std::deque<std::shared_ptr<srv_job>> waiting;
std::vector<srv_job *> active;  // the jobs on a thread now
std::vector<std::thread> threads;
int stopping = 0;
size_t queue_max = 32;
int idle_s = 10, wait_s = 5;

// Under j.mu: the connection suspended for its head goes on.
void go_on(srv_job &j, int state) {
  j.state = state;
  MHD_resume_connection(j.con);
}

int job_flush(srv_writer *w) {
  auto &j = *static_cast<srv_job *>(w->user);
  std::unique_lock<std::mutex> lock(j.mu);
  if (j.state == running) {
    j.status = 200;
    j.type = j.fn ? j.fn_type : fmt_type(j.fmt);
    j.damaged = w->info.damaged;
    go_on(j, ready);
  }
  // A client that takes nothing for the idle timeout is given up.
  while (!j.gone && !j.cancel && j.pending.size() - j.taken >= window) {
    size_t before = j.taken;
    if (j.cv.wait_for(lock, std::chrono::seconds(idle_s)) == std::cv_status::timeout &&
        j.taken == before && j.pending.size() - j.taken >= window)
      j.gone = 1;
  }
  if (j.gone || j.cancel) return 1;
  j.pending.append(w->out);
  w->out.clear();
  if (j.suspended) {
    j.suspended = 0;
    MHD_resume_connection(j.con);
  }
  return 0;
}

void run_job(srv_job &j) {
  const srv_conf &c = *j.c;
  srv_writer w;
  int status = 200;
  const char *type = fmt_type(j.fmt);
  if (j.fn) {
    w.flush_at = piece;
    w.flush = job_flush;
    w.user = &j;
    status = j.fn(&w, &type);
    w.started = 1;
  } else if (j.is_page) {
    w.out = web_page(c, j.page_args, &status, &w.info.damaged);
    type = "text/html; charset=utf-8";
    w.started = status == 200;
    w.ok = 1;
  } else {
    w.flush_at = piece;
    w.flush = job_flush;
    w.user = &j;
    run_answer(c, j.s, j.fmt, &w);
  }
  // The buffers of a large search go back at once.
  thread_query_drop();
  std::lock_guard<std::mutex> lock(j.mu);
  if (j.state == running) {
    // Nothing went out yet: the whole answer, or the reason.
    if (!j.is_page && !w.started) failed_answer(j.s, j.fmt, w, &status, &type, &w.out);
    j.status = status;
    j.type = type;
    j.damaged = w.info.damaged;
    j.pending = std::move(w.out);
    j.finished = 1;
    go_on(j, ready);
    return;
  }
  j.pending.append(w.out);
  j.finished = 1;
  // A VOTable says ERROR in its tail; the plain tables have no place.
  j.failed = !w.ok && j.fmt != out_votable;
  if (j.suspended) {
    j.suspended = 0;
    MHD_resume_connection(j.con);
  }
}

void worker() {
  for (;;) {
    std::shared_ptr<srv_job> j;
    {
      std::unique_lock<std::mutex> lock(mu);
      wake.wait(lock, [] { return stopping || !waiting.empty(); });
      if (waiting.empty()) return;
      j = waiting.front();
      waiting.pop_front();
      std::lock_guard<std::mutex> jl(j->mu);
      if (stopping || clock_type::now() >= j->deadline) {
        go_on(*j, expired);
        continue;
      }
      j->state = running;
      active.push_back(j.get());
    }
    run_job(*j);
    std::lock_guard<std::mutex> lock(mu);
    active.erase(std::find(active.begin(), active.end(), j.get()));
  }
}

ssize_t reader(void *cls, uint64_t, char *buf, size_t max) {
  srv_job &j = **static_cast<std::shared_ptr<srv_job> *>(cls);
  std::lock_guard<std::mutex> lock(j.mu);
  size_t have = j.pending.size() - j.taken;
  if (have) {
    size_t n = std::min(have, max);
    memcpy(buf, j.pending.data() + j.taken, n);
    j.taken += n;
    if (j.taken == j.pending.size()) {
      j.pending.clear();
      j.taken = 0;
    }
    j.cv.notify_all();
    return static_cast<ssize_t>(n);
  }
  if (j.finished)
    return j.failed || j.gone ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
  j.suspended = 1;
  MHD_suspend_connection(j.con);
  return 0;
}

void reader_done(void *cls) {
  auto *p = static_cast<std::shared_ptr<srv_job> *>(cls);
  pool_detach(*p);
  delete p;
}

}  // namespace

void pool_start(const srv_conf &c) {
  std::lock_guard<std::mutex> lock(mu);
  queue_max = static_cast<size_t>(c.queue_max);
  idle_s = c.idle;
  wait_s = c.queue_wait;
  stopping = 0;
  for (int i = 0; i < c.heavy_workers; i++) threads.emplace_back(worker);
}

void pool_stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = 1;
    for (auto &j : waiting) {
      std::lock_guard<std::mutex> jl(j->mu);
      go_on(*j, expired);
    }
    waiting.clear();
    for (srv_job *j : active) {
      std::lock_guard<std::mutex> jl(j->mu);
      j->cancel = 1;
      j->cv.notify_all();
    }
  }
  wake.notify_all();
  for (std::thread &t : threads) t.join();
  threads.clear();
}

void pool_tick() {
  std::lock_guard<std::mutex> lock(mu);
  auto now = clock_type::now();
  for (auto it = waiting.begin(); it != waiting.end();) {
    if ((*it)->deadline > now) {
      ++it;
      continue;
    }
    std::lock_guard<std::mutex> jl((*it)->mu);
    go_on(**it, expired);
    it = waiting.erase(it);
  }
}

namespace {

std::shared_ptr<srv_job> enqueue(std::shared_ptr<srv_job> j) {
  j->deadline = clock_type::now() + std::chrono::seconds(wait_s);
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping || waiting.size() >= queue_max || threads.empty()) return nullptr;
    // Suspended before a thread can resume it.
    MHD_suspend_connection(j->con);
    waiting.push_back(j);
  }
  wake.notify_one();
  return j;
}

}  // namespace

std::shared_ptr<srv_job> pool_submit(const srv_conf &c, MHD_Connection *con, const srv_search &s,
                                     int fmt, const srv_args *page) {
  auto j = std::make_shared<srv_job>();
  j->c = &c;
  j->con = con;
  j->s = s;
  j->fmt = fmt;
  if (page) {
    j->is_page = 1;
    j->page_args = *page;
  }
  return enqueue(std::move(j));
}

std::shared_ptr<srv_job> pool_submit_fn(const srv_conf &c, MHD_Connection *con, pool_fn fn,
                                        const char *type, int fmt) {
  auto j = std::make_shared<srv_job>();
  j->c = &c;
  j->con = con;
  j->fmt = fmt;
  j->fn = std::move(fn);
  j->fn_type = type;
  return enqueue(std::move(j));
}

MHD_Result pool_answer(MHD_Connection *con, const std::shared_ptr<srv_job> &j) {
  std::unique_lock<std::mutex> lock(j->mu);
  if (j->state == queued || j->state == running) {
    // Not for us yet: wait again for the search.
    MHD_suspend_connection(con);
    return MHD_YES;
  }
  if (j->state == expired) {
    lock.unlock();
    return send_busy(con, wait_s);
  }
  if (j->status != 200) {
    std::string body = std::move(j->pending);
    int status = j->status, damaged = j->damaged;
    const char *type = j->type;
    lock.unlock();
    return send_text(con, status, type, std::move(body), damaged);
  }
  int damaged = j->damaged;
  const char *type = j->type;
  lock.unlock();
  auto *hold = new std::shared_ptr<srv_job>(j);
  MHD_Response *r =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, reader, hold, reader_done);
  if (!r) {
    reader_done(hold);
    return MHD_NO;
  }
  common_headers(r, damaged);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_Result ok = MHD_queue_response(con, 200, r);
  MHD_destroy_response(r);
  return ok;
}

void pool_detach(const std::shared_ptr<srv_job> &j) {
  std::lock_guard<std::mutex> lock(j->mu);
  j->gone = 1;
  j->cv.notify_all();
}
