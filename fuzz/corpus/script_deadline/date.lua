local f = string.rep('%c', 2^16) while true do os.date(f) end
