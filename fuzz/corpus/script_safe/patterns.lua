local s = string.rep('a', 1000)
print(pcall(string.find, s, string.rep('a?', 300000)))
print(pcall(string.find, string.rep('a', 60), string.rep('a*', 30) .. 'b'))
print(string.gsub('hello world', '(o)', '%1%1'), ('x'):rep(3):match('^(x+)$'))
for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do print(k, v) end
