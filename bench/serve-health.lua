-- wrk: /health, the HTTP floor of tavserve; an answer is bad unless it is
-- 200. done() prints the bad count and the p50 and p99 latencies.
local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end
request = function()
  return wrk.format("GET", "/health")
end
bad = 0
response = function(status, headers, body)
  if status ~= 200 then
    bad = bad + 1
  end
end
done = function(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + t:get("bad") end
  io.write(string.format("bad answers: %d\n", b))
  for _, q in ipairs({50, 99}) do
    io.write(string.format("p%d latency: %.2f ms\n", q, latency:percentile(q) / 1000))
  end
end
