hero.hp = "x"; hero.hp = {}; hero.hp = hero.hpp; hero.hp = 2^32 + 5; hero.hp = 2.9; hero.hp = "12"
hero.gold = -1; hero.gold = 4294967295; hero.gold = 0/0; hero.name = nil; hero.name = {}; hero.name = 12
small.text = nil; small.text = 5; small.count = 1e300; small.a = -2147483648
print(hero.hp, hero.gold, hero.name, small.text, small.count, small.a)
