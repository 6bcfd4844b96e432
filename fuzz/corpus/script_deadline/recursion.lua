local function r(c) return (('xy'):gsub('.', r)) end pcall(r)
local function c(a, b) table.sort({3, 2, 1}, c) return a < b end pcall(table.sort, {3, 2, 1}, c)
local function rd() local f, e = load(rd) error(e, 0) end pcall(load, rd)
local t = setmetatable({}, {__tostring = function(s) return string.format('%s', s) end})
pcall(tostring, t)
local function f() local ok, e = xpcall(f, function(e) return e end) error(e, 0) end pcall(f)
local n = 0 setmetatable(package.preload, {__index = function(t, k)
  return function() n = n + 1 require('m' .. n) end end}) pcall(require, 'm0')
while true do end
