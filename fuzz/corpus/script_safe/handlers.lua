local ok = xpcall(function() while true do end end, function(e) while true do end end)
local co = coroutine.wrap(function() while true do pcall(error) end end)
pcall(co)
