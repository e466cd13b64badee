-- wrk: 10' cones spread over the sky; an answer is bad unless it is 200
-- with a QUERY_STATUS of OK or OVERFLOW. done() prints the bad count and
-- the p50 and p99 latencies.
local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end
local n = 0
request = function()
  n = n + 1
  local ra = (n * 137.507764) % 360
  local dec = ((n * 61.8034) % 170) - 85
  return wrk.format("GET", string.format("/scs?RA=%.5f&DEC=%.5f&SR=0.1666667", ra, dec))
end
bad = 0
response = function(status, headers, body)
  if status ~= 200 or not (body:find('value="OK"', 1, true) or body:find('value="OVERFLOW"', 1, true)) then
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
