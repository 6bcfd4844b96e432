setmetatable(_G, {__index = function(t, k) error('no global ' .. tostring(k)) end,
                  __newindex = function() error('read only') end})
hero.name = 'x'
local p = newproxy(true)
getmetatable(p).__gc = function() X.Reload() error('gc') end
function tick() X.Throw() end
