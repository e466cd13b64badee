-- wrk: 10' cones spread over the sky, asked of /scs (MODE=scs, the
-- default; MODE=scs3 with VERB=3, every column) or as ADQL of /tap/sync
-- (MODE=adql: the same cone by CONTAINS; MODE=adql-sorted: with the
-- distance as a column, nearest first, as /scs answers); MODE=health asks
-- /health, the HTTP floor; MODE=path asks the URL's path as it is given
-- ("/fixed?n=3200").  An answer is bad unless it is 200 and, for a cone,
-- carries a QUERY_STATUS of OK or OVERFLOW; CHECK_EVERY=N looks for it in
-- every Nth cone answer only (1, the default: in each).  done() prints the
-- bad count and the p50 and p99 latencies.
local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end
local mode = os.getenv("MODE") or "scs"
local every = tonumber(os.getenv("CHECK_EVERY") or "1")
local cones = mode ~= "health" and mode ~= "path"
local n = 0
local function esc(s)
  return (s:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", string.byte(c)) end))
end
request = function()
  if mode == "health" then return wrk.format("GET", "/health") end
  if mode == "path" then return wrk.format("GET", wrk.path) end
  n = n + 1
  local ra = (n * 137.507764) % 360
  local dec = ((n * 61.8034) % 170) - 85
  if mode == "scs" or mode == "scs3" then
    return wrk.format("GET", string.format("/scs?RA=%.5f&DEC=%.5f&SR=0.1666667%s", ra, dec,
                                           mode == "scs3" and "&VERB=3" or ""))
  end
  local q
  if mode == "adql-sorted" then
    q = string.format("SELECT *, DISTANCE(POINT('ICRS', ra, dec), POINT('ICRS', %.5f, %.5f)) AS dist " ..
                      "FROM tav.main WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), " ..
                      "CIRCLE('ICRS', %.5f, %.5f, 0.1666667)) ORDER BY dist", ra, dec, ra, dec)
  else
    q = string.format("SELECT * FROM tav.main WHERE 1 = CONTAINS(POINT('ICRS', ra, dec), " ..
                      "CIRCLE('ICRS', %.5f, %.5f, 0.1666667))", ra, dec)
  end
  return wrk.format("GET", "/tap/sync?LANG=ADQL&QUERY=" .. esc(q))
end
bad = 0
local seen = 0
response = function(status, headers, body)
  seen = seen + 1
  if status ~= 200 then
    bad = bad + 1
  elseif cones and seen % every == 0 and not (body:find('value="OK"', 1, true) or
                                              body:find('value="OVERFLOW"', 1, true)) then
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
