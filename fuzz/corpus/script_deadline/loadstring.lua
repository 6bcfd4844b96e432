local s = string.rep('local a = 1 ', 5e5) while true do loadstring(s) end
