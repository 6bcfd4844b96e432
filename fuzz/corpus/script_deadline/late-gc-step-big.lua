t = {} for i = 2, 100000 do t[i] = {i} end
while true do collectgarbage('step', 2^20)local s = string.rep('local a = 1 ', 5e5) end
