t = {} for i = 1, 150000 do t[i] = {} end
while true do collectgarbage('step', 0) t[1] = {} end
