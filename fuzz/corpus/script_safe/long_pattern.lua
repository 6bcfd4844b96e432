local s = string.rep('ÿÿa', 1000)
print(pcall(string.find, s, string.rep('a?', 779960).. 'b'))
print(string.gsub('hello world', '(o)', '%0%1'),('^(x+)$'))
for k, v in string.gmatch('a=1, b=2', '(.w+)=(%w+)') do print(k, v) end
