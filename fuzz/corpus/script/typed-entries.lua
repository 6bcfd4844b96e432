function tick(s, n) return TypedBack(n or 1) end
hero = hero or {}
function hero.tock(n) return n, n / 2 end
print(pcall(TypedThrow, 1), X.Typed(2, "x"))
coroutine.wrap(function() TypedBack(3) end)()
