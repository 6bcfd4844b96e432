local a = string.rep('a', 2 * 2^20) local b, c = a .. 'b', a .. 'c'
for i = 1, 100 do local x = b < c end
while true do local x = '' .. b end
