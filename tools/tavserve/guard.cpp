// The connection guard: what libmicrohttpd does not bound.  Its idle
// timeout restarts with every byte, so a client that sends its request head
// (or body) a byte at a time would hold a connection for ever, and enough
// of them would fill the connection limit.  Here each connection has a
// deadline for its request head (the head timeout, and after an answer on
// a kept-alive connection the idle timeout on top) and for a body a route
// takes (the body timeout), and when half of the connection
// limit is in use the oldest connection still waiting for its head is cut,
// so that a new client always finds room.  A connection is cut by shutting
// its socket down, which libmicrohttpd sees as the client's close.
#include "http.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

struct conn {
  int fd;
  int waiting;              // 1: no whole request head yet
  clock_type::time_point deadline;
  std::list<conn *>::iterator at;
  req_state req;
  MHD_Connection *mhd;
  std::thread::id worker;  // the thread that serves the connection
  clock_type::time_point line_at;  // when its last request line came
};

std::mutex mu;
std::condition_variable wake;
std::list<conn *> conns;  // in the order of their deadlines' start
int head_s = 5, idle_s = 10;
size_t room = 512;        // connections at which the oldest waiting one is cut
int running = 0;
std::thread watcher;

void cut(conn *k) {
  shutdown(k->fd, SHUT_RDWR);
  k->waiting = 0;
}

// Called with mu held: the connection moves to the end, with a new deadline.
void rearm(conn *k, int seconds) {
  conns.erase(k->at);
  k->at = conns.insert(conns.end(), k);
  k->waiting = 1;
  k->deadline = clock_type::now() + std::chrono::seconds(seconds);
}

void watch() {
  std::unique_lock<std::mutex> lock(mu);
  while (running) {
    wake.wait_for(lock, std::chrono::milliseconds(200));
    auto now = clock_type::now();
    for (conn *k : conns)
      if (k->waiting && k->deadline <= now) cut(k);
    // The queue's deadlines and the log's counts, outside the lock.
    lock.unlock();
    pool_tick();
    log_flush(0);
    lock.lock();
  }
}

conn *of(MHD_Connection *con) {
  const MHD_ConnectionInfo *i = MHD_get_connection_info(con, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return i ? static_cast<conn *>(i->socket_context) : nullptr;
}

}  // namespace

void guard_start(const srv_conf &c) {
  std::lock_guard<std::mutex> lock(mu);
  head_s = c.head_timeout;
  idle_s = c.idle;
  room = static_cast<size_t>(c.max_conn / 2);
  running = 1;
  watcher = std::thread(watch);
}

void guard_stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    running = 0;
  }
  wake.notify_all();
  if (watcher.joinable()) watcher.join();
}

void on_connection(void *, MHD_Connection *con, void **ctx, MHD_ConnectionNotificationCode code) {
  std::lock_guard<std::mutex> lock(mu);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo *i = MHD_get_connection_info(con, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto *k = new (std::nothrow)
        conn{i ? i->connect_fd : -1, 1, clock_type::now(), conns.end(), req_state(), con,
             std::this_thread::get_id(), clock_type::time_point()};
    if (!k) return;
    k->at = conns.insert(conns.end(), k);
    rearm(k, head_s);
    *ctx = k;
    if (conns.size() > room)
      for (conn *old : conns)
        if (old->waiting && old != k && old->fd >= 0) {
          cut(old);
          break;
        }
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *ctx) {
    auto *k = static_cast<conn *>(*ctx);
    conns.erase(k->at);
    delete k;
    *ctx = nullptr;
  }
}

void guard_head_done(MHD_Connection *con) {
  std::lock_guard<std::mutex> lock(mu);
  if (conn *k = of(con)) k->waiting = 0;
}

void guard_body(MHD_Connection *con, int seconds) {
  std::lock_guard<std::mutex> lock(mu);
  if (conn *k = of(con)) rearm(k, seconds);
}

void guard_answered(MHD_Connection *con) {
  std::lock_guard<std::mutex> lock(mu);
  if (conn *k = of(con)) rearm(k, idle_s + head_s);
}

req_state *guard_request(MHD_Connection *con) {
  std::lock_guard<std::mutex> lock(mu);
  conn *k = of(con);
  return k ? &k->req : nullptr;
}

void guard_line(MHD_Connection *con) {
  std::lock_guard<std::mutex> lock(mu);
  if (conn *k = of(con)) k->line_at = clock_type::now();
}

MHD_Connection *guard_parsed_head() {
  std::lock_guard<std::mutex> lock(mu);
  auto me = std::this_thread::get_id();
  conn *best = nullptr;
  for (conn *k : conns) {
    // Only this thread's connections: libmicrohttpd reads their state here.
    if (k->worker != me || !k->waiting || k->req.begun || k->req.refused || !k->req.seen) continue;
    const MHD_ConnectionInfo *i =
        MHD_get_connection_info(k->mhd, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    // Of several, the one whose request line came last.
    if (i && i->header_size > 0 && (!best || k->line_at > best->line_at)) best = k;
  }
  return best ? best->mhd : nullptr;
}
