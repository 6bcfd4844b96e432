hero.hp = hero.hp + 5
copy.name = "copy"
local heal = hero.Heal
print(heal(hero, 3), hero:Heal(2), copy:Heal("x"), hero.nope, hero.readonly, hero.klass)
hero.readonly = 1
hero.alive = false
hero.gold = -1
print(tostring(hero), tostring(copy), hero[1], hero[{}])
local a, b, c = hero:Push()
print(a.hp, b:Echo(1, 2), KFuzzHero.GetDataInfo("Heal"))
