print(N.Add(1, 2), N.Add(1), N.Add("1", 2), N.Echo(1, nil, "x"))
function f(n, s, o) return o.hp + n end
print(N.Call("f"), N.Call("missing"), N.Get("hero.hp"), N.Get("hero:Heal"), N.Get("nope.x"))
print(N.RoundTrip({ 1, "two", { three = 3 } }), N.RoundTrip(print))
print(N.Obj(hero), N.Obj(proxy), N.Table({ 5, "s" }), N.Optional(1, "s", {}), N.Optional(1, nil))
