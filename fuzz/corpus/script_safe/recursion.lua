function r() return r() + 1 end
print(pcall(r))
function n() return N.Call("n") end
print(pcall(n))
function m(o) return o:Call("m") end
print(pcall(m, hero))
local t = setmetatable({}, {})
getmetatable(t).__index = function(t, k) return t[k] end
print(pcall(function() return t.x end))
local c = coroutine.wrap(function() local f f = function() return coroutine.wrap(f)() end return f() end)
print(pcall(c))
