local reg = debug.getregistry()
local c = N.Copy(small)
debug.setmetatable(c, reg.KFuzzBig)
c.far = 1
print(c.far, c:Poke(1), tostring(c))
debug.setmetatable(small, reg.KFuzzHero)
print(small.hp, small:Heal(1))
debug.setmetatable(small, reg.KFuzzSmall)
local gc = reg.KFuzzSmall.__gc
gc(c); gc(small); gc(proxy); gc()
print(c.a, small.a, c:Sum(1))
reg.KFuzzSmall.__gc = nil
local e = N.Spawn()
e = nil
collectgarbage()
for k, v in pairs(reg) do if type(v) == "table" and getmetatable(v) then reg[k] = {} end end
print(N.Obj(N.Spawn()), N.Obj(hero) == hero)
