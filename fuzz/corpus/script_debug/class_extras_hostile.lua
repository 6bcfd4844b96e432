local v, s = KFuzzVec.new(1, 2), KFuzzSmall.new(1, "x")
local mv, ms = debug.getmetatable(v), debug.getmetatable(s)
debug.setmetatable(v, ms); print(v.a, v + s, tostring(v)); v.a = 1
debug.setmetatable(s, mv); print(s.x, s + s, tostring(s)); s.x = 2
debug.setmetatable(v, mv); debug.setmetatable(s, ms)
s.f = 1; debug.setfenv(s, { }); print(s.f); s.f = 2; print(debug.getfenv(s).f)
local reg = debug.getregistry()
for k, t in pairs(reg) do if type(k) == "userdata" and type(t) == "table" then for tk, tv in pairs(t) do t[tk] = v end end end
print(KFuzzVec.new(3, 4), N.Owned(1), N.Shared())
for k, t in pairs(reg) do if type(k) == "userdata" and type(t) == "table" then for tk in pairs(t) do t[tk] = nil end end end
print(KFuzzVec.new(3, 4), N.Owned(1), N.Shared(), v.x, v:Dot(v))
if debug.setupvalue then
  for i = 1, 3 do debug.setupvalue(ms.__add, i, "x"); debug.setupvalue(mv.__index, i, 7) end
  print(s + s, v.x, v.nothing)
end
KFuzzVec.x = KFuzzSmall.a; KFuzzSmall.a = KFuzzVec.y; print(v.x, s.a); v.x = 1; s.a = 2
print(KFuzzVec.GetDataInfo("x"), KFuzzVec.GetDataInfo("y"), KFuzzSmall.GetDataInfo("a"))
