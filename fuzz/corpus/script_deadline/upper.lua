local s = string.rep('a', 3e6) while true do s:upper() s:lower() s:reverse() end
