// The HTTP floor of tavserve (bench/serve.sh ratio): libmicrohttpd started
// as tavserve starts it (a pool of worker threads, epoll, 16 KiB for each
// connection), answering /health with "ok\n" and /fixed?n=BYTES with that
// many bytes made once, under the headers tavserve's answers carry.  The
// two side by side tell what the bytes of an answer cost on the wire.
//   bench_serve_floor [WORKERS]   prints "serving floor at http://127.0.0.1:PORT/"
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string body(1 << 20, 'x');

MHD_Result on_request(void *, MHD_Connection *con, const char *url, const char *, const char *,
                      const char *, size_t *, void **req) {
  // The first call sees the head, as tavserve's does.
  if (!*req) {
    *req = con;
    return MHD_YES;
  }
  size_t n = 3;
  const char *text = "ok\n";
  const char *type = "text/plain; charset=utf-8";
  if (!strcmp(url, "/fixed")) {
    const char *v = MHD_lookup_connection_value(con, MHD_GET_ARGUMENT_KIND, "n");
    n = v ? strtoul(v, nullptr, 10) : 0;
    if (n > body.size()) n = body.size();
    text = body.data();
    type = "text/xml; charset=utf-8";
  } else if (strcmp(url, "/health") != 0) {
    n = 0;
  }
  MHD_Response *r =
      MHD_create_response_from_buffer(n, const_cast<char *>(text), MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_Result ok = MHD_queue_response(con, n || !strcmp(url, "/fixed") ? 200 : 404, r);
  MHD_destroy_response(r);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned workers = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 4;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Loopback only, on a free port.
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon *d = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, on_request, nullptr, MHD_OPTION_THREAD_POOL_SIZE, workers,
      MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(16 * 1024), MHD_OPTION_CONNECTION_LIMIT, 1024u,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&sa), MHD_OPTION_END);
  if (!d) {
    perror("bench_serve_floor");
    return 1;
  }
  const MHD_DaemonInfo *i = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  printf("serving floor at http://127.0.0.1:%u/\n", i ? i->port : 0);
  fflush(stdout);
  int sig;
  sigwait(&stop, &sig);
  MHD_stop_daemon(d);
  return 0;
}
