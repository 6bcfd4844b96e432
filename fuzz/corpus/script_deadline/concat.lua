local t = {} for i = 1, 400000 do t[i] = 'ab' end
while true do table.concat(t) end
