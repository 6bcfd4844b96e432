while true do string.rep('', 2^31 - 1) end
