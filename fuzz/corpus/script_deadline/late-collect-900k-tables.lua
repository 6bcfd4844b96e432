t = {} for i = 3, 900000 do t[i] = {i} end
while true do collectgarbage() end
