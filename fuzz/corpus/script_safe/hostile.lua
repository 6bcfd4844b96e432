debug.traceback = function() error("no traceback") end
N.Add("x")
this_script_ptr = _KScriptGroupThis
print(N.Add(1, 2), hero:Heal(1))
this_script_ptr = KFuzzHero.hp
print(N.Add(1, 2))
local mt = debug.getregistry().KFuzzHero
debug.setmetatable(proxy, mt)
print(proxy.hp, tostring(proxy), N.Obj(proxy))
setmetatable(_G, { __index = function(t, k) error("strict " .. k) end, __newindex = function() error("ro") end })
KFuzzHero = 5
print(pcall(function() return hero.hp end))
