local f = hero.Heal
print(debug.getupvalue(f, 1), debug.getupvalue(f, 2), debug.getupvalue(f, 3))
debug.setupvalue(f, 2, KFuzzBig.far)
print(f(hero, 1))
debug.setupvalue(f, 2, this_script_ptr)
debug.setupvalue(f, 3, small)
print(f(hero, 1))
local g = small.Sum
debug.setupvalue(g, 1, debug.getupvalue(hero.Heal, 1))
print(g(small, 1))
debug.setupvalue(g, 3, big)
print(g(small, 1))
local reg = debug.getregistry()
for k, v in pairs(reg) do if type(k) == "userdata" then reg[k] = big end end
this_script_ptr = KFuzzHero.hp
_KScriptGroupThis = this_script_ptr
print(N.Add(1, 2), hero:Heal(1), N.Obj(hero))
