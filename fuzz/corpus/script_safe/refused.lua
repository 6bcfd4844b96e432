print(loadstring('\27Lua'), load(function() return nil end), require, package.loaders[1])
print(pcall(require, 'x'), pcall(collectgarbage, 'stop'), os.time(), os.clock(), os.date('*t'))
print(io, debug, dofile, loadfile, newproxy, string.dump, os.exit, os.getenv)
print(getfenv(0) == _G, setfenv(function() end, {}), module, package.seeall)
