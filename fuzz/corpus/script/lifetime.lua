local a = N.Spawn()
local b = N.Spawn()
print(rawequal(a, N.Obj(a)), a == b)
local t = { [a] = 1 }
local sum = a.Sum
a.text = "a long text that owns memory on the heap"
local c = N.Copy(a)
N.Kill(a)
print(a.a, a.text, sum(a, 1), a:Sum(2), t[a], tostring(a), N.Obj(a), N.Kill(a))
a.a = 5
print(c.text, c:Sum(3), N.Copy(hero), N.Copy(c))
collectgarbage()
local d = N.Spawn()
print(rawequal(d, a), d.a, N.Obj(d))
