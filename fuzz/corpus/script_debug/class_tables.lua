local s = small
print(s.add, s.gm, s.proxy, s.wrapped, s.far, s.poke, s.ptr, s.hp, s:plain(3), s.counter())
print(N.Add(1, 2), s.gm(), newproxy(), KFuzzSmall.GetDataInfo("far"), KFuzzSmall.GetDataInfo("ptr"))
s.far = 1; s.ptr = 2; s.hp = 3; big.a = 4; big.text = "x"; hero.far = 5
print(hero.far, hero:sum(1), big:heal(1), hero.info("far"))
KFuzzSmall = KFuzzBig
s.far = 1
print(s.far, s.Poke)
