local t = {}
pcall(function() while true do t[#t + 1] = string.rep('y', 1000) .. #t end end)
t = nil
collectgarbage()
local s = 'x' pcall(function() while true do s = s .. s end end)
