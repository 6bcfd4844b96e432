local n = string.rep('a', 2 * 2^20) local h = n .. n
string.find(h, n .. 'b', 0, tre2)
