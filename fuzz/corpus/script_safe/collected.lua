local f = hero:Push()
local _, box = hero:Push()
local heal = box.Heal
box = nil
collectgarbage()
collectgarbage()
print(heal(nil, 1), heal(copy, 2))
while true do end
