// Asynchronous queries as UWS 1.1 jobs under /tap/async: created by POST,
// run on a bounded set of threads of their own, their results written to
// the work directory (under a temporary name, renamed when whole) and
// served from there.  Jobs live in memory: they are kept until their
// destruction time (--job-lifetime at most) up to --max-jobs at once, and
// their files (only those the server made) are removed with them.  The
// results together are bounded by --work-max.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <strings.h>
#include <thread>

#include "tap.h"
#include "tavtools.h"

// Runs queries apart from the requests that ask for them. tap_async() reads the path and method
// and creates, changes, lists or shows a job; PHASE=RUN puts it in the queue, a worker thread
// takes it into run(), and the query's output goes through to_file() into a file that
// send_result() serves later. Another thread, in reap(), answers the waits that have run out and
// drops jobs past their destruction time. Requests and threads meet in the state guarded by mu,
// and shared_ptr keeps a job alive after it has left the map. uws_start() sets up the directory
// and the threads, so it comes before the first job.
enum uws_phase { ph_pending, ph_queued, ph_executing, ph_completed, ph_error, ph_aborted };

// One job, shared by the map, the queue, the waiters and the thread that runs it. Its fields
// change under mu, but run() reads req and duration without it: that works because both are
// changed by requests only while the job is PENDING.
struct uws_job {
  std::string id, run_id;
  tap_request req;  // the job's parameters and uploaded files
  int phase = ph_pending;
  // Seconds since the epoch; 0 in started or ended means it has not happened, and time_elem() then
  // writes a nil element.
  time_t created = 0, started = 0, ended = 0, destruction = 0;
  int duration = 0;       // seconds the run may take
  std::string error;      // why the job ended in ERROR
  int fmt = tf_votable;
  std::string dir;        // its directory in the work directory, or ""
  std::string result;     // its result's file, once COMPLETED
  unsigned long long result_bytes = 0;
  // Atomic because the running query looks at it through tap_run_args without holding mu.
  std::atomic<int> cancel{0};
  int deleted = 0;        // gone from the list; its thread removes the files
  std::vector<MHD_Connection *> waiters;  // WAIT: suspended until it moves on
  unsigned long long upload_bytes = 0;    // its uploads' share of the room
};

namespace {

// Indexed by uws_phase, so the two lists must keep the same order.
const char *const phase_names[] = {"PENDING", "QUEUED", "EXECUTING", "COMPLETED", "ERROR",
                                   "ABORTED"};
const char text_type[] = "text/plain; charset=utf-8";
const char xml_type[] = "text/xml; charset=utf-8";
constexpr int max_wait = 60;  // seconds a WAIT may block

// Guards the jobs, the queue, the waiting list, used and stopping. It is not recursive: code that
// holds it must not call anything that locks it again, such as to_file().
std::mutex mu;
// wake tells the workers of a queued job or the stop; tick lets the reaper notice the stop before
// its 250 ms are over.
std::condition_variable wake, tick;
std::map<std::string, std::shared_ptr<uws_job>> jobs;
// May still hold jobs that were aborted or deleted after they were queued; worker() skips them
// when it takes them out.
std::deque<std::shared_ptr<uws_job>> queue;
std::vector<std::thread> threads;
std::thread reaper;
int stopping = 0;
const srv_conf *conf = nullptr;
std::string work_dir;
// Set when uws_start() made the directory itself, so that uws_stop() leaves alone one that was
// there before.
int made_work_dir = 0;
// Uploads held by jobs count here too. What is added for a job is also kept in its result_bytes or
// upload_bytes, so that the same amount is taken off again.
unsigned long long used = 0;  // bytes of results in the work directory
// WAIT requests: the connection, its job and when it must be answered.
struct waiter {
  MHD_Connection *con;
  std::shared_ptr<uws_job> job;
  std::chrono::steady_clock::time_point until;
};
// An entry stands for a suspended connection. Whoever resumes the connection takes the entry out
// under the same lock, so that it is not resumed twice.
std::vector<waiter> waiting;

int active(int ph) { return ph == ph_pending || ph == ph_queued || ph == ph_executing; }

std::string iso(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// "YYYY-MM-DDThh:mm:ss" with optional fraction and Z (UTC): 1 with *t.
int parse_iso(const std::string &s, time_t *t) {
  // %n stores how many characters were read and does not count in sscanf's result, hence 6. For
  // 2027-01-01T12:00:00.5Z n is 19; the fraction takes i to 21 and the Z to 22, the whole length.
  // A fraction is accepted but dropped.
  struct tm tm = {};
  int n = 0;
  if (sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
             &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &n) != 6)
    return 0;
  size_t i = static_cast<size_t>(n);
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) i++;
  }
  if (i < s.size() && s[i] == 'Z') i++;
  // Text left over after the Z makes the time invalid. *t is written only on success, which
  // list_xml() relies on for its default.
  if (i != s.size() || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return 0;
  // struct tm counts years from 1900 and months from 0; timegm() reads the fields as UTC, whatever
  // the server's time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *t = timegm(&tm);
  return 1;
}

// Sixteen hex digits, four from the low 16 bits of each of four random numbers, lowest digit
// first: 0x1a2b gives "b2a1". create() draws again if the id is taken.
std::string new_id() {
  std::random_device rd;
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; i++) {
    unsigned v = rd();
    for (int k = 0; k < 4; k++) id += hex[(v >> (4 * k)) & 15];
  }
  return id;
}

std::string esc(const std::string &s) {
  std::string o;
  xml_escape(&o, s, xml_utf8);
  return o;
}

std::string job_url(const srv_conf &c, const std::string &id) {
  return base_url(c) + "tap/async/" + id;
}

// Any format other than CSV and TSV is some form of VOTable and ends in "vot".
const char *result_ending(int fmt) {
  return fmt == tf_csv ? "csv" : fmt == tf_tsv ? "tsv" : "vot";
}

// Under mu: the connections waiting on j are answered now.
void wake_waiters(uws_job &j) {
  for (auto it = waiting.begin(); it != waiting.end();) {
    if (it->job.get() == &j) {
      MHD_resume_connection(it->con);
      it = waiting.erase(it);
    } else {
      ++it;
    }
  }
}

// Call under mu. Every change made here ends a WAIT, also the one from QUEUED to EXECUTING, so a
// client that wants the end of the job has to ask again.
void set_phase(uws_job &j, int ph) {
  j.phase = ph;
  wake_waiters(j);
}

// Under mu: the job's uploads are let go, and their room with them.
void drop_uploads(uws_job &j) {
  j.req.files.clear();
  used -= j.upload_bytes;
  // Zeroed so that a second call takes nothing off: run() lets the uploads go, and remove_files()
  // calls this again later.
  j.upload_bytes = 0;
}

// The files the job made: its result, and its directory.
void remove_files(uws_job &j) {
  drop_uploads(j);
  // The room is given back only if the file really went; otherwise it still takes up the disk.
  if (!j.result.empty() && unlink(j.result.c_str()) == 0) used -= j.result_bytes;
  j.result.clear();
  // rmdir() removes only an empty directory, so a file put there by someone else stays, and the
  // directory with it.
  if (!j.dir.empty()) rmdir(j.dir.c_str());
  j.dir.clear();
}

// Under mu: the job leaves the list; a running one is stopped and its
// thread removes the files when it ends.
void drop(const std::shared_ptr<uws_job> &j) {
  // The erase destroys the map's own pointer, so j must refer to another copy; the callers pass
  // one of their own.
  jobs.erase(j->id);
  j->deleted = 1;
  wake_waiters(*j);
  if (j->phase == ph_executing) {
    // The thread still has its file open in the directory. It sees deleted at the end of run() and
    // removes the files there.
    j->cancel = 1;
    return;
  }
  if (j->phase == ph_queued || j->phase == ph_pending) j->phase = ph_aborted;
  remove_files(*j);
}

// Where to_file() writes and what became of it. full and failed are kept apart so that run() can
// tell the client which of them ended the query.
struct file_out {
  int fd;
  unsigned long long bytes = 0;
  int full = 0, failed = 0;
};

// The writer's flush: moves w->out to the file and empties it. A return of 1 reports failure, with
// the reason left in full or failed. It takes mu itself, so the query must run without it.
int to_file(srv_writer *w) {
  auto &f = *static_cast<file_out *>(w->user);
  {
    std::lock_guard<std::mutex> lock(mu);
    // f.bytes is not yet part of used; run() adds it once the result is complete. With work_max
    // 1000, used 900 and 60 bytes written, 40 more still fit and 41 do not.
    if (used + f.bytes + w->out.size() > conf->work_max) {
      f.full = 1;
      return 1;
    }
  }
  const char *p = w->out.data();
  size_t n = w->out.size();
  // write() may take only part of the buffer, or be interrupted by a signal before it has written
  // anything; the loop goes on from where it stopped.
  while (n) {
    ssize_t k = write(f.fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      f.failed = 1;
      return 1;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  f.bytes += w->out.size();
  w->out.clear();
  return 0;
}

// One job's run on a job thread.
void run(const std::shared_ptr<uws_job> &jp) {
  uws_job &j = *jp;
  const srv_conf &c = *conf;
  tap_run_args a;
  std::string err, why;
  int ok = tap_check(c, j.req, &a, &err);
  std::string tmp, final_path;
  // ERROR unless the result is found whole and renamed, so each early way out below counts as a
  // failure.
  int phase = ph_error;
  if (ok) {
    a.timeout = j.duration > 0 ? j.duration : c.job_timeout;
    a.cancel = &j.cancel;
    j.fmt = a.fmt;
    tmp = j.dir + "/result.tmp";
    final_path = j.dir + "/result." + result_ending(a.fmt);
    file_out f;
    // O_EXCL refuses a file that is already there instead of writing over it, and mode 0600 keeps
    // the result from other users.
    f.fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f.fd < 0) {
      log_limited(112, "cannot write a job's result in the work directory: %s", strerror(errno));
      err = "the service cannot write the result (the reason is in the server's log)";
    } else {
      srv_writer w;
      w.flush_at = 64 * 1024;
      w.flush = to_file;
      w.user = &f;
      int status = tap_execute(c, a, &w, &why);
      // The writer flushes when its buffer reaches flush_at, so the last part is still in memory
      // when tap_execute() returns; this call writes it, and its failure counts as well.
      int whole = status == 200 && w.ok && !to_file(&w);
      // Closed once, whatever follows: a second close could take a
      // descriptor another thread has opened since (a client's socket).
      int closed = close(f.fd) == 0;
      f.fd = -1;
      // Close and rename come before the job is COMPLETED, so the path that clients are given
      // holds a full result.
      if (whole && closed && rename(tmp.c_str(), final_path.c_str()) == 0) {
        phase = ph_completed;
      } else {
        if (whole) f.failed = 1;  // the close or the rename failed
        unlink(tmp.c_str());
        err = f.full ? "the result is larger than the room the service keeps for results ("
                       + std::to_string(c.work_max) + " bytes)"
              : f.failed ? "the service cannot write the result"
                         : why;
      }
      // This lock ends with the block, before mu is taken again below; held any longer, the second
      // lock would block the thread on itself.
      std::lock_guard<std::mutex> lock(mu);
      if (phase == ph_completed) {
        j.result = final_path;
        j.result_bytes = f.bytes;
        used += f.bytes;
      }
    }
  }
  thread_query_drop();
  std::lock_guard<std::mutex> lock(mu);
  // The uploads are of no more use.
  drop_uploads(j);
  j.ended = time(nullptr);
  // A cancel that comes too late does not throw away a finished result. One that stopped the query
  // gives ABORTED, not ERROR, and the error text is dropped.
  if (j.cancel && phase != ph_completed) phase = ph_aborted;
  j.error = phase == ph_error ? err : "";
  set_phase(j, phase);
  // drop() left the files to this thread if the job was deleted while it ran; the check is under
  // mu, so one of the two removes them.
  if (j.deleted) remove_files(j);
}

// Takes jobs in the order they were queued. At the stop it returns without running what is left in
// the queue.
void worker() {
  for (;;) {
    std::shared_ptr<uws_job> j;
    {
      std::unique_lock<std::mutex> lock(mu);
      wake.wait(lock, [] { return stopping || !queue.empty(); });
      if (stopping) return;
      j = queue.front();
      queue.pop_front();
      // The job may have been aborted or deleted while it stood in the queue. From EXECUTING on,
      // drop() leaves the files to this thread.
      if (j->phase != ph_queued || j->deleted) continue;
      j->started = time(nullptr);
      set_phase(*j, ph_executing);
    }
    run(j);
  }
}

void reap() {
  std::unique_lock<std::mutex> lock(mu);
  while (!stopping) {
    // Lets go of mu while it sleeps. Waits and destruction times are thus looked at about four
    // times a second, and may be served that much late.
    tick.wait_for(lock, std::chrono::milliseconds(250));
    auto now = std::chrono::steady_clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->until <= now) {
        MHD_resume_connection(it->con);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    time_t t = time(nullptr);
    // Collected first, because drop() erases from jobs and would break the loop over it; the
    // copies also keep the jobs alive through drop().
    std::vector<std::shared_ptr<uws_job>> old;
    for (auto &kv : jobs)
      if (kv.second->destruction <= t) old.push_back(kv.second);
    for (auto &j : old) drop(j);
  }
}

// Answers 303, so that the client fetches the new address with GET after its POST or DELETE.
MHD_Result redirect(MHD_Connection *con, const std::string &to) {
  std::string body = "See " + to + "\n";
  // The body must live until the response has been sent, so it is on the heap and libmicrohttpd
  // frees it through the callback. If no response was made, it is freed here.
  auto *hold = new std::string(std::move(body));
  MHD_Response *r = MHD_create_response_from_buffer_with_free_callback_cls(
      hold->size(), hold->data(), [](void *p) { delete static_cast<std::string *>(p); }, hold);
  if (!r) {
    delete hold;
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, text_type);
  MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, to.c_str());
  common_headers(r, 0);
  MHD_Result ok = MHD_queue_response(con, MHD_HTTP_SEE_OTHER, r);
  // Gives up this function's reference; the queued response keeps its own until it is sent.
  MHD_destroy_response(r);
  return ok;
}

MHD_Result not_allowed(MHD_Connection *con, const char *allow) {
  return send_not_allowed(con, allow, std::string("only ") + allow + " are answered here\n");
}

// Begins with a space so that it can go straight after an element's name.
const char uws_ns[] =
    " xmlns:uws=\"http://www.ivoa.net/xml/UWS/v1.0\"\n"
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

std::string lower(std::string s) {
  for (char &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Under mu.
std::string parameters_xml(const uws_job &j, const char *pad) {
  std::string o = std::string(pad) + "<uws:parameters>\n";
  for (auto &p : j.req.params.v)
    o += std::string(pad) + " <uws:parameter id=\"" + esc(lower(p.first)) + "\">" +
         esc(p.second) + "</uws:parameter>\n";
  return o + pad + "</uws:parameters>\n";
}

// Until the job is COMPLETED the list is written empty, not left out.
std::string results_xml(const srv_conf &c, const uws_job &j, const char *pad) {
  std::string o = std::string(pad) + "<uws:results>\n";
  if (j.phase == ph_completed && !j.result.empty())
    o += std::string(pad) + " <uws:result id=\"result\" xlink:type=\"simple\" xlink:href=\"" +
         esc(job_url(c, j.id) + "/results/result") + "\" size=\"" +
         std::to_string(j.result_bytes) + "\" mime-type=\"" + esc(tap_mime(j.fmt)) + "\"/>\n";
  return o + pad + "</uws:results>\n";
}

std::string time_elem(const char *name, time_t t) {
  if (!t) return std::string(" <uws:") + name + " xsi:nil=\"true\"/>\n";
  return std::string(" <uws:") + name + ">" + iso(t) + "</uws:" + name + ">\n";
}

// Call under mu. The elements stand in the order of the UWS schema, which is a sequence, so new
// ones cannot be put just anywhere.
std::string job_xml(const srv_conf &c, const uws_job &j) {
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uws:job" + std::string(uws_ns) +
                  "\n version=\"1.1\">\n";
  o += " <uws:jobId>" + esc(j.id) + "</uws:jobId>\n";
  if (!j.run_id.empty()) o += " <uws:runId>" + esc(j.run_id) + "</uws:runId>\n";
  o += " <uws:ownerId xsi:nil=\"true\"/>\n";
  o += std::string(" <uws:phase>") + phase_names[j.phase] + "</uws:phase>\n";
  o += " <uws:quote xsi:nil=\"true\"/>\n";
  o += time_elem("creationTime", j.created);
  o += time_elem("startTime", j.started);
  o += time_elem("endTime", j.ended);
  o += " <uws:executionDuration>" + std::to_string(j.duration) + "</uws:executionDuration>\n";
  o += " <uws:destruction>" + iso(j.destruction) + "</uws:destruction>\n";
  o += parameters_xml(j, " ");
  o += results_xml(c, j, " ");
  if (j.phase == ph_error)
    o += " <uws:errorSummary type=\"fatal\" hasDetail=\"true\">\n  <uws:message>" +
         esc(j.error) + "</uws:message>\n </uws:errorSummary>\n";
  return o + "</uws:job>\n";
}

// Call under mu. Several PHASE parameters widen the choice: a job is kept if its phase equals any
// of them, and without one all phases pass.
std::string list_xml(const srv_conf &c, const tap_params &p) {
  std::vector<std::string> phases;
  for (auto &kv : p.v)
    if (kv.first == "PHASE") phases.push_back(kv.second);
  // -1 stands for no limit, as LAST=0 is a valid request for an empty list.
  long last = -1;
  if (const std::string *l = p.get("LAST")) last = atol(l->c_str());
  time_t after = 0;
  // A time that cannot be read leaves after at 0, and the list is then not filtered by time.
  if (const std::string *a = p.get("AFTER")) parse_iso(*a, &after);
  std::vector<std::shared_ptr<uws_job>> v;
  for (auto &kv : jobs) {
    const uws_job &j = *kv.second;
    int keep = phases.empty();
    for (auto &ph : phases) keep |= ph == phase_names[j.phase];
    if (keep && (!after || j.created > after)) v.push_back(kv.second);
  }
  // The newest first, as UWS orders the list for LAST.
  std::sort(v.begin(), v.end(), [](auto &a, auto &b) {
    // created has whole seconds, so jobs made in the same second are ordered by id to keep the
    // list the same from call to call.
    return a->created != b->created ? a->created > b->created : a->id < b->id;
  });
  if (last >= 0 && v.size() > static_cast<size_t>(last)) v.resize(static_cast<size_t>(last));
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uws:jobs" + std::string(uws_ns) +
                  "\n version=\"1.1\">\n";
  for (auto &j : v) {
    o += " <uws:jobref id=\"" + esc(j->id) + "\" xlink:href=\"" + esc(job_url(c, j->id)) +
         "\">\n  <uws:phase>" + phase_names[j->phase] + "</uws:phase>\n";
    if (!j->run_id.empty()) o += "  <uws:runId>" + esc(j->run_id) + "</uws:runId>\n";
    o += "  <uws:creationTime>" + iso(j->created) + "</uws:creationTime>\n </uws:jobref>\n";
  }
  return o + "</uws:jobs>\n";
}

// The settings a POST may carry, to the job or to its own address; under
// mu.  0 with the reason.
int apply(const srv_conf &c, uws_job &j, const tap_params &p, std::string *err) {
  if (const std::string *d = p.get("EXECUTIONDURATION")) {
    char *end;
    long v = strtol(d->c_str(), &end, 10);
    // The test for an empty text is needed because strtol() reads it as 0 without complaint.
    if (d->empty() || *end || v < 0) {
      *err = "EXECUTIONDURATION must be a number of seconds";
      return 0;
    }
    // 0 asks for the longest run. With a job_timeout of 600, "0" and "900" both give 600 and "30"
    // gives 30. Once the job is queued the value is ignored without an error.
    if (j.phase == ph_pending) j.duration = v == 0 || v > c.job_timeout ? c.job_timeout : static_cast<int>(v);
  }
  if (const std::string *d = p.get("DESTRUCTION")) {
    time_t t;
    if (!parse_iso(*d, &t)) {
      *err = "DESTRUCTION must be a time as 2027-01-01T12:00:00Z";
      return 0;
    }
    // Never later than the service keeps jobs.
    time_t most = j.created + c.job_lifetime;
    // There is no lower bound: a time in the past makes the reaper drop the job on its next pass.
    j.destruction = t > most ? most : t;
  }
  return 1;
}

// The phase a POST asks for: RUN, ABORT (and nothing else).
int change_phase(uws_job &j, const std::string &ph, std::string *err) {
  if (!strcasecmp(ph.c_str(), "RUN")) {
    if (j.phase == ph_pending) {
      set_phase(j, ph_queued);
      queue.push_back(jobs[j.id]);
      wake.notify_one();
    }
    return 1;
  }
  if (!strcasecmp(ph.c_str(), "ABORT")) {
    if (j.phase == ph_executing) {
      // Only asks: the phase stays EXECUTING until run() ends and sets it, and waiting clients are
      // answered then.
      j.cancel = 1;
    } else if (j.phase == ph_pending || j.phase == ph_queued) {
      j.ended = time(nullptr);
      set_phase(j, ph_aborted);
    }
    return 1;
  }
  *err = "PHASE must be RUN or ABORT, not '" + ph.substr(0, 32) + "'";
  return 0;
}

MHD_Result bad(MHD_Connection *con, const std::string &why) {
  return send_text(con, 400, text_type, why + "\n");
}

// Makes the job, its directory and its share of the room under one lock, so that the limits still
// hold when the job enters the map. A refusal on the way leaves no job behind.
MHD_Result create(const srv_conf &c, MHD_Connection *con, tap_request &r) {
  auto j = std::make_shared<uws_job>();
  std::string err;
  std::unique_lock<std::mutex> lock(mu);
  if (stopping) return send_busy(con, c.queue_wait);
  if (jobs.size() >= static_cast<size_t>(c.max_jobs)) {
    lock.unlock();
    return send_text(con, 503, text_type,
                     "the service holds its most jobs (" + std::to_string(c.max_jobs) +
                         "); delete finished ones or try later\n");
  }
  do j->id = new_id();
  while (jobs.count(j->id));
  // Set before apply(), which counts the latest destruction time from created.
  j->created = time(nullptr);
  j->destruction = j->created + c.job_lifetime;
  j->duration = c.job_timeout;
  if (!apply(c, *j, r.params, &err)) {
    lock.unlock();
    return bad(con, err);
  }
  if (const std::string *id = r.params.get("RUNID")) j->run_id = id->substr(0, 64);
  // Settings of the job are not part of the query, so they are left out of the parameters it runs
  // with and shows.
  for (auto &p : r.params.v)
    if (p.first != "PHASE" && p.first != "EXECUTIONDURATION" && p.first != "DESTRUCTION" &&
        p.first != "RUNID")
      j->req.params.v.push_back(p);
  // Uploads wait with their job until it runs: they count in the room the
  // results have.
  unsigned long long up = 0;
  for (auto &f : r.files) up += f->bytes;
  if (used + up > c.work_max) {
    lock.unlock();
    return send_text(con, 503, text_type,
                     "the service has no room for the job's uploads now; try later\n");
  }
  // Counted before the directory is made, so that drop_uploads() can give the room back if mkdir()
  // fails.
  used += up;
  j->upload_bytes = up;
  j->req.files = std::move(r.files);
  j->req.conf = &c;
  j->dir = work_dir + "/job-" + j->id;
  if (mkdir(j->dir.c_str(), 0700) != 0) {
    log_limited(112, "cannot make a job's directory in the work directory: %s", strerror(errno));
    drop_uploads(*j);
    lock.unlock();
    return send_text(con, 500, text_type, "the service cannot keep a job now\n");
  }
  // Must come before change_phase(), which takes the pointer for the queue from this map.
  jobs[j->id] = j;
  const std::string *ph = r.params.get("PHASE");
  if (ph && !change_phase(*j, *ph, &err)) {
    // A wrong PHASE refuses the whole request, so the job just made is taken out again with its
    // directory and uploads.
    drop(j);
    lock.unlock();
    return bad(con, err);
  }
  lock.unlock();
  return redirect(con, job_url(c, j->id));
}

// Works without mu. Once the file is open, a removal of the job does not disturb the download, as
// the data stays until the descriptor is closed; a file removed earlier gives 404.
MHD_Result send_result(MHD_Connection *con, const std::string &path, int fmt) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return send_text(con, 404, text_type, "the job has no result\n");
  }
  // The response now owns fd and closes it when it is destroyed; only if none was made is it
  // closed here.
  MHD_Response *r = MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
  if (!r) {
    close(fd);
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, tap_mime(fmt));
  common_headers(r, 0);
  MHD_Result ok = MHD_queue_response(con, 200, r);
  MHD_destroy_response(r);
  return ok;
}

}  // namespace

MHD_Result tap_async(const srv_conf &c, MHD_Connection *con, const std::string &rest,
                     const char *method, tap_request &r) {
  int get = !strcmp(method, "GET") || !strcmp(method, "HEAD");
  int post = !strcmp(method, "POST");
  if (rest.empty() || rest == "/") {
    if (post) return create(c, con, r);
    if (!get) return not_allowed(con, "GET, HEAD, POST");
    std::string doc;
    {
      std::lock_guard<std::mutex> lock(mu);
      doc = list_xml(c, r.params);
    }
    return send_text(con, 200, xml_type, std::move(doc));
  }
  // "/ab12/results/result" gives the id "ab12" and the part "results/result". A bare slash after
  // the id leaves part empty and means the job itself.
  std::string id = rest.substr(1), part;
  size_t slash = id.find('/');
  if (slash != std::string::npos) {
    part = id.substr(slash + 1);
    id.erase(slash);
  }
  std::unique_lock<std::mutex> lock(mu);
  auto it = jobs.find(id);
  if (it == jobs.end()) {
    lock.unlock();
    return send_text(con, 404, text_type, "no such job\n");
  }
  // A copy of the pointer, so that j stays valid after drop() has erased the map's own.
  std::shared_ptr<uws_job> jp = it->second;
  uws_job &j = *jp;
  std::string err;
  if (part.empty()) {
    if (!strcmp(method, "DELETE") || (post && r.params.get("ACTION") &&
                                      !strcasecmp(r.params.get("ACTION")->c_str(), "DELETE"))) {
      drop(jp);
      lock.unlock();
      return redirect(con, base_url(c) + "tap/async");
    }
    if (post) {
      // The settings go first: a POST with EXECUTIONDURATION and PHASE=RUN can set the duration
      // only while the job is still PENDING.
      if (!apply(c, j, r.params, &err) ||
          (r.params.get("PHASE") && !change_phase(j, *r.params.get("PHASE"), &err))) {
        lock.unlock();
        return bad(con, err);
      }
      lock.unlock();
      return redirect(con, job_url(c, id));
    }
    if (!get) return not_allowed(con, "GET, HEAD, POST, DELETE");
    // WAIT: the answer waits while the job is active, until its phase
    // changes or the time has passed (the first call suspends).
    const std::string *w = r.params.get("WAIT");
    // waiting_for is set once the request has been suspended, so its second pass answers instead
    // of waiting again. After the stop nobody would resume it, so it is not suspended then.
    if (w && !r.waiting_for && active(j.phase) && !stopping) {
      // A negative or larger value means max_wait: -1 and 300 both wait 60 seconds, and 0 answers
      // at once.
      long s = atol(w->c_str());
      if (s < 0 || s > max_wait) s = max_wait;
      const std::string *want = r.params.get("PHASE");
      // With a PHASE the client names the phase it believes the job is in; if that is no longer
      // so, there is news already and no wait.
      if (s > 0 && (!want || !strcasecmp(want->c_str(), phase_names[j.phase]))) {
        r.waiting_for = jp;
        r.wait_con = con;
        MHD_suspend_connection(con);
        // mu is held from the look at the phase to here, so no change can slip in between and
        // leave the connection suspended without an entry.
        waiting.push_back({con, jp, std::chrono::steady_clock::now() + std::chrono::seconds(s)});
        return MHD_YES;
      }
    }
    r.waiting_for.reset();
    std::string doc = job_xml(c, j);
    lock.unlock();
    return send_text(con, 200, xml_type, std::move(doc));
  }
  if (part == "phase") {
    if (post) {
      const std::string *ph = r.params.get("PHASE");
      if (!ph) err = "PHASE is missing";
      if (!ph || !change_phase(j, *ph, &err)) {
        lock.unlock();
        return bad(con, err);
      }
      lock.unlock();
      return redirect(con, job_url(c, id));
    }
    if (!get) return not_allowed(con, "GET, HEAD, POST");
    std::string t = phase_names[j.phase];
    lock.unlock();
    return send_text(con, 200, text_type, t);
  }
  if (part == "executionduration" || part == "destruction") {
    if (post) {
      if (!apply(c, j, r.params, &err)) {
        lock.unlock();
        return bad(con, err);
      }
      lock.unlock();
      return redirect(con, job_url(c, id));
    }
    if (!get) return not_allowed(con, "GET, HEAD, POST");
    std::string t = part[0] == 'e' ? std::to_string(j.duration) : iso(j.destruction);
    lock.unlock();
    return send_text(con, 200, text_type, t);
  }
  if (part == "parameters" && post) {
    // Parameters change while the job is PENDING.
    if (j.phase != ph_pending) {
      lock.unlock();
      return bad(con, "the parameters of a job change only while it is PENDING");
    }
    if (!apply(c, j, r.params, &err)) {
      lock.unlock();
      return bad(con, err);
    }
    for (auto &p : r.params.v) {
      if (p.first == "RUNID") j.run_id = p.second.substr(0, 64);
      if (p.first == "PHASE" || p.first == "EXECUTIONDURATION" || p.first == "DESTRUCTION" ||
          p.first == "RUNID")
        continue;
      // A new value replaces all earlier ones of that name; if the POST itself repeats a name, the
      // last one stays.
      auto &v = j.req.params.v;
      v.erase(std::remove_if(v.begin(), v.end(), [&](auto &q) { return q.first == p.first; }),
              v.end());
      v.push_back(p);
    }
    for (auto &f : r.files) {
      j.req.files.push_back(f);
      j.upload_bytes += f->bytes;
      used += f->bytes;
    }
    lock.unlock();
    return redirect(con, job_url(c, id));
  }
  if (!get) {
    lock.unlock();
    return not_allowed(con, "GET, HEAD");
  }
  std::string doc;
  const char *type = xml_type;
  int status = 200;
  // The service keeps neither a quote nor an owner, so the answer is an empty text; the job's
  // document has them as nil.
  if (part == "quote" || part == "owner") {
    type = text_type;
  } else if (part == "error") {
    if (j.phase == ph_error || j.phase == ph_aborted) {
      doc = tap_error_doc(j.phase == ph_error ? j.error : "the job was aborted");
      type = tap_mime(tf_votable);
    } else {
      status = 404;
      type = text_type;
      doc = "the job has no error\n";
    }
  } else if (part == "parameters") {
    doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + parameters_xml(j, "");
    // 15 is the length of "<uws:parameters", so the namespaces land inside the start tag. Within a
    // job's document the outer element declares them. The 12 for the results below works the same
    // way.
    doc.insert(doc.find("<uws:parameters") + 15, std::string(uws_ns));
  } else if (part == "results") {
    doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + results_xml(c, j, "");
    doc.insert(doc.find("<uws:results") + 12, std::string(uws_ns));
  } else if (part == "results/result") {
    // Path and format are copied under mu and the file is opened without it, so a slow disk does
    // not hold up other requests.
    std::string path = j.phase == ph_completed ? j.result : "";
    int fmt = j.fmt;
    lock.unlock();
    if (path.empty()) return send_text(con, 404, text_type, "the job has no result\n");
    return send_result(con, path, fmt);
  } else {
    status = 404;
    type = text_type;
    doc = "not found\n";
  }
  lock.unlock();
  return send_text(con, status, type, std::move(doc));
}

// For a request that has ended: takes its connection off the waiting list, so that neither a phase
// change nor the reaper resumes a connection that is gone.
void tap_wait_gone(tap_request *r) {
  if (!r->wait_con) return;
  std::lock_guard<std::mutex> lock(mu);
  for (auto it = waiting.begin(); it != waiting.end(); ++it)
    if (it->con == r->wait_con) {
      waiting.erase(it);
      break;
    }
}

int uws_start(srv_conf *cp, std::string *err) {
  srv_conf &c = *cp;
  made_work_dir = 0;
  if (c.work_dir.empty()) {
    // A directory of the server's own, removed at its stop.
    char tmpl[] = "/tmp/tavserve-XXXXXX";
    // mkdtemp() puts the name it found into tmpl and makes the directory for this user only.
    if (!mkdtemp(tmpl)) {
      *err = std::string("cannot make a work directory in /tmp: ") + strerror(errno);
      return 0;
    }
    c.work_dir = tmpl;
    made_work_dir = 1;
  } else {
    while (c.work_dir.size() > 1 && c.work_dir.back() == '/') c.work_dir.pop_back();
    // The attempt itself tells whether the directory is new; testing first would leave a gap in
    // which another process could make it. One that exists goes through the checks below.
    if (mkdir(c.work_dir.c_str(), 0700) == 0) {
      made_work_dir = 1;
    } else if (errno != EEXIST) {
      *err = "--work-dir " + c.work_dir + ": " + strerror(errno);
      return 0;
    }
    struct stat st;
    if (stat(c.work_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *err = "--work-dir " + c.work_dir + ": not a directory";
      return 0;
    }
    // Making and removing entries in a directory needs both write and search permission.
    if (access(c.work_dir.c_str(), W_OK | X_OK) != 0) {
      *err = "--work-dir " + c.work_dir + ": " + strerror(errno);
      return 0;
    }
  }
  // Set before the threads start, since they read these without a lock. Only the pointer is kept,
  // so the caller's srv_conf must outlive the threads.
  conf = &c;
  work_dir = c.work_dir;
  stopping = 0;
  threads.clear();
  for (int i = 0; i < c.job_workers; i++) threads.emplace_back(worker);
  reaper = std::thread(reap);
  return 1;
}

// Ends the waits, then the threads, then the files; the files can go last only because no thread
// writes any more.
void uws_stop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = 1;
    // Running queries are asked to stop, as the joins below wait for them to end.
    for (auto &kv : jobs) kv.second->cancel = 1;
    for (auto &w : waiting) MHD_resume_connection(w.con);
    waiting.clear();
  }
  wake.notify_all();
  tick.notify_all();
  // Joined without mu, because run() needs it to finish its job.
  for (std::thread &t : threads) t.join();
  threads.clear();
  if (reaper.joinable()) reaper.join();
  std::lock_guard<std::mutex> lock(mu);
  for (auto &kv : jobs) {
    kv.second->deleted = 1;
    remove_files(*kv.second);
  }
  jobs.clear();
  queue.clear();
  // Succeeds only if the directory is empty, so files the server did not make are kept.
  if (made_work_dir) rmdir(work_dir.c_str());
}
