-- wrk: the same hooks for every route of the ratio run (bench/serve-ratio.py),
-- so that the client pays alike for each: the URL's path says the route.
-- "/scs" gives 10' cones spread over the sky (as serve-cones.lua); any other
-- path is asked as it is ("/health", "/fixed?n=3200").  Every answer must be
-- 200; every 64th cone answer must carry a QUERY_STATUS of OK or OVERFLOW
-- (the whole body of each is checked on a sample before the timed runs).
local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end
local cones = wrk.path == "/scs"
local n = 0
request = function()
  if not cones then return wrk.format("GET", wrk.path) end
  n = n + 1
  local ra = (n * 137.507764) % 360
  local dec = ((n * 61.8034) % 170) - 85
  return wrk.format("GET", string.format("/scs?RA=%.5f&DEC=%.5f&SR=0.1666667", ra, dec))
end
bad = 0
local seen = 0
response = function(status, headers, body)
  seen = seen + 1
  if status ~= 200 then
    bad = bad + 1
  elseif cones and seen % 64 == 0 and not (body:find('value="OK"', 1, true) or
                                           body:find('value="OVERFLOW"', 1, true)) then
    bad = bad + 1
  end
end
done = function(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + t:get("bad") end
  io.write(string.format("bad answers: %d\n", b))
end
