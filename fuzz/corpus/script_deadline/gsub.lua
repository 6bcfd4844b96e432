local s = string.rep('a', 1e5)
while true do string.gsub(s, 'a', '%0%0%0%0') string.gsub(s, '(a)', function(c) return c end) end
