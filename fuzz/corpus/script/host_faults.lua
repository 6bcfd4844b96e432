local p = newproxy(true)
getmetatable(p).__gc = function() error('finaliser') end
p = nil
for i = 1, 5 do local q = newproxy(true) getmetatable(q).__gc = function() error(i) end end
pcall(X.Throw)
pcall(X.ThrowOther)
coroutine.wrap(function() pcall(X.Throw) X.Negative() end)()
X.Reload()
local n = select('#', X.Negative())
function tick(s, n) local t = {} for i = 1, 10 do t[i] = s .. i end return #t end
collectgarbage('setpause', 1)
collectgarbage('setstepmul', 1000)
