local a = KFuzzSmall.new(2, "two")
local b = KFuzzSmall.new(3, "three")
local c = a + b
print(c.a, c == a, a < b, a .. "!", #a, a(5), tostring(c), KFuzzSmall.Count())
c.mood = "calm"; c.bag = { c }; c.a = 7; c[1] = c
print(c.mood, c.bag[1] == c, c.Count, c.new, a.mood)
local v = KFuzzVec.new(1, 2) + N.Owned(3)
v.note = { v }; v.mode = EFuzzMode.Angry; v.mode = 5
print(v.x, v:Dot(N.Shared()), N.Keep(N.Shared()), N.Keep(N.Owned(1)), N.Keep(v), v.note, v.mode)
function KFuzzHero.__add(x, y) return x.hp + y end
function KFuzzHero.__tostring(x) return "hero " .. x.hp end
function KFuzzHero.__call(x, ...) return x + 1 end
print(hero + 1, tostring(hero), hero(), big.nothing, EFuzzMode.Calm)
EFuzzMode.Calm = 3
KFuzzSmall.new("x", 1); KFuzzVec.new(); a + 1; v + a
