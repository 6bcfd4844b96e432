local t = {} for i = 1, 400000 do t[i] = (i * 7919) % 400000 end
while true do table.sort(t) end
