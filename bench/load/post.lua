-- wrk script of the gateway load benchmark.
--
--   XSP_BENCH_BODY    file whose bytes are POSTed as text/xml (unset: GET)
--   XSP_BENCH_MARKER  text that every good answer holds; answers without it
--                     are counted and reported by done()
--   XSP_BENCH_LIMIT   stop after about this many answers in all (0: run for
--                     the duration); XSP_BENCH_THREADS is wrk's -t. A thread
--                     that has answered its share stops and leaves the file
--                     XSP_BENCH_DONE_DIR/thread-N; wrk itself sleeps out its
--                     duration, so the caller ends it with SIGINT once every
--                     thread has left its file.
local path = os.getenv("XSP_BENCH_BODY")
if path and path ~= "" then
  local f = assert(io.open(path, "rb"))
  wrk.method = "POST"
  wrk.body = f:read("*a")
  wrk.headers["Content-Type"] = "text/xml"
  f:close()
end
local marker = os.getenv("XSP_BENCH_MARKER")
if marker == "" then marker = nil end
local limit = tonumber(os.getenv("XSP_BENCH_LIMIT") or "0") or 0
local threads = tonumber(os.getenv("XSP_BENCH_THREADS") or "2") or 2
local share = limit > 0 and math.ceil(limit / threads) or 0

bad = 0
answered = 0

local doneDir = os.getenv("XSP_BENCH_DONE_DIR") or ""
id = 0

local all = {}
function setup(thread)
  table.insert(all, thread)
  thread:set("id", #all)
end

function response(status, headers, body)
  answered = answered + 1
  if marker and (status ~= 200 or not string.find(body, marker, 1, true)) then
    bad = bad + 1
  end
  if share > 0 and answered == share then
    if doneDir ~= "" then
      local f = io.open(doneDir .. "/thread-" .. id, "w")
      if f then f:close() end
    end
    wrk.thread:stop()
  end
end

function done(summary, latency, requests)
  local b = 0
  for _, t in ipairs(all) do
    b = b + (t:get("bad") or 0)
  end
  io.write(string.format("bad answers: %d\n", b))
end
