local t = {}
for i = 1, 2000 do t[i] = tostring(i) end
local s = table.concat(t, ',')
for i = 1, 1e9 do
  local u = s:upper():lower()
  local n = select(2, s:gsub(',', ';'))
  table.sort(t, function(a, b) return a > b end)
  os.date('%c%c%c%c')
  collectgarbage('step', 100)
end
