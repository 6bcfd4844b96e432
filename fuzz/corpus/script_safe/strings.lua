local s = string.rep("ab", 10) .. tostring(hero)
print(s:upper(), s:sub(2, 5), s:byte(1, 3), string.format("%d %s %q", 5, "x", "y\n"))
print(string.find(s, "ab", 1, true), s:match("(%a+)"), s:gsub("a", "c"))
for w in string.gmatch("one two", "%a+") do N.Echo(w) end
print(loadstring("return 1 + 1")(), loadstring("\27Lua"))
