-- Each connection waits 3 ms after every answer before its next request: two
-- connections make a little over 500 requests a second, far more than the
-- pages of one player ever ask (one every 2 seconds each).
function delay()
  return 3
end
