local s = string.rep('a', 3e6) while true do string.format('%s%s', s, s) end
